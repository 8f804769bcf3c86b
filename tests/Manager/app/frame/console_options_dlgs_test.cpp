// The console's options, update list and HTTP endpoint test under Xvfb:
//   - options through command 208: a flag held as a number shows Yes and is written as a JSON
//     boolean, unknown keys survive, a cleared format is stored as ""; a settings folder the
//     user may not write keeps the dialog open behind the error;
//   - updates through command 351 from a real update service over TLS (python's http.server
//     with the test PKI): two groups, the newer first, their statuses, the own version focused,
//     a group row passing the focus on; without a service the error once and the own row only;
//     a connected server of another version named in the details;
//   - the HTTP test, locally and remotely, against a recording HTTP peer: the status and body,
//     what the peer received, a closed port, the poll rule over scripted failures, the texts
//     offered again, a lost session ending it with no timer left;
//   - screenshots of the three dialogs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/button.h>
#include <wx/propgrid/propgrid.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/dialog_openers.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/updates_dlg.h"
#include "Manager/app/frame/manager_dlg.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/app/server/test_http_endpoint_dlg.h"
#include "Manager/common/date_formats.h"
#include "Manager/shell/http_test_texts.h"
#include "Manager/shell/manager_impl.h"
#include "features/http_endpoint_json.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/scripted_test_jobs.h"
#include "tests/Manager/app/update_service.h"
#include "tests/support/free_port.h"
#include "tests/support/http_recorder.h"
#include "tests/support/json_text.h"
#include "tests/support/run_tool.h"
#include "tests/support/stand_in_opener.h"
#include "tests/support/unprivileged.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::App;

class ConsoleOptionsDlgsTest : public brd_test::ConsoleSessionTest {
 protected:
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    console::LastHttpTestTexts() = {};
  }
  void TearDown() override {
    update_service_.reset();
    console::LastHttpTestTexts() = {};
    ConsoleSessionTest::TearDown();
  }

  // Runs `open`; the first dialog of class T is driven by `drive` once it is on screen (which
  // must end it), every other dialog is answered OK and recorded.
  template <class T>
  static std::vector<brd_test::DialogAnswerer::Shown> Drive(const std::function<void()>& open,
                                                           std::function<void(T&)> drive,
                                                           int* opened = nullptr) {
    brd_test::DialogAnswerer answers([drive, opened](wxDialog& shown) {
      if (auto* dlg = dynamic_cast<T*>(&shown)) {
        if (opened != nullptr) ++*opened;
        brd_test::WhenShown(*dlg, [dlg, drive] { drive(*dlg); });
        return static_cast<int>(wxID_NONE);
      }
      return static_cast<int>(wxID_OK);
    });
    open();
    return answers.ShownDialogs();
  }

  static std::string Jq(const std::string& filter) {
    const brd_test::ToolResult r =
        brd_test::RunTool({"jq", "-c", filter, ManagerSettingsFile().string()});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // The update service (update_service.h), started and named in manager.json.
  void StartUpdateService(brd_test::HttpRecorder*& service) {
    update_service_ = std::make_unique<brd_test::UpdateService>();
    ASSERT_NO_FATAL_FAILURE(update_service_->Start());
    service = &update_service_->Peer();
  }

  static HttpEndpoint Endpoint(const std::string& url) {
    HttpEndpoint endpoint;
    endpoint.name = "hook";
    endpoint.server = url;
    endpoint.request_type = "POST";
    endpoint.content_type = "text/plain";
    return endpoint;
  }

  // Through the settings' opener: sets the texts, sends, and waits for the outcome; the result
  // box's text, with a screenshot under `shot` when it is not empty.
  static std::string SendThroughOpener(const HttpEndpoint& endpoint,
                                       const console::HttpTestTexts& texts,
                                       const std::string& shot = {}) {
    std::string result;
    int opened = 0;
    Drive<CTestHttpEndpoint>(
        [&endpoint] {
          App().Openers().test_http_request(App().MainFrame(), json::value_from(endpoint),
                                            "ui-test-http-endpoint");
        },
        [&result, texts, shot](CTestHttpEndpoint& dlg) {
          dlg.SetTexts(texts);
          dlg.OnSend();
          brd_test::WhenTrue(
              [&dlg] { return !dlg.IsBusy(); },
              [&dlg, &result, shot](bool done) {
                EXPECT_TRUE(done) << "no outcome within 30 s";
                result = dlg.ResultText();
                EXPECT_TRUE(dlg.SendButton()->IsEnabled());
                if (shot.empty()) return dlg.EndModal(wxID_CANCEL);
                brd_test::WhenDrawn(dlg, shot, [&dlg](const fs::path& file) {
                  EXPECT_FALSE(file.empty());
                  dlg.EndModal(wxID_CANCEL);
                });
              },
              30000);
        },
        &opened);
    EXPECT_EQ(opened, 1);
    return result;
  }

  std::unique_ptr<brd_test::UpdateService> update_service_;
};

