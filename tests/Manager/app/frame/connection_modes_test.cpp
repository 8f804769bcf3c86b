// The console's start-up and connection modes with the real programs on the test's data folder:
// the local server started through the service manager, remote sessions over HTTP and HTTPS,
// the loss of a remote session, the version comparison, storage folders, and the update
// check's thread. A person's answers come from brd_test::DialogAnswerer.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "Manager/RemoteConnection/remote_connection.h"
#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/tab_kinds.h"
#include "Manager/app/frame/connect_remote_dlg.h"
#include "Manager/app/frame/main_frame.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/migration/migrate_from_brd6_dlg.h"
#include "Manager/app/status/tab_general_view.h"
#include "Manager/app/viewer/tab_viewer_frame.h"
#include "Manager/app/viewer/tab_viewer_view.h"
#include "Manager/common/date_formats.h"
#include "Manager/shell/manager_impl.h"
#include "core/core_common.h"
#include "core/files.h"
#include "core/service_control.h"
#include "platform/known_folders.h"
#include "platform/service_manager.h"
#include "storage/index.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/api_server.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/http_recorder.h"
#include "tests/support/processes.h"
#include "tests/support/report_fixture.h"
#include "tests/support/services.h"
#include "tests/support/short_wait.h"
#include "tests/support/storage_index.h"
#include "tests/support/test_pki.h"
#include "tests/support/two_programs.h"
#include "tests/support/ui_stall_probe.h"
#include "tests/support/udp_peer.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"
#include "tests/support/wx_input.h"
#include "tests/support/x11_windows.h"
#include "users_db/users_database.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

using brd_test::App;
using brd_test::Manager;

using brd_test::RegisterPlainTabs;

// The connect dialog answered with `props` (OK), then cancelled from the `attempts`-th time on.
std::function<int(wxDialog&)> ConnectWith(ConnProps props, int attempts = 1) {
  auto count = std::make_shared<int>(0);
  return [props, attempts, count](wxDialog& dialog) {
    if (auto* connect = dynamic_cast<CConnectRemoteDlg*>(&dialog)) {
      if ((*count)++ >= attempts) return static_cast<int>(wxID_CANCEL);
      connect->SetProps(props);
    }
    return static_cast<int>(wxID_OK);
  };
}

using brd_test::WriteSettings;

class ConnectionModesTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    RegisterPlainTabs();
  }
  void TearDown() override {
    if (GetConsoleApp() != nullptr) {
      App().Session().Detach();
      App().ExitInstance();
    }
    DataRootTest::TearDown();
  }
  // Start-up without a local server and without the update check.
  void StartQuietly() {
    WriteSettings(R"({"check_updates":false})");
    ASSERT_TRUE(App().InitInstance({}));
  }
  std::string Title() { return FromWxText(App().MainFrame()->GetTitle()); }
  static std::string FromWxText(const wxString& s) { return std::string(s.ToUTF8()); }
  std::vector<std::string> Tabs() { return App().MainFrame()->TabCaptions(); }
};

// ---- Local ----

class LocalServerTest : public ConnectionModesTest {
 protected:
  void TearDown() override {
    // The service stops while its records are still there; the data folder goes after.
    App().Session().Detach();
    if (installed_) {
      EXPECT_FALSE(core::StopCollectorService("Brd7Server"));
      EXPECT_TRUE(platform::DeleteService("Brd7Server"));
    }
    ConnectionModesTest::TearDown();
  }
  void InstallServer() {
    ASSERT_TRUE(brd_test::RegisterService("Brd7Server", BRD_SERVER_PROGRAM, "Brindle 7 Server"));
    installed_ = true;
  }
  bool installed_ = false;
};

TEST_F(LocalServerTest, StartUpStartsTheStoppedServerAndOpensItsStorage) {
  InstallServer();
  ASSERT_FALSE(core::QueryCollectorService("Brd7Server"));
  brd_test::DialogAnswerer answers;
  ASSERT_TRUE(App().InitInstance({}));

  EXPECT_TRUE(core::QueryCollectorService("Brd7Server")) << "the service was not started";
  EXPECT_TRUE(Manager().IsServerInstalled());
  EXPECT_TRUE(Manager().IsLocal());
  EXPECT_TRUE(Manager().IsStorageOpen());
  EXPECT_EQ(fs::canonical(Manager().GetStoragePath()),
            fs::canonical(brd_test::TwoPrograms::StorageDir()));
  EXPECT_EQ(Manager().GetServerVersion(), "7.0.2");
  EXPECT_EQ(Title(), "Local Server - Brindle Manager");
  EXPECT_EQ(Tabs(), (std::vector<std::string>{"Server", "Storage"}));
  EXPECT_TRUE(answers.ShownDialogs().empty()) << answers.ShownDialogs().front().message;
  // No previous version's data: no migration offer.
  EXPECT_FALSE(App().MainFrame()->MigrationOfferPending());

  // The update check runs without configuration, finds nothing to say, and exit waits for it.
  EXPECT_TRUE(App().Session().UpdateThread().joinable());
  App().ExitInstance();
  EXPECT_FALSE(App().Session().UpdateThread().joinable());
  EXPECT_EQ(answers.ShownDialogs().size(), 0u);
}

