#pragma once
// The console in each connection mode with the real server, for window tests of dialogs that
// work on the server: local mode with Brd7Server started through the service manager (as the
// console does it), or remote mode against the in-process server of ApiServerTest (accounts
// admin, operator and observer). Each test gets its own data root; the console's application
// object is started for the test and ended after it.

#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <wx/dialog.h>

#include "Manager/RemoteConnection/conn_props.h"
#include "Manager/app/connect_remote_dlg.h"
#include "Manager/app/tarvik_manager.h"
#include "Manager/shell/manager_impl.h"
#include "core/service_control.h"
#include "platform/service_manager.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/api_server.h"
#include "tests/support/files.h"
#include "tests/support/services.h"
#include "tests/support/wx_test.h"

namespace brd_test {

class ConsoleModesTest : public ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    // The windows of earlier tests go now: window sizes are found by the window's name.
    wxTheApp->ProcessIdle();
    WriteSettings(R"({"auto_connect_local":false,"check_updates":false})");
    ASSERT_TRUE(App().InitInstance({}));
  }
  void TearDown() override {
    App().Session().Detach();
    App().ExitInstance();
    for (const char* service : {"Brd7Collector", "Brd7Server"}) {
      if (!platform::QueryServiceConfig(service)) continue;
      core::StopCollectorService(service);
      EXPECT_TRUE(platform::DeleteService(service)) << service;
    }
    ApiServerTest::TearDown();
  }

  // Local mode with the server started through the service manager. `server_config`, when not
  // empty, is written as server.config.json first.
  static void StartLocal(std::string_view server_config = {}) {
    if (!server_config.empty()) {
      const auto file = DataDir() / "server" / "config" / "server.config.json";
      std::filesystem::create_directories(file.parent_path());
      WriteText(file, std::string(server_config));
    }
    ASSERT_TRUE(RegisterService("Brd7Server", BRD_SERVER_PROGRAM, "Brindle 7 Server"));
    DialogAnswerer answers;
    App().ManageLocal();
    ASSERT_TRUE(App().GetInterface<IManager>().IsLocal());
    ASSERT_TRUE(answers.ShownDialogs().empty()) << answers.ShownDialogs().front().message;
  }

  // Remote mode as `user` on the in-process server, started at the first connection.
  void ConnectAs(const std::string& user) {
    if (!api_started_) StartApiServer();
    ASSERT_FALSE(HasFatalFailure());
    api_started_ = true;
    ConnProps props;
    props.server = "127.0.0.1";
    props.port = Port();
    props.username = user;
    props.password = Password(user);
    // One attempt: a failed connection shows its box, then the dialog again, cancelled.
    int attempts = 0;
    DialogAnswerer answers([props, &attempts](wxDialog& dialog) {
      if (auto* connect = dynamic_cast<CConnectRemoteDlg*>(&dialog)) {
        if (attempts++ > 0) return static_cast<int>(wxID_CANCEL);
        connect->SetProps(props);
      }
      return static_cast<int>(wxID_OK);
    });
    App().ConnectRemote();
    ASSERT_TRUE(App().GetInterface<IManager>().IsRemote())
        << (answers.ShownDialogs().size() > 1 ? answers.ShownDialogs()[1].message : "");
  }

  bool api_started_ = false;
};

}  // namespace brd_test