// ---- options ----

TEST_F(ConsoleOptionsDlgsTest, OptionsKeepUnknownKeysAndWriteFlagsAsBooleans) {
  Start();
  brd_test::WriteSettings(R"({"auto_connect_local":false,"check_updates":0,)"
                          R"("short_date_fmt":"yyyy/MM/dd","long_time_fmt":"HH:mm:ss",)"
                          R"("web_service_host":"updates.example","ui":{"x":[1,2]}})");
  std::string about, check_updates, shown_format, empty_format;
  fs::path shot;
  const auto shown = Drive<CManagerDlg>([] { App().Commands().Run(kCmdAboutManager); },
                                        [&](CManagerDlg& dlg) {
    about = FromWx(dlg.AboutBox()->GetLabel());
    check_updates = FromWx(dlg.Row("check_updates")->GetDisplayedString());
    shown_format = FromWx(dlg.Row("short_date_fmt")->GetDisplayedString());
    empty_format = FromWx(dlg.Row("long_date_fmt")->GetDisplayedString());
    shot = brd_test::SaveScreenshot(dlg, "manager_options_dlg");
    // The user clears one format and switches the warning off.
    dlg.Row("short_date_fmt")->SetValueFromString("");
    dlg.Row("warn_version_mismatch")->SetValueFromInt(1);  // the second entry: No
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    dlg.FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(ok);
  });
  EXPECT_TRUE(shown.empty() || shown.size() == 1);
  EXPECT_EQ(about, "Brindle Manager 7.0.2");
  EXPECT_EQ(check_updates, "Yes") << "only a JSON boolean counts";
  EXPECT_EQ(shown_format, "yyyy/MM/dd");
  EXPECT_EQ(empty_format, "System settings");
  EXPECT_FALSE(shot.empty());
  EXPECT_EQ(Jq("[.auto_connect_local,.check_updates,.warn_version_mismatch]"),
            "[false,true,false]");
  EXPECT_EQ(Jq("[.long_date_fmt,.short_date_fmt,.long_time_fmt,.short_time_fmt]"),
            R"(["","","HH:mm:ss",""])");
  EXPECT_EQ(Jq("[.web_service_host,.ui]"), R"(["updates.example",{"x":[1,2]}])");
}

TEST_F(ConsoleOptionsDlgsTest, AFailedWriteKeepsTheDialogOpen) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as an unprivileged user";
  Start();
  const fs::path file = ManagerSettingsFile();
  brd_test::WriteSettings(R"({"auto_connect_local":false,"check_updates":false})");
  brd_test::OpenFoldersToOthers(file);
  ::chmod(file.c_str(), 0644);
  ::chmod(file.parent_path().c_str(), 0755);  // others may read, not write
  // Only the settings are out of reach: the error box keeps its size as usual.
  const fs::path sizes = file.parent_path().parent_path() / "window-sizes";
  fs::create_directories(sizes);
  ::chmod(sizes.c_str(), 0777);
  bool written = true, open_after = false;
  std::vector<brd_test::DialogAnswerer::Shown> boxes;
  Drive<CManagerDlg>([] { App().Commands().Run(kCmdAboutManager); }, [&](CManagerDlg& dlg) {
    dlg.Row("check_updates")->SetValueFromInt(0);
    {
      brd_test::DialogAnswerer errors;
      brd_test::AsNobody nobody;
      written = dlg.OnOk();
      boxes = errors.ShownDialogs();
    }
    open_after = dlg.IsModal();
    dlg.EndModal(wxID_CANCEL);
  });
  EXPECT_FALSE(written);
  EXPECT_TRUE(open_after);
  ASSERT_EQ(boxes.size(), 1u) << boxes[1].title;
  EXPECT_EQ(boxes[0].title, "Unable to Save Manager Settings");
  EXPECT_EQ(Jq(".check_updates"), "false") << "nothing written";
}