TEST_F(LocalServerTest, WithoutAutomaticConnectionTheLocalCommandStartsTheServer) {
  InstallServer();
  WriteSettings(R"({"auto_connect_local":false,"check_updates":false})");
  fs::create_directories(platform::CommonAppDataDir() / "Brindlex");
  brd_test::DialogAnswerer answers;
  ASSERT_TRUE(App().InitInstance({}));
  EXPECT_TRUE(Manager().IsDisconnected());
  EXPECT_FALSE(core::QueryCollectorService("Brd7Server"));
  EXPECT_FALSE(App().Session().UpdateThread().joinable());
  // The migration is offered only after the start-up's local connection.
  EXPECT_FALSE(App().MainFrame()->MigrationOfferPending());
  EXPECT_EQ(Title(), "Brindle Manager");

  App().ManageLocal();
  EXPECT_TRUE(Manager().IsLocal());
  EXPECT_TRUE(core::QueryCollectorService("Brd7Server"));
  EXPECT_EQ(Tabs(), (std::vector<std::string>{"Server", "Storage"}));


  brd_test::DialogAnswerer no([](wxDialog&) { return static_cast<int>(wxID_NO); });
  App().OnDisconnect();
  EXPECT_TRUE(Manager().IsLocal());
  brd_test::DialogAnswerer yes([](wxDialog&) { return static_cast<int>(wxID_YES); });
  App().OnDisconnect();
  EXPECT_TRUE(Manager().IsDisconnected());
  EXPECT_FALSE(Manager().IsStorageOpen());
  EXPECT_TRUE(Tabs().empty());
  EXPECT_EQ(Title(), "Brindle Manager");
  EXPECT_EQ(yes.CountBoxes("Are you sure you want to disconnect from the server?"), 1);
  EXPECT_TRUE(answers.ShownDialogs().empty());
}

TEST_F(LocalServerTest, MigrationIsOfferedAfterTheStartUpConnection) {
  InstallServer();
  WriteSettings(R"({"check_updates":false})");
  fs::create_directories(platform::CommonAppDataDir() / "Brindlex");
  const fs::path log = core::GetDataDir() / "brd6_migration.log";
  // Each wizard is skipped as soon as it shows: Escape, and Yes to the question.
  int wizards = 0, closed = 0;
  wxWindow* parent = nullptr;
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
    auto* wizard = dynamic_cast<CMigrateFromBrd6Dlg*>(&dialog);
    if (wizard == nullptr) return static_cast<int>(wxID_OK);
    ++wizards;
    parent = wizard->GetParent();
    brd_test::WhenShown(*wizard, [wizard, &closed] {
      wxTEST_DIALOG(brd_test::PressEscape(*wizard), brd_test::ExpectMessageBox(wxID_YES));
      if (!wizard->IsModal()) ++closed;
    });
    return static_cast<int>(wxID_NONE);
  });
  // Starts the console again as the program would; true when it offered the migration.
  auto start = [&] {
    if (App().MainFrame() != nullptr) {
      App().Session().Detach();
      App().ExitInstance();
      wxTheApp->ProcessIdle();
    }
    const int before = wizards;
    EXPECT_TRUE(App().InitInstance({}));
    EXPECT_TRUE(Manager().IsLocal());
    const bool pending = App().MainFrame()->MigrationOfferPending();
    if (pending) { EXPECT_TRUE(brd_test::RunLoopUntil([&] { return closed > before; }, 20000)); }
    // Once: the timer does not come again.
    brd_test::RunLoopUntil([] { return false; }, 1000);
    EXPECT_FALSE(App().MainFrame()->MigrationOfferPending());
    EXPECT_EQ(wizards, before + (pending ? 1 : 0));
    return pending;
  };

  EXPECT_TRUE(start());
  EXPECT_EQ(parent, App().MainFrame());
  EXPECT_TRUE(brd_test::ReadText(log).ends_with("\r\nUser skipped migration."));
  EXPECT_FALSE(start()) << "the log file is there";

  // A folder in the log's place: offered at every start, and the log cannot be written.
  fs::remove(log);
  fs::create_directory(log);
  EXPECT_TRUE(start());
  EXPECT_TRUE(fs::is_directory(log));
  EXPECT_TRUE(start());
  EXPECT_EQ(wizards, 3);
  EXPECT_EQ(answers.CountBoxes("Skip migration?"), 0) << "answered by wxTEST_DIALOG";
}

TEST_F(ConnectionModesTest, LocalCommandWithoutTheServiceShowsTheStartError) {
  StartQuietly();
  brd_test::DialogAnswerer answers;
  App().ManageLocal();
  EXPECT_TRUE(Manager().IsDisconnected());
  ASSERT_EQ(answers.ShownDialogs().size(), 1u);
  EXPECT_EQ(answers.ShownDialogs()[0].type, typeid(CErrMessageDlg).name());
  EXPECT_EQ(answers.ShownDialogs()[0].title, "Start Syslog Server");
}

