#pragma once
// The console started as the program starts it, then in one of its connection modes: locally
// with the real Brd7Server run by the service manager, or remotely against the in-process
// server of ApiServerTest as one of its accounts. TearDown ends the console and removes the
// services. For window tests (brd_manager_ui_tests).

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>

#include "Manager/RemoteConnection/conn_props.h"
#include "Manager/app/frame/connect_remote_dlg.h"
#include "Manager/app/frame/main_frame.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/shell/manager_impl.h"
#include "core/service_control.h"
#include "platform/service_manager.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/api_server.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/services.h"
#include "tests/support/window_manager.h"
#include "tests/support/wx_test.h"

namespace brd_test {

class ConsoleSessionTest : public ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    RegisterPlainTabs();
    // The main windows of earlier tests go now: the window size is found by the window's name.
    wxTheApp->ProcessIdle();
  }
  void TearDown() override {
    if (App().MainFrame() != nullptr) {
      App().Session().Detach();
      App().ExitInstance();
    }
    for (const char* service : {"Brd7Collector", "Brd7Server"}) {
      if (!platform::QueryServiceConfig(service)) continue;
      core::StopCollectorService(service);
      EXPECT_TRUE(platform::DeleteService(service)) << service;
    }
    ApiServerTest::TearDown();
  }

  static void InstallServer() {
    ASSERT_TRUE(brd_test::RegisterService("Brd7Server", BRD_SERVER_PROGRAM, "Brindle 7 Server"));
  }
  // Start-up without the start-up's local connection and without the update check; once.
  static void Start() {
    if (App().MainFrame() != nullptr) return;
    WriteSettings(R"({"auto_connect_local":false,"check_updates":false})");
    ASSERT_TRUE(App().InitInstance({}));
  }
  // Starts the in-process server unless it runs already. A Brd7Server that local mode started
  // stops first: it reads the same configuration, and its watcher would bind every port the
  // fixture writes there, often before the in-process server does on a busy machine.
  void StartServerOnce() {
    if (!api_started_ && platform::QueryServiceConfig("Brd7Server")) {
      const boost::system::error_code stopped = core::StopCollectorService("Brd7Server");
      ASSERT_FALSE(stopped) << "the local server did not stop: " << stopped.message();
    }
    if (!api_started_) StartApiServer();
    ASSERT_FALSE(HasFatalFailure());
    api_started_ = true;
  }
  // Connects to the in-process server (started at the first connection) as `user`; through
  // `via` (a tap's port in front of the server) when not 0.
  void ConnectAs(const std::string& user, std::uint16_t via = 0) {
    ASSERT_NO_FATAL_FAILURE(StartServerOnce());
    ConnProps props;
    props.server = "127.0.0.1";
    props.port = via != 0 ? via : Port();
    props.username = user;
    props.password = Password(user);
    ConnectWith(props);
  }
  // Connects remotely with `props`: to any peer, a scripted one included.
  static void ConnectWith(const ConnProps& props) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // One attempt: a failed connection shows its box, then the dialog again, cancelled.
    int attempts = 0;
    brd_test::DialogAnswerer answers([props, &attempts](wxDialog& dialog) {
      if (auto* connect = dynamic_cast<CConnectRemoteDlg*>(&dialog)) {
        if (attempts++ > 0) return static_cast<int>(wxID_CANCEL);
        connect->SetProps(props);
      }
      return static_cast<int>(wxID_OK);
    });
    App().ConnectRemote();
    ASSERT_TRUE(Manager().IsRemote())
        << (answers.ShownDialogs().size() > 1 ? answers.ShownDialogs()[1].message : "");
  }
  bool api_started_ = false;

  // Local mode with the server started through the service manager. `server_config`, when not
  // empty, is written as server.config.json first.
  static void StartLocal(std::string_view server_config = {}) {
    if (!server_config.empty()) {
      const auto file = DataDir() / "server" / "config" / "server.config.json";
      std::filesystem::create_directories(file.parent_path());
      WriteText(file, std::string(server_config));
    }
    InstallServer();
    Start();
    brd_test::DialogAnswerer answers;
    App().ManageLocal();
    ASSERT_TRUE(Manager().IsLocal());
    ASSERT_TRUE(answers.ShownDialogs().empty()) << answers.ShownDialogs().front().message;
  }
};

// A console session run twice: with a window manager (the parameter true) and without one,
// where the X server alone gives windows their sizes and the keyboard.
class ConsoleSessionUnderWindowManagers : public ConsoleSessionTest,
                                          public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    if (GetParam()) {
      std::string error;
      wm_ = WindowManager::Start(&error);
      ASSERT_TRUE(wm_) << error;
    }
  }
  void TearDown() override {
    ConsoleSessionTest::TearDown();
    wm_.reset();
  }

 private:
  std::unique_ptr<WindowManager> wm_;
};

// The names of the two runs of a ConsoleSessionUnderWindowManagers test.
inline std::string WindowManagerRunName(const testing::TestParamInfo<bool>& info) {
  return info.param ? "WithWindowManager" : "WithoutWindowManager";
}

}  // namespace brd_test
