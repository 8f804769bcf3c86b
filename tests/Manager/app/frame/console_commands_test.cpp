// The main window's service commands and the storage speed test, run through the command
// table as the toolbar runs them: the real Brd7Collector and Brd7Server under the service
// manager (local), the real server object's API (remote Admin and Observer), and a speed test
// that really writes into a temporary folder. The person's answers come from
// brd_test::DialogAnswerer.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/dialogs/support_dlg.h"
#include "Manager/app/frame/connect_remote_dlg.h"
#include "Manager/app/frame/main_frame.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/storage/storage_speed_test_dlg.h"
#include "Manager/common/date_formats.h"
#include "Manager/common/window_sizes.h"
#include "Manager/shell/manager_impl.h"
#include "core/service_control.h"
#include "platform/service_manager.h"
#include "tests/Manager/app/ui_test_util.h"
#include "tests/support/api_server.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/services.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The strings are service names as the service manager knows them. kServer also goes into the
// core:: functions with "Collector" in their names, because those take the service by name and
// work for either one.
constexpr char kCollector[] = "Brd7Collector";
constexpr char kServer[] = "Brd7Server";
constexpr char kStopQuestion[] = "Are you sure you want to stop collecting syslog messages?";
// The compiler joins the two literals, so the space that ends the first is part of the text. The
// Observer test looks for the result at an exact position in the error message, and a lost space
// would fail it.
constexpr char kRefusal[] =
    "Your remote account is not allowed to start or stop the Syslog Collector or change its "
    "startup type.";
constexpr char kAdvice[] = "Ask a user in the Administrators group to perform this action.";

using brd_test::App;

// A fatal assertion leaves only the function it stands in. If the command cannot be run, the
// failure is recorded but the calling test carries on with its next line.
void RunCommand(int id) { ASSERT_TRUE(App().Commands().Run(id)) << "command " << id; }

using brd_test::WriteSettings;

bool CollectorRunning() { return core::QueryCollectorService(kCollector); }

// gtest allows ASSERT macros only in functions returning void, so a failed query is reported with
// EXPECT and a value still has to be returned. Disabled is a type no test here expects, so the
// comparison in the caller fails as well.
platform::ServiceStartType CollectorStartType() {
  auto config = platform::QueryServiceConfig(kCollector);
  EXPECT_TRUE(config);
  return config ? config->start_type : platform::ServiceStartType::Disabled;
}

// Installing leaves the collector registered but stopped, which CollectorStartStopAndStartType
// asserts. The fixtures' TearDown removes the service, so a test that calls this needs no cleanup
// of its own.
void InstallCollector() {
  const auto installed = brd_test::RunTool({BRD_COLLECTOR_PROGRAM, "install"}, 60s);
  ASSERT_EQ(installed.exit_code, 0) << installed.out;
}

// A box answered with `box_answer`; every other dialog is recorded and closed.
std::function<int(wxDialog&)> AnswerBoxes(int box_answer) {
  // box_answer is captured by value because the returned function is called long after AnswerBoxes
  // has returned. The cast picks out message boxes such as the stop question; CErrMessageDlg
  // windows are counted by the tests separately, through the recorded dialogs.
  return [box_answer](wxDialog& dialog) {
    return dynamic_cast<wxMessageDialogBase*>(&dialog) != nullptr ? box_answer
                                                                   : static_cast<int>(wxID_OK);
  };
}

// ---- Local: the server and the collector on this machine ----