// ---- Remote ----

class RemoteModesTest : public brd_test::ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    RegisterPlainTabs();
    WriteSettings(R"({"check_updates":false})");
    ASSERT_TRUE(App().InitInstance({}));
  }
  void TearDown() override {
    App().Session().Detach();
    App().ExitInstance();
    ApiServerTest::TearDown();
  }
  ConnProps Props(const std::string& user) {
    ConnProps props;
    props.server = "127.0.0.1";
    props.port = Port();
    props.username = user;
    props.password = Password(user);
    return props;
  }
  std::string Title() { return std::string(App().MainFrame()->GetTitle().ToUTF8()); }
};

TEST_F(RemoteModesTest, OverHttpTheTitleNamesHostAndRole) {
  StartApiServer();
  for (const auto& [user, role] : {std::pair{"admin", "Admin"}, std::pair{"observer", "Observer"}}) {
    SCOPED_TRACE(user);
    brd_test::DialogAnswerer answers(ConnectWith(Props(user)));
    App().ConnectRemote();
    EXPECT_TRUE(Manager().IsRemote());
    EXPECT_EQ(Manager().GetUserRole(), role);
    EXPECT_EQ(Title(), std::string("127.0.0.1 (As ") + role + ") - Brindle Manager");
    EXPECT_EQ(App().MainFrame()->TabCaptions(), (std::vector<std::string>{"Server", "Storage"}));
    ASSERT_EQ(answers.ShownDialogs().size(), 1u);  // the connect dialog only
    App().Disconnect();
    EXPECT_EQ(Title(), "Brindle Manager");
    EXPECT_TRUE(App().MainFrame()->TabCaptions().empty());
  }
}

TEST_F(RemoteModesTest, OverHttpsWithASelfSignedCertificate) {
  if (!brd_test::GetTestPki().Ok()) GTEST_SKIP() << "the openssl tool could not make the PKI";
  brd_test::SelfSignedSpec spec;
  spec.alt_names = "IP:127.0.0.1";
  const fs::path pki = brd_test::TestRoot() / "pki";
  fs::create_directories(pki);
  const auto self = brd_test::MakeSelfSigned(pki, "web", spec);
  ASSERT_FALSE(self.cert.empty());
  ASSERT_TRUE(core::WriteFileData(core::GetCertificatesDir(true) / "web.pem",
                                  brd_test::JoinPemFiles(self.cert, self.key),
                                  core::WriteMode::Overwrite));
  StartApiServer(R"(,"https":true,"tls_config":{"certificate":"web"})");
  ConnProps props = Props("admin");
  props.secure = true;

  // Without the dialog's item the certificate is refused: the box, then the dialog again.
  props.allow_self_signed = false;
  {
    brd_test::DialogAnswerer answers(ConnectWith(props));
    App().ConnectRemote();
    EXPECT_TRUE(Manager().IsDisconnected());
    EXPECT_FALSE(Manager().IsConnected());
    EXPECT_EQ(answers.CountBoxes("Could not connect to the server:\n\n"), 1);
    ASSERT_EQ(answers.ShownDialogs().size(), 3u);  // dialog, box, dialog (cancelled)
    EXPECT_EQ(answers.ShownDialogs()[1].title, "Remote Brindle Server");
    EXPECT_TRUE(answers.ShownDialogs()[1].style & wxICON_ERROR);
  }
  props.allow_self_signed = true;
  brd_test::DialogAnswerer answers(ConnectWith(props));
  App().ConnectRemote();
  EXPECT_TRUE(Manager().IsRemote());
  EXPECT_EQ(Title(), "127.0.0.1 (As Admin) - Brindle Manager");
}

// ---- Versions: a scripted server answers "general" with its version ----