// ---- updates ----

TEST_F(ConsoleOptionsDlgsTest, UpdatesListGroupsNewestFirst) {
  Start();
  brd_test::HttpRecorder* service = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartUpdateService(service));
  brd_test::StandInOpener opener;
  service->SetReply(200, R"({"minor":{"7.0.5":{"changelog":"Fixes.\nMore fixes."}},)"
                         R"("major":{"7.1":{"changelog":"New views."}}})");
  std::vector<std::string> groups, versions, statuses;
  std::string own_name, own_details, group_name, group_details;
  fs::path shot;
  const auto shown = Drive<CUpdatesDlg>([] { App().Commands().Run(kCmdUpdates); },
                                        [&](CUpdatesDlg& dlg) {
    for (const wxString& caption : dlg.GroupCaptions()) groups.push_back(FromWx(caption));
    for (const auto& record : dlg.Records()) {
      versions.push_back(FromWx(record->Version().Text()));
      statuses.push_back(FromWx(record->Status()));
    }
    own_name = dlg.NameText();
    own_details = dlg.DetailsText();
    shot = brd_test::SaveScreenshot(dlg, "updates_dlg");
    // A click on the newer group's row lands on its version.
    dlg.FocusGroup(0);
    group_name = dlg.NameText();
    group_details = dlg.DetailsText();
    wxCommandEvent click(wxEVT_BUTTON, CUpdatesDlg::kIdDownload);
    dlg.DownloadButton()->GetEventHandler()->ProcessEvent(click);
    dlg.EndModal(wxID_CANCEL);
  });
  ASSERT_EQ(shown.size(), 1u) << "no box: " << shown.back().title;
  EXPECT_EQ(groups, (std::vector<std::string>{"Brindle 7.1", "Brindle 7.0"}));
  EXPECT_EQ(versions, (std::vector<std::string>{"7.1.X", "7.0.5", "7.0.2"}));
  EXPECT_EQ(statuses, (std::vector<std::string>{"Available (Free Upgrade)",
                                                "Available (Free Update)", "Installed"}));
  EXPECT_EQ(own_name, "Brindle 7.0.2");
  EXPECT_EQ(own_details, "Currently installed version (Manager).") << "no server connected";
  EXPECT_EQ(group_name, "Brindle 7.1.X");
  EXPECT_EQ(group_details, "New views.");
  EXPECT_FALSE(shot.empty());
  const auto requests = service->Requests();
  ASSERT_EQ(requests.size(), 1u) << "asked once";
  EXPECT_EQ(requests[0].target, "/v1/upd?p=tarvik&v=7.0.2&detailed");
  // "Download Page" hands the service's download link to the desktop.
  const std::vector<std::string> run = opener.Run(0);
  ASSERT_EQ(run.size(), 2u);
  EXPECT_NE(run[1].find("t=downloads"), std::string::npos) << run[1];
}