class LocalCommandsTest : public brd_test::DataRootTest {
 protected:
  // The order matters: the server service is registered and the settings are written before
  // InitInstance, so the console finds both while starting up. The answerer lives only until the
  // end of SetUp, so a test's own answerer begins with an empty list.
  void SetUp() override {
    DataRootTest::SetUp();
    ASSERT_TRUE(brd_test::RegisterService(kServer, BRD_SERVER_PROGRAM, "Brindle 7 Server"));
    WriteSettings(R"({"check_updates":false})");
    brd_test::DialogAnswerer quiet;
    ASSERT_TRUE(App().InitInstance({}));
    ASSERT_TRUE(App().GetInterface<IManager>().IsLocal());
    ASSERT_TRUE(quiet.ShownDialogs().empty()) << quiet.ShownDialogs().front().title;
  }
  // The session is detached before its server is stopped. Results for the collector are discarded
  // because some tests never install it, while the server was registered by SetUp and has to stop
  // and be deleted without an error.
  void TearDown() override {
    App().Session().Detach();
    (void)core::StopCollectorService(kCollector);
    (void)platform::DeleteService(kCollector);
    // StopCollectorService returns an error value, so false means that the service stopped.
    // DeleteService works the other way round and returns true on success.
    EXPECT_FALSE(core::StopCollectorService(kServer));
    EXPECT_TRUE(platform::DeleteService(kServer));
    App().ExitInstance();
    DataRootTest::TearDown();
  }
};

// Each answerer sits in its own block, so its dialog count covers one step: none for the start,
// one for the cancelled stop and one for the confirmed stop.
TEST_F(LocalCommandsTest, CollectorStartStopAndStartType) {
  InstallCollector();
  ASSERT_FALSE(CollectorRunning());
  {
    brd_test::DialogAnswerer answers;
    RunCommand(kCmdStartCollector);
    EXPECT_TRUE(answers.ShownDialogs().empty());
  }
  EXPECT_TRUE(CollectorRunning());

  // Cancel: nothing is stopped.
  {
    brd_test::DialogAnswerer cancel(AnswerBoxes(wxID_CANCEL));
    RunCommand(kCmdStopCollector);
    ASSERT_EQ(cancel.ShownDialogs().size(), 1u);
    EXPECT_EQ(cancel.ShownDialogs()[0].title, "Confirmation Required");
    EXPECT_EQ(cancel.ShownDialogs()[0].message, kStopQuestion);
    EXPECT_TRUE(cancel.ShownDialogs()[0].style & wxICON_WARNING);
    EXPECT_TRUE(cancel.ShownDialogs()[0].style & wxCANCEL);
  }
  EXPECT_TRUE(CollectorRunning());
  {
    brd_test::DialogAnswerer ok(AnswerBoxes(wxID_OK));
    RunCommand(kCmdStopCollector);
    EXPECT_EQ(ok.ShownDialogs().size(), 1u) << "the question only, no error";
  }
  EXPECT_FALSE(CollectorRunning());

  // One answerer spans both switches, as neither may open a dialog. Manual comes first so that the
  // switch to Auto is a real change, from Demand, whatever type the installation had set.
  brd_test::DialogAnswerer answers;
  RunCommand(kCmdCollectorStartupManual);
  EXPECT_EQ(CollectorStartType(), platform::ServiceStartType::Demand);
  RunCommand(kCmdCollectorStartupAuto);
  EXPECT_EQ(CollectorStartType(), platform::ServiceStartType::Auto);
  EXPECT_TRUE(answers.ShownDialogs().empty());
}

// In local mode the test goes to the storage folder by default: its Location shows it.
TEST_F(LocalCommandsTest, SpeedTestLocationIsTheStorageFolder) {
  auto folder = App().GetInterface<IServer>().GetStorageDir();
  ASSERT_TRUE(folder) << folder.error().message();
  ASSERT_FALSE(folder->empty());
  std::string shown, held;
  fs::path screenshot;
  // Returning wxID_NONE leaves the window open, and the WhenDrawn callback closes it later through
  // OnCancel. The locals captured by reference still exist then, because RunCommand returns only
  // after the window has closed. The pointer dlg is captured by value, since the handler has ended
  // by that time.
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
    auto* dlg = dynamic_cast<CStorageSpeedTestDlg*>(&dialog);
    if (dlg == nullptr) return static_cast<int>(wxID_CANCEL);
    brd_test::WhenDrawn(*dlg, "storage_speed_test_local",
                        [dlg, &shown, &held, &screenshot](const fs::path& file) {
                          screenshot = file;
                          shown = dlg->LocationShown();
                          held = dlg->Location();
                          dlg->OnCancel();
                        });
    return static_cast<int>(wxID_NONE);
  });
  RunCommand(kCmdStorageSpeedTest);
  // The value the dialog holds and the text its control displays are compared separately, so a
  // location that is set but never reaches the screen is caught.
  EXPECT_EQ(held, folder->string());
  EXPECT_EQ(shown, folder->string()) << "held but not shown";
  EXPECT_FALSE(screenshot.empty());
}