TEST_F(ConnectionModesTest, VersionMismatchTable) {
  RegisterPlainTabs();
  brd_test::HttpRecorder peer;
  ASSERT_NE(peer.Port(), 0);
  peer.SetReply(404);
  struct Case {
    const char* version;
    const char* settings;
    int boxes;
    long icon;
  };
  const Case cases[] = {
      {"7.0.2", "{}", 0, 0},
      {"7.0.5", "{}", 1, wxICON_INFORMATION},
      {"7.1.0", "{}", 1, wxICON_WARNING},
      {"7.1.0", R"({"warn_version_mismatch":false})", 0, 0},
      {"7.0.5-rc", "{}", 0, 0},
  };
  WriteSettings(R"({"check_updates":false})");
  ASSERT_TRUE(App().InitInstance({}));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.settings);
    WriteSettings(c.settings);
    brd_test::RecorderReply login;
    login.body = "{}";
    login.headers = {{"Set-Cookie", "sid=0123456789abcdef0123456789abcdef0123; Path=/api/"}};
    brd_test::RecorderReply general;
    general.body = json::serialize(json::object{{"timezone", "UTC"}, {"version", c.version}});
    brd_test::RecorderReply self;
    self.body = R"({"username":"admin","full_name":"","role":"Admin"})";
    peer.SetReplyScript({login, general, self});
    ConnProps props;
    props.server = "127.0.0.1";
    props.port = peer.Port();
    props.username = "admin";
    props.password = "pw";
    brd_test::DialogAnswerer answers(ConnectWith(props));
    App().ConnectRemote();
    EXPECT_TRUE(Manager().IsRemote());
    const int boxes = answers.CountBoxes("This Manager is version 7.0.2, and the server is version ");
    EXPECT_EQ(boxes, c.boxes);
    if (boxes == 1) {
      const auto& box = answers.ShownDialogs().back();
      EXPECT_EQ(box.title, "Brindle Manager");
      EXPECT_TRUE(box.style & c.icon);
    }
    App().Disconnect();
  }
}

// ---- Session loss: the real server process killed while remote ----

TEST_F(ConnectionModesTest, KilledServerEndsTheSessionWithOneBox) {
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  brd_test::TwoPrograms programs(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM);
  programs.StartServerWithApi(port);
  ASSERT_FALSE(HasFatalFailure());
  StartQuietly();
  ConnProps props;
  props.server = "127.0.0.1";
  props.port = port;
  props.username = "admin";
  props.password = "admin-pw";
  {
    brd_test::DialogAnswerer connect(ConnectWith(props));
    App().ConnectRemote();
  }
  ASSERT_TRUE(Manager().IsRemote());
  ASSERT_FALSE(Tabs().empty());

  // A console dialog is open while the server dies; a request from it finds the server gone.
  brd_test::DialogAnswerer answers([](wxDialog& dialog) {
    return dynamic_cast<wxMessageDialogBase*>(&dialog) != nullptr ? static_cast<int>(wxID_OK)
                                                                   : static_cast<int>(wxID_NONE);
  });
  wxDialog probe(App().MainFrame(), wxID_ANY, "Groups");
  std::vector<boost::system::error_code> errors;
  brd_test::WhenShown(probe, [&] {
    ASSERT_TRUE(programs.server->Signal(SIGKILL));
    programs.server->WaitExit(30s);
    IGroups& groups = App().GetInterface<IGroups>();
    for (int i = 0; i < 3; ++i) {
      auto names = groups.EnumGroupNames();
      errors.push_back(names ? boost::system::error_code() : names.error());
    }
  });
  wxTimer safety;
  safety.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (probe.IsModal()) probe.EndModal(wxID_ABORT);
  });
  safety.StartOnce(90000);
  int ended = 0;
  {
    ScopedOpenDialog open(probe);
    ended = probe.ShowModal();
  }
  safety.Stop();

  EXPECT_EQ(ended, wxID_CANCEL) << "the open dialog was not ended by the session's loss";
  ASSERT_EQ(errors.size(), 3u);
  for (const auto& ec : errors) EXPECT_TRUE(IsConnectionError(ec)) << ec.message();
  EXPECT_EQ(answers.CountBoxes("Brindle server has disconnected.\n\n"), 1);
  ASSERT_EQ(answers.ShownDialogs().size(), 2u);  // the probe and the one box
  EXPECT_EQ(answers.ShownDialogs()[1].title, "Remote Brindle Server");
  EXPECT_TRUE(Manager().IsDisconnected());
  EXPECT_FALSE(Manager().IsConnected());
  EXPECT_EQ(Manager().GetUserRole(), "");
  EXPECT_EQ(Title(), "Brindle Manager");
  EXPECT_TRUE(Tabs().empty());
  for (wxWindow* window : wxTopLevelWindows) {
    auto* dialog = wxDynamicCast(window, wxDialog);
    EXPECT_FALSE(dialog != nullptr && dialog->IsModal()) << "a dialog is still open";
  }
}

// Nothing is asked of the server while it dies: the console notices on its own within a few
// seconds (its periodic request), says so once, and its title and pages no longer claim the
// connection.
TEST_F(ConnectionModesTest, ServerThatWentAwayIsNoticedWithoutACommand) {
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  brd_test::TwoPrograms programs(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM);
  programs.StartServerWithApi(port);
  ASSERT_FALSE(HasFatalFailure());
  StartQuietly();
  ConnProps props;
  props.server = "127.0.0.1";
  props.port = port;
  props.username = "admin";
  props.password = "admin-pw";
  {
    brd_test::DialogAnswerer connect(ConnectWith(props));
    App().ConnectRemote();
  }
  ASSERT_TRUE(Manager().IsRemote());
  ASSERT_EQ(Title(), "127.0.0.1 (As Admin) - Brindle Manager");

  brd_test::DialogAnswerer answers;
  ASSERT_TRUE(programs.server->Signal(SIGKILL));
  programs.server->WaitExit(30s);
  const auto gone = std::chrono::steady_clock::now();
  bool noticed = false;
  wxGUIEventLoop loop;
  brd_test::WhenTrue([] { return Manager().IsDisconnected(); },
                     [&](bool ok) {
                       noticed = ok;
                       loop.ScheduleExit();
                     },
                     20000);
  loop.Run();
  const auto took = std::chrono::steady_clock::now() - gone;
  ASSERT_TRUE(noticed) << "the console still claims the connection";
  EXPECT_LT(took, 3 * std::chrono::milliseconds(TarvikManager::kPollPeriodMs))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_EQ(answers.CountBoxes("Brindle server has disconnected.\n\n"), 1);
  EXPECT_EQ(Title(), "Brindle Manager");
  // The Server page offers connecting again, no command of the lost server.
  EXPECT_EQ(App().MainFrame()->ButtonIds(console::ToolbarId::kServer),
            std::vector<int>{kCmdConnectRemote});
}