TEST_F(ConsoleOptionsDlgsTest, WithoutAServiceTheErrorShowsOnceAndTheOwnVersionStays) {
  // A connected server of another version (a scripted one) is named in the details.
  brd_test::HttpRecorder peer;
  ASSERT_NE(peer.Port(), 0) << peer.Output();
  std::vector<brd_test::RecorderReply> attach = brd_test::AttachReplies();
  attach[1].body = R"({"version":"7.1.4","timezone":"UTC"})";
  peer.SetReplyScript(attach);
  peer.SetReply(200, "{}");
  Start();
  ConnProps props;
  props.server = "127.0.0.1";
  props.port = peer.Port();
  props.username = "admin";
  props.password = "admin-pw";
  ASSERT_NO_FATAL_FAILURE(ConnectWith(props));
  ASSERT_EQ(brd_test::Manager().GetServerVersion(), "7.1.4");

  std::vector<std::string> versions;
  std::string details;
  const auto shown = Drive<CUpdatesDlg>([] { App().Commands().Run(kCmdUpdates); },
                                        [&](CUpdatesDlg& dlg) {
    for (const auto& record : dlg.Records()) versions.push_back(FromWx(record->Version().Text()));
    details = dlg.DetailsText();
    dlg.EndModal(wxID_CANCEL);
  });
  // The error, then the list.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "Failed to check for updates.");
  EXPECT_EQ(versions, std::vector<std::string>{"7.0.2"});
  EXPECT_EQ(details,
            "Currently installed version (Manager).\n"
            "The Brindle server is running a different version: 7.1.4.");
}

// ---- the HTTP endpoint test ----

TEST_F(ConsoleOptionsDlgsTest, HttpTestLocallyAndRemotelyReachesThePeer) {
  brd_test::HttpRecorder peer;
  ASSERT_NE(peer.Port(), 0) << peer.Output();
  peer.SetReply(200, "pong");
  const HttpEndpoint endpoint = Endpoint(peer.Url());
  for (const bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "remote" : "local");
    if (remote) {
      ConnectAs("admin");
    } else {
      StartLocal();
    }
    ASSERT_FALSE(HasFatalFailure());
    const std::string body = remote ? "line 1\r\nline 2" : "hello";
    const std::string result = SendThroughOpener(endpoint, {"/api/send-message", body},
                                                 remote ? "" : "test_http_endpoint_dlg");
    ASSERT_EQ(result.rfind("Status code: 200\n\npong", 0), 0u) << result;
    // The transcript follows, one line per line feed.
    EXPECT_NE(result.find("\n\n", 22), std::string::npos) << result;
    EXPECT_EQ(result.find('\r'), std::string::npos) << result;
    const auto requests = peer.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, "POST");
    EXPECT_EQ(requests.back().target, "/api/send-message");
    EXPECT_EQ(requests.back().body, body);
    EXPECT_EQ(requests.back().Header("Content-Type").value_or(""), "text/plain");
    // The texts are offered again by the next dialog.
    EXPECT_EQ(console::LastHttpTestTexts().resource, "/api/send-message");
    EXPECT_EQ(console::LastHttpTestTexts().body, body);
  }
}

TEST_F(ConsoleOptionsDlgsTest, HttpTestOfAClosedPortShowsTheError) {
  StartLocal();
  ASSERT_FALSE(HasFatalFailure());
  const std::uint16_t closed = brd_test::FreeTcpPort();
  const std::string result = SendThroughOpener(
      Endpoint("http://127.0.0.1:" + std::to_string(closed)), {"/", ""});
  EXPECT_EQ(result.rfind("An error occurred: ", 0), 0u) << result;
}