// InstallCollector is deliberately not called, so the start has to fail. The recorded type is
// compared by its typeid name, which tells the error window from a plain message box with the same
// title.
TEST_F(LocalCommandsTest, CollectorThatIsNotInstalledShowsTheStartError) {
  brd_test::DialogAnswerer answers;
  RunCommand(kCmdStartCollector);
  ASSERT_EQ(answers.ShownDialogs().size(), 1u);
  EXPECT_EQ(answers.ShownDialogs()[0].type, typeid(CErrMessageDlg).name());
  EXPECT_EQ(answers.ShownDialogs()[0].title, "Start Syslog Collector");
}

TEST_F(LocalCommandsTest, StartServerWhileRunningIsQuietAndStartsAStoppedOne) {
  ASSERT_TRUE(core::QueryCollectorService(kServer));
  brd_test::DialogAnswerer answers;
  RunCommand(kCmdStartServer);
  EXPECT_TRUE(answers.ShownDialogs().empty()) << answers.ShownDialogs().front().title;

  // The server is stopped directly through the service manager functions, not by a console
  // command, so the second start begins with a service that is down while the console is still
  // open.
  ASSERT_FALSE(core::StopCollectorService(kServer));
  ASSERT_FALSE(core::QueryCollectorService(kServer));
  RunCommand(kCmdStartServer);
  EXPECT_TRUE(core::QueryCollectorService(kServer));
  EXPECT_TRUE(answers.ShownDialogs().empty()) << answers.ShownDialogs().front().title;
}

// ---- Remote: the real server object's API ----

class RemoteCommandsTest : public brd_test::ApiServerTest {
 protected:
  // No server service is registered here. The console starts first, then the API server, and there
  // is no remote session until a test calls Connect.
  void SetUp() override {
    ApiServerTest::SetUp();
    WriteSettings(R"({"check_updates":false})");
    ASSERT_TRUE(App().InitInstance({}));
    StartApiServer();
  }
  // Although the commands travel through the API, the collector is a service on this same machine,
  // so it has to be stopped and deleted here just as in the local tests.
  void TearDown() override {
    App().Session().Detach();
    (void)core::StopCollectorService(kCollector);
    (void)platform::DeleteService(kCollector);
    App().ExitInstance();
    ApiServerTest::TearDown();
  }
  // Logs in through the real connect dialog. As with RunCommand, a failed assertion in here does
  // not end the calling test.
  void Connect(const std::string& user) {
    ConnProps props;
    props.server = "127.0.0.1";
    props.port = Port();
    props.username = user;
    props.password = Password(user);
    // The flag is shared so that every copy of the handler sees it and the non-mutable lambda can
    // still change it.
    auto once = std::make_shared<bool>(false);
    brd_test::DialogAnswerer connect([props, once](wxDialog& dialog) {
      auto* dlg = dynamic_cast<CConnectRemoteDlg*>(&dialog);
      // The first connect dialog gets the properties and OK. If it comes up again, for instance
      // after a failed login, it is cancelled, so ConnectRemote can return and the IsRemote check
      // fails instead of the login repeating without end.
      if (dlg == nullptr || *once) return static_cast<int>(wxID_CANCEL);
      *once = true;
      dlg->SetProps(props);
      return static_cast<int>(wxID_OK);
    });
    App().ConnectRemote();
    ASSERT_TRUE(App().GetInterface<IManager>().IsRemote());
  }
};