// A message box is open over a console dialog when the server dies: the loss of the session
// answers the box as its close box would, then ends the dialog below it, and the console is
// usable again (nothing left hidden and modal). The box is a real one on screen.
TEST_F(ConnectionModesTest, LostSessionEndsAnOpenMessageBoxAndTheDialogBelow) {
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  brd_test::TwoPrograms programs(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM);
  programs.StartServerWithApi(port);
  ASSERT_FALSE(HasFatalFailure());
  StartQuietly();
  ConnProps props;
  props.server = "127.0.0.1";
  props.port = port;
  props.username = "admin";
  props.password = "admin-pw";
  {
    brd_test::DialogAnswerer connect(ConnectWith(props));
    App().ConnectRemote();
  }
  ASSERT_TRUE(Manager().IsRemote());

  constexpr char kBoxCaption[] = "Question over a dialog";
  // The "disconnected" box is answered; the probe and the question show for real.
  brd_test::DialogAnswerer answers([kBoxCaption](wxDialog& dialog) {
    if (dialog.GetTitle() == kBoxCaption || dialog.GetTitle() == "Groups")
      return static_cast<int>(wxID_NONE);
    return static_cast<int>(wxID_OK);
  });
  wxDialog probe(App().MainFrame(), wxID_ANY, "Groups");
  int box_answer = wxID_NONE;
  bool hung = false;
  brd_test::WhenShown(probe, [&] {
    brd_test::WhenTrue([&] { return brd_test::X11WindowShown(kBoxCaption); },
                       [&](bool) {
                         EXPECT_TRUE(programs.server->Signal(SIGKILL));
                         programs.server->WaitExit(30s);
                       });
    wxMessageDialog box(&probe, "Delete it?", kBoxCaption, wxOK | wxCANCEL | wxICON_WARNING);
    box_answer = box.ShowModal();
  });
  // Should the console hang, the test closes what is left, as a person would give up.
  wxTimer safety;
  safety.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    hung = true;
    brd_test::X11CloseWindow(kBoxCaption);
    if (wxEventLoopBase* active = wxEventLoopBase::GetActive()) active->ScheduleExit();
  });
  safety.StartOnce(40000);
  int ended = 0;
  {
    ScopedOpenDialog open(probe);
    ended = probe.ShowModal();
  }
  safety.Stop();
  EXPECT_FALSE(hung) << "the console hung with the box open";
  EXPECT_EQ(box_answer, wxID_CANCEL) << "the box was not answered by the session's loss";
  EXPECT_EQ(ended, wxID_CANCEL);
  EXPECT_EQ(answers.CountBoxes("Brindle server has disconnected.\n\n"), 1);
  EXPECT_TRUE(Manager().IsDisconnected());
  EXPECT_TRUE(App().MainFrame()->IsEnabled()) << "the main window stays disabled";
}

// SIGTERM while two dialogs are open, one over the other: both end as cancelled, the newest
// first, and the console closes; none stays hidden with its loop running.
TEST_F(ConnectionModesTest, ExitSignalEndsNestedDialogsAndCloses) {
  StartQuietly();
  brd_test::DialogAnswerer answers([](wxDialog&) { return static_cast<int>(wxID_NONE); });
  // Without a parent: the main window that closes at the end must not take them with it.
  wxDialog below(nullptr, wxID_ANY, "Below");
  wxDialog above(&below, wxID_ANY, "Above");
  int above_ended = wxID_NONE, below_ended = wxID_NONE;
  bool hung = false;
  brd_test::WhenShown(below, [&] {
    brd_test::WhenShown(above, [] { ::raise(SIGTERM); });
    ScopedOpenDialog open(above);
    above_ended = above.ShowModal();
  });
  wxTimer safety;
  safety.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    hung = true;
    if (wxEventLoopBase* active = wxEventLoopBase::GetActive()) active->ScheduleExit();
  });
  safety.StartOnce(30000);
  {
    ScopedOpenDialog open(below);
    below_ended = below.ShowModal();
  }
  safety.Stop();
  EXPECT_FALSE(hung) << "a dialog stayed modal after the signal";
  EXPECT_EQ(above_ended, wxID_CANCEL);
  EXPECT_EQ(below_ended, wxID_CANCEL);
  EXPECT_TRUE(App().ExitRequested());
  EXPECT_TRUE(brd_test::RunLoopUntil([] { return App().MainFrame() == nullptr; }, 20000))
      << "the main window did not close";
}