TEST_F(ConsoleOptionsDlgsTest, FivePollFailuresInARowEndPolling) {
  Start();
  {
    SCOPED_TRACE("four failures, then the result");
    brd_test::ScriptedTestJobServer server(App().Session());
    for (int i = 0; i < 4; ++i) server.replies.push_back(brd_test::PollFailure());
    server.replies.push_back(brd_test::J(R"({"status":"pending"})"));
    for (int i = 0; i < 4; ++i) server.replies.push_back(brd_test::PollFailure());
    server.replies.push_back(brd_test::J(
        R"({"status":"done","kind":"http","result":{"code":204,"body":""},"transcript":"a\nb"})"));
    CTestHttpEndpoint dlg(App().MainFrame(), Endpoint("http://h.example"), server);
    dlg.OnSend();
    ASSERT_TRUE(dlg.IsPolling());
    EXPECT_EQ(dlg.ResultText(), "Sending test request...");
    EXPECT_FALSE(dlg.SendButton()->IsEnabled());
    dlg.OnSend();  // busy: nothing new starts
    EXPECT_EQ(server.requests.size(), 1u);
    for (int i = 0; i < 9; ++i) dlg.OnPoll();
    EXPECT_TRUE(dlg.IsPolling()) << "eight failures, never five in a row";
    dlg.OnPoll();
    EXPECT_FALSE(dlg.IsPolling());
    EXPECT_EQ(dlg.ResultText(), "Status code: 204\n\n\n\na\nb");
    EXPECT_TRUE(dlg.SendButton()->IsEnabled());
    EXPECT_EQ(server.polls, 10);
  }
  {
    SCOPED_TRACE("five failures");
    brd_test::ScriptedTestJobServer server(App().Session());
    for (int i = 0; i < 5; ++i) server.replies.push_back(brd_test::PollFailure());
    CTestHttpEndpoint dlg(App().MainFrame(), Endpoint("http://h.example"), server);
    dlg.OnSend();
    for (int i = 0; i < 4; ++i) dlg.OnPoll();
    EXPECT_TRUE(dlg.IsPolling());
    dlg.OnPoll();
    EXPECT_FALSE(dlg.IsPolling());
    EXPECT_EQ(dlg.ResultText(), "An error occurred: (111) " +
                                    brd_test::PollFailure().error().message());
    dlg.OnPoll();
    EXPECT_EQ(server.polls, 5) << "no poll after the end";
  }
  {
    SCOPED_TRACE("a start that fails");
    brd_test::ScriptedTestJobServer server(App().Session());
    server.start_error = boost::system::errc::make_error_code(boost::system::errc::permission_denied);
    CTestHttpEndpoint dlg(App().MainFrame(), Endpoint("http://h.example"), server);
    dlg.OnSend();
    EXPECT_FALSE(dlg.IsBusy());
    EXPECT_FALSE(dlg.IsPolling());
    EXPECT_EQ(dlg.ResultText(), "An error occurred: (13) Permission denied");
  }
}

TEST_F(ConsoleOptionsDlgsTest, TextsComeBackAndALostSessionEndsPolling) {
  Start();
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  brd_test::ScriptedTestJobServer server(App().Session());
  std::string path, body;
  bool registered = false, open_after = true;
  {
    CTestHttpEndpoint first(App().MainFrame(), Endpoint("http://h.example"), server);
    EXPECT_EQ(first.Texts().resource, "/") << "an empty path opens as /";
    Drive<CTestHttpEndpoint>([&first] { first.DoModal(); }, [](CTestHttpEndpoint& dlg) {
      dlg.SetTexts({"/status", "{\"a\":1}"});
      dlg.EndModal(wxID_CANCEL);
    });
  }
  CTestHttpEndpoint second(App().MainFrame(), Endpoint("http://h.example"), server);
  path = second.Texts().resource;
  body = second.Texts().body;
  EXPECT_EQ(path, "/status");
  EXPECT_EQ(body, "{\"a\":1}");
  // A job is being polled when the session goes: the dialog ends, no timer stays behind.
  for (int i = 0; i < 100; ++i) server.replies.push_back(brd_test::J(R"({"status":"pending"})"));
  Drive<CTestHttpEndpoint>([&second] { second.DoModal(); }, [&](CTestHttpEndpoint& dlg) {
    dlg.OnSend();
    registered = IsOpenDialog(dlg) && dlg.IsPolling();
    brd_test::GtestModalHook no_box;
    CancelOpenDialogs();
    open_after = dlg.IsModal();
  });
  EXPECT_TRUE(registered);
  EXPECT_FALSE(open_after);
  EXPECT_FALSE(second.IsPolling());
  EXPECT_TRUE(second.TimersStopped());
}

}  // namespace