TEST_F(RemoteCommandsTest, AdminControlsTheCollector) {
  InstallCollector();
  Connect("admin");
  // The one answerer covers all four commands, so the count of 1 at the end also proves that
  // neither the start nor the two switches opened a dialog. The collector's state is read from the
  // service manager, not from the remote session.
  brd_test::DialogAnswerer answers(AnswerBoxes(wxID_OK));
  RunCommand(kCmdStartCollector);
  EXPECT_TRUE(CollectorRunning());
  RunCommand(kCmdStopCollector);
  EXPECT_FALSE(CollectorRunning());
  RunCommand(kCmdCollectorStartupManual);
  EXPECT_EQ(CollectorStartType(), platform::ServiceStartType::Demand);
  RunCommand(kCmdCollectorStartupAuto);
  EXPECT_EQ(CollectorStartType(), platform::ServiceStartType::Auto);
  ASSERT_EQ(answers.ShownDialogs().size(), 1u) << "the stop question only";
  EXPECT_EQ(answers.ShownDialogs()[0].message, kStopQuestion);
}

TEST_F(RemoteCommandsTest, ObserverIsRefusedWithTheAccountNote) {
  InstallCollector();
  Connect("observer");
  std::vector<std::string> texts;
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
    // The error text is copied while the dialog is still alive. The answerer's own records supply
    // only the titles and the question.
    if (auto* err = dynamic_cast<CErrMessageDlg*>(&dialog)) {
      texts.push_back(err->Message);
      return static_cast<int>(wxID_OK);
    }
    return static_cast<int>(wxID_OK);  // the stop question
  });
  RunCommand(kCmdStopCollector);
  RunCommand(kCmdCollectorStartupAuto);
  RunCommand(kCmdStartCollector);
  EXPECT_FALSE(CollectorRunning());
  EXPECT_EQ(CollectorStartType(), platform::ServiceStartType::Auto);

  const auto& shown = answers.ShownDialogs();
  // The stop gives two dialogs, the question and then the error; the switch and the start give one
  // error each, so 2 + 1 + 1 = 4. Only the three errors reach texts, so texts[i] belongs to
  // shown[i + 1].
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].message, kStopQuestion);
  EXPECT_EQ(shown[1].title, "Stop Syslog Collector");
  EXPECT_EQ(shown[2].title, "Failed to Switch Startup Type");
  EXPECT_EQ(shown[3].title, "Start Syslog Collector");
  ASSERT_EQ(texts.size(), 3u);
  const std::string advice = std::string("Recommendations:\r\n- ") + kAdvice;
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // A plain find would also accept the sentence further into the message.
  EXPECT_EQ(texts[0].rfind(std::string("Failed to stop Brindle Collector.\r\n\r\n") + kRefusal, 0),
            0u)
      << texts[0];
  // The switch error begins with the refusal itself: its "Failed to" wording is in the window
  // title, unlike the stop and start errors, which open with a sentence of their own.
  EXPECT_EQ(texts[1].rfind(kRefusal, 0), 0u) << texts[1];
  EXPECT_EQ(texts[2].rfind(std::string("Failed to start Brindle Collector.\r\n\r\n") + kRefusal, 0),
            0u)
      << texts[2];
  for (const std::string& text : texts) EXPECT_NE(text.find(advice), std::string::npos) << text;
  EXPECT_NE(texts[0].find("BRD_ERR_STOP_COLLECTOR"), std::string::npos);
  EXPECT_NE(texts[1].find("BRD_ERR_SWITCH_COLLECTOR_STARTUP_AUTO"), std::string::npos);
  EXPECT_TRUE(App().GetInterface<IManager>().IsRemote()) << "a refusal keeps the session";
}

// ---- Without a connection ----

class QuietConsoleTest : public brd_test::DataRootTest {
 protected:
  // With no server service registered and no API server started, the console comes up without a
  // connection. SpeedTestCommandTest builds on this state.
  void SetUp() override {
    DataRootTest::SetUp();
    WriteSettings(R"({"check_updates":false})");
    ASSERT_TRUE(App().InitInstance({}));
  }
  void TearDown() override {
    App().ExitInstance();
    DataRootTest::TearDown();
  }
};