// A server that stops answering (its process stopped: the system still accepts connections,
// nothing comes back) holds the window no longer than a moment: the periodic check waits for
// it on a thread of its own, and once it gives up the session ends as for a server that went
// away, with one box.
TEST_F(ConnectionModesTest, AServerThatDoesNotAnswerNeverHoldsTheWindow) {
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  brd_test::TwoPrograms programs(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM);
  programs.StartServerWithApi(port);
  ASSERT_FALSE(HasFatalFailure());
  StartQuietly();
  ConnProps props;
  props.server = "127.0.0.1";
  props.port = port;
  props.username = "admin";
  props.password = "admin-pw";
  {
    brd_test::DialogAnswerer connect(ConnectWith(props));
    App().ConnectRemote();
  }
  ASSERT_TRUE(Manager().IsRemote());
  // A server that never answers meets the limit as the product has it.
  const brd_test::ShortWait production(core::WaitId::RemotePhase,
                                       core::ProductionWait(core::WaitId::RemotePhase));

  brd_test::DialogAnswerer answers;
  ASSERT_TRUE(programs.server->Signal(SIGSTOP));
  struct Resume {
    brd_test::ConsoleRun& server;
    ~Resume() { server.Signal(SIGCONT); }
  } resume{*programs.server};
  // The UI thread's pulse until the session has ended (the box is answered at once).
  brd_test::UiStallProbe pulse;
  pulse.Start();
  const bool noticed =
      brd_test::RunLoopUntil([] { return Manager().IsDisconnected(); }, 40000);
  pulse.Stop();
  std::cout << "[ stall    ] longest " << pulse.LongestMs() << " ms, ending "
            << pulse.LongestEndMs() << " ms after the stop (" << pulse.LongestWallMs()
            << " ms by the wall clock)\n";
  EXPECT_TRUE(noticed) << "the console still claims the connection";
  // The pulse counts the UI thread's own time, not its waits for a processor on a busy machine;
  // a check on the UI thread held it for the whole wait for the server, seconds.
  EXPECT_LT(pulse.Longest(), 1000ms) << "the window was held for " << pulse.LongestMs()
                                     << " ms, ending " << pulse.LongestEndMs()
                                     << " ms after the stop (" << pulse.LongestWallMs()
                                     << " ms by the wall clock)";
  EXPECT_EQ(answers.CountBoxes("Brindle server has disconnected.\n\n"), 1);
  EXPECT_EQ(Title(), "Brindle Manager");
}

// A server that is only slow (stopped for one phase's time limit and 3 s more, so that the
// requests of the stop's first 3 s time out once, and their second attempts still get their
// answers) holds the window at no moment, and the session and its tabs outlive it: the General
// tab's status reads and the questions of a popup run away from the UI thread. The window's
// pulse (a 20 ms timer) measures the longest stretch in which it neither repainted nor
// answered, from the stop until 2.5 s after the server goes on.
// The limit is 10 s here, twice the product's: a second attempt must be answered within the
// limit less the 3 s, after the server goes on; the product's 5 s left that 2 s, which a busy
// machine does not always give a process that was just continued.
TEST_F(ConnectionModesTest, ASlowServerNeverHoldsTheWindowNorEndsTheSession) {
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  brd_test::InstallShippedItems();  // the viewer tab's layout
  brd_test::TwoPrograms programs(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM);
  programs.StartServerWithApi(port);
  ASSERT_FALSE(HasFatalFailure());
  StartQuietly();
  RegisterGeneralTab();  // the real status page, not the tests' plain panel
  ConnProps props;
  props.server = "127.0.0.1";
  props.port = port;
  props.username = "admin";
  props.password = "admin-pw";
  {
    brd_test::DialogAnswerer connect(ConnectWith(props));
    App().ConnectRemote();
  }
  ASSERT_TRUE(Manager().IsRemote());
  const brd_test::ShortWait limit(core::WaitId::RemotePhase,
                                  2 * core::ProductionWait(core::WaitId::RemotePhase));
  const auto stop_for = RemoteConnection::PhaseTimeLimit() + 3s;
  CMainFrame& frame = *App().MainFrame();
  wxWindow* general = frame.FindTab(TabKind::kGeneral);
  ASSERT_NE(general, nullptr);

  auto layout = App().GetInterface<IViewLayouts>().LoadInstalledViewLayout("Default");
  ASSERT_TRUE(layout) << layout.error().message();
  view::Tab request;
  request.name = "Slow server";
  request.range.type = 4;
  request.max_rows = 10;
  request.layout = *layout;
  auto* viewer =
      dynamic_cast<CTabViewerFrame*>(frame.OpenTab(TabKind::kViewer, request.name, &request));
  ASSERT_NE(viewer, nullptr);
  viewer->StartFirstLoad();
  frame.ActivateTab(viewer);
  ASSERT_TRUE(brd_test::RunLoopUntil([viewer] { return viewer->View().LastLoadTime() != 0; }));
  const std::vector<std::string> tabs = Tabs();

  struct Case {
    const char* name;
    bool general_in_front;
    int popup;  // the ribbon button clicked while the server is stopped; 0: none
    console::ToolbarId page;
  };
  const Case cases[] = {
      {"General tab in front, the Collector menu clicked", true, kCmdCollectorPopup,
       console::ToolbarId::kServer},
      {"viewer tab in front, the View/Search menu clicked", false, kCmdViewSearchPopup,
       console::ToolbarId::kMessages},
      {"viewer tab in front, no input", false, 0, console::ToolbarId::kGeneral},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame.Ribbon()->SetActivePage(static_cast<std::size_t>(c.page));
    // The General tab refreshes every 2 s in front; sent behind, it refreshes once more within
    // 2 s and then every 10 s: either way a refresh falls into the stop.
    frame.ActivateTab(general);
    brd_test::RunLoopFor(c.general_in_front ? 2500 : 500);
    if (!c.general_in_front) frame.ActivateTab(viewer);

    brd_test::DialogAnswerer answers;
    brd_test::UiStallProbe pulse;
    ASSERT_TRUE(programs.server->Signal(SIGSTOP));
    const auto stopped = std::chrono::steady_clock::now();
    struct Resume {
      brd_test::ConsoleRun& server;
      ~Resume() { server.Signal(SIGCONT); }
    } resume{*programs.server};
    pulse.Start();
    brd_test::RunLoopFor(300);
    // The button clicked as a user does; the menu, once open, closed again with Escape.
    bool menu_opened = false;
    bool escaped = false;
    bool closed_by_itself = false;  // a menu the toolkit took down before anyone chose
    // Escape goes once the menu is on the screen, from the loop the menu runs.
    std::vector<brd_test::UserStep> close_steps;
    if (c.popup != 0)
      close_steps.emplace_back([&] { return menu_opened && brd_test::MenuShown(); }, [&] {
        escaped = true;
        pulse.Unmeasured([] { wxUIActionSimulator().Char(WXK_ESCAPE); });
      });
    brd_test::UserSteps closer(std::move(close_steps));
    const auto on_open = [&](wxMenuEvent& event) {
      menu_opened = true;
      event.Skip();
    };
    const auto on_close = [&](wxMenuEvent& event) {
      if (!escaped) closed_by_itself = true;
      event.Skip();
    };
    CCommandButtonBar* bar = c.popup != 0 ? frame.BarOf(c.popup) : nullptr;
    if (c.popup != 0) {
      ASSERT_NE(bar, nullptr);
      ASSERT_TRUE(bar->IsShownOnScreen());
      bar->Bind(wxEVT_MENU_OPEN, on_open);
      bar->Bind(wxEVT_MENU_CLOSE, on_close);
      const wxRect button = bar->GetItemRect(c.popup);
      const wxPoint at = bar->ClientToScreen(button.GetPosition() + button.GetSize() / 2);
      wxUIActionSimulator input;
      pulse.Unmeasured([&] { input.MouseMove(at); });
      brd_test::RunLoopFor(100);
      pulse.Unmeasured([&] { input.MouseDown(); });
      brd_test::RunLoopFor(50);
      pulse.Unmeasured([&] { input.MouseUp(); });
    }
    brd_test::RunLoopUntil(
        [&] { return std::chrono::steady_clock::now() - stopped >= stop_for; }, 30000);
    programs.server->Signal(SIGCONT);
    brd_test::RunLoopFor(2500);
    closer.Stop();
    if (bar != nullptr) {
      bar->Unbind(wxEVT_MENU_OPEN, on_open);
      bar->Unbind(wxEVT_MENU_CLOSE, on_close);
    }
    pulse.Stop();
    std::cout << "[ stall    ] " << c.name << ": longest " << pulse.LongestMs()
              << " ms, ending " << pulse.LongestEndMs() << " ms after the stop ("
              << pulse.LongestWallMs() << " ms by the wall clock)\n";
    RecordProperty(c.popup == 0 ? "idle_stall_ms"
                   : c.general_in_front ? "general_menu_stall_ms"
                                        : "viewer_menu_stall_ms",
                   static_cast<int>(pulse.LongestMs()));
    // The aim is 100 ms, which an idle machine keeps with room to spare (see
    // docs/performance.md). The pulse counts the UI thread's own time, not its waits for a
    // processor on a busy machine; the bound leaves room for the X server's drawing there and
    // stays well short of the seconds the window was held for before.
    EXPECT_LT(pulse.Longest(), 1000ms) << "the window was held for " << pulse.LongestMs() << " ms";
    // The menu opened with the answers it had, after its short wait for the stopped server.
    EXPECT_EQ(menu_opened, c.popup != 0);
    EXPECT_FALSE(closed_by_itself) << "the menu closed before Escape";
    EXPECT_TRUE(Manager().IsRemote()) << "a slow server cost the session";
    EXPECT_EQ(Tabs(), tabs);
    EXPECT_TRUE(answers.ShownDialogs().empty()) << answers.ShownDialogs().front().message;
  }
}