TEST_F(QuietConsoleTest, ServerThatDoesNotStartNamesItsServiceProgram) {
  // /bin/false exits at once with a failure code, so the service can be registered but never stays
  // up.
  ASSERT_TRUE(brd_test::RegisterService(kServer, "/bin/false"));
  std::string text;
  brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
    if (auto* err = dynamic_cast<CErrMessageDlg*>(&dialog)) text = err->Message;
    return static_cast<int>(wxID_OK);
  });
  // The registration is deleted straight after the command, ahead of the first ASSERT. A failing
  // ASSERT leaves the test at once and would otherwise leave the service behind for later tests.
  RunCommand(kCmdStartServer);
  (void)platform::DeleteService(kServer);
  ASSERT_EQ(answers.ShownDialogs().size(), 1u);
  EXPECT_EQ(answers.ShownDialogs()[0].title, "Start Syslog Server");
  EXPECT_EQ(text.rfind("Failed to start Brindle Server.\r\n\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("\r\n\r\nService program:\r\n/bin/false"), std::string::npos) << text;
  EXPECT_NE(text.find("BRD_ERR_START_SERVER"), std::string::npos) << text;
}

TEST_F(QuietConsoleTest, SupportCommandOpensTheSupportWindow) {
  brd_test::DialogAnswerer answers;
  RunCommand(kCmdSupport);
  ASSERT_EQ(answers.ShownDialogs().size(), 1u);
  EXPECT_EQ(answers.ShownDialogs()[0].type, typeid(CSupportDlg).name());
}

// Every command of the main window has its window now.
TEST_F(QuietConsoleTest, CommandsOfTheMainWindowAreRegistered) {
  // Only the presence of a handler is checked; no command is run, so no window opens. EXPECT lets
  // the loop finish, and each missing id is printed.
  for (int id : {kCmdStartCollector, kCmdStopCollector, kCmdStartServer, kCmdCollectorStartupAuto,
                 kCmdCollectorStartupManual, kCmdSupport, kCmdStorageSpeedTest,
                 kCmdCollectorLogTab, kCmdServerLogTab, kCmdCollectorSettings, kCmdServerSettings,
                 kCmdNewViewTab, kCmdFirstViewPreset, kCmdLastViewPreset, kCmdAboutManager,
                 kCmdUpdates, kCmdCertificates, kCmdViewPresets, kCmdGenerateReportNow,
                 kCmdSecrets, kCmdStorageLocation, kCmdStorageSettings, kCmdReportsTab,
                 kCmdCustomNames, kCmdFilterLists, kCmdFieldDictionaries, kCmdFieldCollections,
                 kCmdFeatures, kCmdViewLayouts, kCmdParsers, kCmdReportTemplates})
    EXPECT_TRUE(App().Commands().Has(id)) << id;
}

// ---- The storage speed test ----

class SpeedTestCommandTest : public QuietConsoleTest {
 protected:
  // location_ has to exist before fs::canonical is called, because that function fails on a
  // missing path. The canonical form is needed as folder_ is compared with the path the dialog
  // writes to its log, and a symbolic link in the path would make the two differ.
  void SetUp() override {
    QuietConsoleTest::SetUp();
    location_ = brd_test::ProgramDataDir() / "speed";
    fs::create_directories(location_);
    folder_ = fs::canonical(location_) / "_speed_test_";
  }

  // Runs the speed-test command; `drive` gets its window once it is on screen.
  void RunSpeedTest(std::function<void(CStorageSpeedTestDlg&)> drive) {
    brd_test::DialogAnswerer answers([&](wxDialog& dialog) {
      auto* dlg = dynamic_cast<CStorageSpeedTestDlg*>(&dialog);
      if (dlg == nullptr) return static_cast<int>(wxID_CANCEL);
      // `drive` is captured by value because the callback runs after this handler has returned.
      brd_test::WhenShown(*dlg, [dlg, drive] { drive(*dlg); });
      return static_cast<int>(wxID_NONE);
    });
    RunCommand(kCmdStorageSpeedTest);
    // A single recorded dialog also means that the test run raised no error box or question of its
    // own; its problems are reported in the log text.
    ASSERT_EQ(answers.ShownDialogs().size(), 1u);
    EXPECT_EQ(answers.ShownDialogs()[0].title, "Test Storage Speed");
  }
  // Returns the log as it stands right after OnStart, before any result line can have been added
  // by the timer.
  std::string Start(CStorageSpeedTestDlg& dlg, int originators = 10, int length = 250) {
    dlg.SetLocation(location_.string());
    dlg.SetParameters(originators, length);
    dlg.OnStart();
    return dlg.LogText();
  }

  // location_ is what a user would enter. folder_ is the subfolder the speed test creates there
  // and deletes again, so its absence afterwards shows that the cleanup took place.
  fs::path location_;
  fs::path folder_;
};

TEST_F(SpeedTestCommandTest, RunsShowsProgressAndStopsWithTheFolderDeleted) {
  std::string started_log, final_log, screenshot;
  bool progressed = false, stopped = false;
  RunSpeedTest([&](CStorageSpeedTestDlg& dlg) {
    started_log = Start(dlg, 10, 250);
    brd_test::WhenDrawn(dlg, "storage_speed_test_dlg",
                        [&](const fs::path& file) { screenshot = file.string(); });
    // The timer's first progress line comes after 5 s.
    brd_test::WhenTrue(
        [&dlg] { return dlg.LogText().find("speed=") != std::string::npos; },
        [&dlg, &progressed, &stopped, &final_log](bool ok) {
          // The stop and the close below happen even if no progress line arrived in time, so a
          // failure ends the test instead of leaving the window open.
          progressed = ok;
          dlg.OnStop();
          // OnStop only asks the test to end; it keeps running until its queue has drained. The
          // final log is read after IsRunning turns false, as the "Stopped." and "Deleted test
          // files" lines are not there before that.
          brd_test::WhenTrue([&dlg] { return !dlg.IsRunning(); },
                             [&dlg, &stopped, &final_log](bool done) {
                               stopped = done;
                               final_log = dlg.LogText();
                               dlg.OnCancel();  // stopped: closes at once
                             },
                             60000);
        },
        30000);
  });
  EXPECT_EQ(started_log, "Writing to " + folder_.string() +
                             "\nOriginators: 10, average message length: 250\nWaiting for the "
                             "first results (about 5 seconds)...");
  EXPECT_TRUE(progressed) << final_log;
  ASSERT_TRUE(stopped) << final_log;
  EXPECT_NE(final_log.find("\tavg="), std::string::npos);
  EXPECT_NE(final_log.find("Stopping: waiting for the queue to drain..."), std::string::npos);
  const std::string tail = "Stopped.\nDeleted test files in " + folder_.string() + ".";
  // Without this check a log shorter than the tail would make the unsigned subtraction below wrap
  // round, and substr would throw instead of giving a readable failure.
  ASSERT_GE(final_log.size(), tail.size());
  EXPECT_EQ(final_log.substr(final_log.size() - tail.size()), tail) << final_log;
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_FALSE(screenshot.empty()) << "the window was never drawn";
}

TEST_F(SpeedTestCommandTest, CloseWhileRunningWaitsForTheDrainThenCloses) {
  bool was_running = false, close_disabled = false;
  std::string log;
  RunSpeedTest([&](CStorageSpeedTestDlg& dlg) {
    Start(dlg);
    // The worker may not exist yet, so it is tested for null first. Waiting for a total above zero
    // makes sure that Close meets a test that is really under way.
    brd_test::WhenTrue(
        [&dlg] { return dlg.Worker() != nullptr && dlg.Worker()->Total() > 0; },
        [&](bool) {
          dlg.OnCancel();
          // These values are read in the same callback, directly after OnCancel, while the drain
          // is still going on. Nothing closes the window after this, so RunSpeedTest returns only
          // if the dialog does so by itself.
          was_running = dlg.IsModal() && dlg.IsRunning();
          close_disabled = !dlg.FindWindow(wxID_CANCEL)->IsEnabled();
          log = dlg.LogText();
        },
        30000);
  });
  // The command returned: the window closed itself once the test had ended.
  EXPECT_TRUE(was_running) << "Close while running keeps the window";
  EXPECT_TRUE(close_disabled);
  EXPECT_NE(log.find("Stopping: waiting for the queue to drain..."), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(SpeedTestCommandTest, WindowEndedFromOutsideLeavesNoTestRunning) {
  // The pointer only proves that the window was driven. The dialog is gone by the time it is
  // checked, so it may be compared with null but not dereferenced.
  const CStorageSpeedTestDlg* seen = nullptr;
  bool running_at_end = false;
  RunSpeedTest([&](CStorageSpeedTestDlg& dlg) {
    Start(dlg);
    seen = &dlg;
    brd_test::WhenTrue(
        [&dlg] { return dlg.Worker() != nullptr && dlg.Worker()->Total() > 0; },
        [&](bool) {
          // Recorded before the dialogs are cancelled, so the missing folder at the end cannot be
          // explained by a test that had already finished.
          running_at_end = dlg.IsRunning();
          // As a lost session ends every open dialog.
          App().CancelDialogs();
        },
        30000);
  });
  EXPECT_TRUE(running_at_end);
  ASSERT_NE(seen, nullptr);
  // The command has stopped and joined the test before it returned.
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(SpeedTestCommandTest, EmptyLocationAndLeftoverFolder) {
  // The file is put into the very folder the speed test uses, before the window opens, to stand
  // for the remains of an earlier run.
  brd_test::WriteText(folder_ / "leftover.txt", "from an interrupted run");
  std::string empty_log;
  bool leftover_gone = false;
  RunSpeedTest([&](CStorageSpeedTestDlg& dlg) {
    // The rejected start and the valid one use the same window, which shows that an empty location
    // does not block a later start. The log is copied in between, so it holds the error line
    // alone.
    dlg.SetLocation("");
    dlg.OnStart();
    empty_log = dlg.LogText();
    EXPECT_FALSE(dlg.IsRunning());
    Start(dlg);
    brd_test::WhenTrue(
        [&dlg] { return dlg.Worker() != nullptr && dlg.Worker()->Total() > 0; },
        [&](bool) {
          // Both halves are needed: the old file must be gone while the folder exists, which shows
          // that the running test cleared it rather than that nothing was created.
          leftover_gone = !fs::exists(folder_ / "leftover.txt") && fs::exists(folder_);
          dlg.OnStart();  // ignored while running
          dlg.OnCancel();
        },
        30000);
  });
  EXPECT_EQ(empty_log, "ERROR: Location is empty.");
  EXPECT_TRUE(leftover_gone);
  EXPECT_FALSE(fs::exists(folder_));
}

// SIGTERM while a test runs ends the console as its close box does: the test stops and its
// files go before the window closes, and the window size is saved.
TEST_F(SpeedTestCommandTest, TerminationSignalStopsTheTestAndClosesTheConsole) {
  const fs::path stored = WindowSizesFolder() / CMainFrame::kWindowSizeKey;
  // An old size file is removed first, so that finding one at the end proves it was written during
  // this shutdown.
  fs::remove(stored);
  bool running = false;
  RunSpeedTest([&](CStorageSpeedTestDlg& dlg) {
    Start(dlg);
    brd_test::WhenTrue([&dlg] { return dlg.Worker() != nullptr && dlg.Worker()->Total() > 0; },
                       [&](bool) {
                         running = dlg.IsRunning();
                         ::raise(SIGTERM);
                       },
                       30000);
  });
  EXPECT_TRUE(running);
  EXPECT_FALSE(fs::exists(folder_)) << "the test's files were left behind";
  EXPECT_TRUE(App().ExitRequested());
  bool closed = false;
  // The dialog's modal loop has ended and the test runs no main loop, so the main window's closing
  // needs an event loop to be carried out. WhenTrue is set up before Run, and its callback ends
  // the loop whether or not the window went away, so a failure is reported rather than hanging.
  wxGUIEventLoop loop;
  brd_test::WhenTrue([] { return App().MainFrame() == nullptr; },
                     [&](bool ok) {
                       closed = ok;
                       loop.ScheduleExit();
                     });
  loop.Run();
  EXPECT_TRUE(closed) << "the main window did not close";
  EXPECT_TRUE(fs::exists(stored)) << "the window size was not saved";
}

}  // namespace