// ---- Storage folder ----

TEST_F(ConnectionModesTest, StorageFolderOfThePreviousVersionOpensForViewing) {
  StartQuietly();
  const fs::path old = brd_test::TestRoot() / "old storage";
  brd_test::MakeLegacyIndex(old, "INSERT INTO Settings VALUES('timezone','UTC');");
  brd_test::DialogAnswerer answers;
  App().OpenStorageFolder(old);
  EXPECT_TRUE(Manager().IsStorageFolder());
  EXPECT_EQ(fs::canonical(Manager().GetStoragePath()), fs::canonical(old));
  EXPECT_EQ(Title(), Manager().GetStoragePath().string() + " - Brindle Manager");
  EXPECT_EQ(Tabs(), std::vector<std::string>{"Storage"});
  EXPECT_EQ(answers.CountBoxes("Syslog storage is open for viewing only (read-only).\n\n"), 1);

  brd_test::DialogAnswerer yes([](wxDialog&) { return static_cast<int>(wxID_YES); });
  App().CloseStorageFolder();
  EXPECT_TRUE(Manager().IsDisconnected());
  EXPECT_TRUE(Tabs().empty());
  EXPECT_EQ(Title(), "Brindle Manager");
}

TEST_F(ConnectionModesTest, UnregisteredTabKindsOpenNoTab) {
  StartQuietly();
  // After the start-up, which registers the areas' makers.
  for (TabKind kind : {TabKind::kGeneral, TabKind::kStorage, TabKind::kReports})
    RegisterTabKind(kind, {});
  const fs::path old = brd_test::TestRoot() / "old";
  brd_test::MakeLegacyIndex(old, "INSERT INTO Settings VALUES('timezone','UTC');");
  brd_test::DialogAnswerer answers;
  App().OpenStorageFolder(old);
  EXPECT_TRUE(Manager().IsStorageFolder());
  EXPECT_TRUE(Tabs().empty());
  App().OpenReportsTab(false);
  EXPECT_TRUE(Tabs().empty());
}

// ---- The update check ----

class UpdateCheckTest : public ConnectionModesTest {
 protected:
  void SetUp() override {
    ConnectionModesTest::SetUp();
    if (!pki_.Ok()) GTEST_SKIP() << "the openssl tool could not make the PKI";
    ::setenv("SSL_CERT_FILE", pki_.ca_cert.c_str(), 1);
    peer_ = std::make_unique<brd_test::HttpRecorder>(pki_.server_cert, pki_.server_key);
    ASSERT_NE(peer_->Port(), 0);
    peer_->SetReply(200, R"({"minor":"7.0.3","major":""})");
  }
  std::string Settings(const char* more) {
    return json::serialize(json::object{
               {"web_service_host", "localhost:" + std::to_string(peer_->Port())},
               {"web_service_api_key", "K3yOfFortyLettersAndDigits0123456789abcd"}})
               .insert(1, more);
  }
  const brd_test::TestPki& pki_ = brd_test::GetTestPki();
  std::unique_ptr<brd_test::HttpRecorder> peer_;
};

TEST_F(UpdateCheckTest, ANewerVersionIsToldOnceAndExitJoinsTheCheck) {
  WriteSettings(Settings(""));
  brd_test::DialogAnswerer answers;
  ASSERT_TRUE(App().InitInstance({}));
  const std::string text = "A new version is available. Open Updates for details.";
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] {
        wxTheApp->ProcessPendingEvents();
        return answers.CountBoxes(text) > 0;
      },
      30s));
  App().ExitInstance();
  EXPECT_FALSE(App().Session().UpdateThread().joinable());
  wxTheApp->ProcessPendingEvents();
  ASSERT_EQ(answers.CountBoxes(text), 1);
  EXPECT_EQ(answers.ShownDialogs().back().title, "Brindle Updates");
  const auto requests = peer_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].target.starts_with("/v1/upd?")) << requests[0].target;
}

TEST_F(UpdateCheckTest, OffWhenTheSettingSaysSo) {
  WriteSettings(Settings(R"("check_updates":false,)"));
  brd_test::DialogAnswerer answers;
  ASSERT_TRUE(App().InitInstance({}));
  EXPECT_FALSE(App().Session().UpdateThread().joinable());
  App().ExitInstance();
  EXPECT_TRUE(peer_->Requests().empty());
  EXPECT_TRUE(answers.ShownDialogs().empty());
}

}  // namespace
