// The parser issue report under Xvfb, opened as the message grid opens it (the console's
// opener): a blank originator is refused; without a web service Send is disabled and the dialog
// says so; Save writes the report; Send to a recording HTTPS peer (the test PKI's server
// certificate) posts exactly the bytes Save wrote, stays open after a 503 and ends after a 200;
// the e-mail of a successful send is offered at the next opening, in both connection modes.

#include "Manager/app/collector/parser_issue_dlg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <wx/button.h>
#include <wx/propgrid/propgrid.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "Manager/app/base/dialog_openers.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/shell/parser_list_rules.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/http_recorder.h"
#include "tests/support/test_pki.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::App;

const char kIssueBody[] = R"({"message":"<13>x","fields":{"HOST":"h"},"layout":{"name":"L"}})";

class ParserIssueDlgTest : public brd_test::ConsoleSessionTest {
 protected:
  void TearDown() override {
    if (peer_) ::unsetenv("SSL_CERT_FILE");
    ConsoleSessionTest::TearDown();
  }

  // A recording HTTPS peer named in manager.json with a key.
  void StartWebService() {
    const brd_test::TestPki& pki = brd_test::GetTestPki();
    ASSERT_TRUE(pki.Ok());
    ::setenv("SSL_CERT_FILE", pki.ca_cert.c_str(), 1);
    peer_ = std::make_unique<brd_test::HttpRecorder>(pki.server_cert, pki.server_key);
    ASSERT_NE(peer_->Port(), 0) << peer_->Output();
    json::object settings = brd_test::Manager().GetSettings();
    settings["web_service_host"] = "localhost:" + std::to_string(peer_->Port());
    settings["web_service_api_key"] = "K3yOfFortyLettersAndDigits0123456789abcd";
    ASSERT_TRUE(brd_test::Manager().SetSettings(settings));
  }

  // Opens the report through the console's opener; `drive` runs once it is on screen and must
  // end it. Every other dialog is answered OK and recorded.
  static std::vector<brd_test::DialogAnswerer::Shown> Open(
      std::function<void(CParserIssueDlg&)> drive) {
    int opened = 0;
    brd_test::DialogAnswerer answers([&opened, drive](wxDialog& shown) {
      if (auto* dlg = dynamic_cast<CParserIssueDlg*>(&shown)) {
        ++opened;
        brd_test::WhenShown(*dlg, [dlg, drive] { drive(*dlg); });
        return static_cast<int>(wxID_NONE);
      }
      return static_cast<int>(wxID_OK);
    });
    EXPECT_TRUE(static_cast<bool>(App().Openers().parser_issue));
    App().Openers().parser_issue(App().MainFrame(), json::parse(kIssueBody).as_object());
    EXPECT_EQ(opened, 1);
    // The other dialogs: the report itself is left out.
    std::vector<brd_test::DialogAnswerer::Shown> others;
    for (const auto& shown : answers.ShownDialogs())
      if (shown.type != typeid(CParserIssueDlg).name()) others.push_back(shown);
    return others;
  }

  // Sends with `answers` and a screenshot-free check of what happened.
  void SendAndRemember(const std::string& email_after) {
    ASSERT_NO_FATAL_FAILURE(StartWebService());
    peer_->SetReplyScript({brd_test::RecorderReply{.status = 204}});
    Open([](CParserIssueDlg& dlg) {
      dlg.SetAnswers({"Router", "", "me@x.example"});
      dlg.OnSend();
    });
    Open([email_after](CParserIssueDlg& dlg) {
      EXPECT_EQ(dlg.Answers().email, email_after);
      dlg.EndModal(wxID_CANCEL);
    });
  }

  std::unique_ptr<brd_test::HttpRecorder> peer_;
};

TEST_F(ParserIssueDlgTest, WithoutAWebServiceOnlySavingIsOfferedAndABlankOriginatorIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const fs::path file = brd_test::ProgramDataDir() / "report.json";
  fs::path shot;
  std::string saved_text;
  const auto shown = Open([&](CParserIssueDlg& dlg) {
    EXPECT_EQ(FromWx(dlg.GetTitle()), "Report Incorrect Parsing");
    EXPECT_FALSE(dlg.WebServiceConfigured());
    EXPECT_FALSE(dlg.SendButton()->IsEnabled());
    ASSERT_NE(dlg.NotConfiguredNote(), nullptr);
    EXPECT_TRUE(dlg.NotConfiguredNote()->IsShown());
    EXPECT_EQ(dlg.Grid()->GetSelection(), dlg.OriginatorItem());
    // The focus timer puts the originator's editor up, ready for typing.
    EXPECT_TRUE(brd_test::RunLoopUntil([&dlg] { return !dlg.FocusTimerRunning(); }, 20000));
    EXPECT_NE(dynamic_cast<wxTextCtrl*>(dlg.Grid()->GetEditorControl()), nullptr);
    // A description of blanks only counts as empty: the warning, no file dialog.
    dlg.SetAnswers({" \t ", "wrong date", ""});
    wxTEST_DIALOG(dlg.OnSave(), brd_test::ExpectMessageBox(wxID_OK));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(dlg.Grid()->GetSelection(), dlg.OriginatorItem());
    dlg.SetAnswers({" Router X ", "  ", " a@b.example "});
    saved_text = dlg.ReportText();
    wxTEST_DIALOG(dlg.OnSave(), brd_test::ExpectFileDialog(file.string(), wxID_OK));
    // Sending is off while nothing is configured, whatever calls it.
    dlg.OnSend();
    shot = brd_test::SaveScreenshot(dlg, "parser_issue_dlg");
    dlg.EndModal(wxID_CANCEL);
  });
  for (const auto& box : shown) ADD_FAILURE() << box.title << ": " << box.message;
  EXPECT_EQ(brd_test::ReadText(file), saved_text);
  EXPECT_EQ(saved_text, R"({"message":"<13>x","fields":{"HOST":"h"},"layout":{"name":"L"},)"
                        R"("originator":"Router X","email":"a@b.example"})");
  ASSERT_FALSE(shot.empty());
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(shot)));
  // Nothing was sent, so nothing is remembered.
  EXPECT_EQ(console::ParserIssueEmail(brd_test::Manager().GetPreference("parser-issue")), "");
}

TEST_F(ParserIssueDlgTest, SendPostsTheSavedBytesStaysAfterAFailureAndEndsAfterSuccess) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(StartWebService());
  peer_->SetReplyScript(
      {brd_test::RecorderReply{.status = 503}, brd_test::RecorderReply{.status = 200}});
  const fs::path file = brd_test::ProgramDataDir() / "parser-issue.json";
  int code_after_failure = -1;
  bool ended = false;
  std::string failure_text;
  const auto shown = Open([&](CParserIssueDlg& dlg) {
    EXPECT_TRUE(dlg.SendButton()->IsEnabled());
    EXPECT_EQ(dlg.NotConfiguredNote(), nullptr);
    dlg.SetAnswers({"Router X 1.2", "the date is cut", "ops@example.com"});
    ASSERT_TRUE(dlg.SaveTo(file));
    wxTEST_DIALOG(dlg.OnSend(), brd_test::ExpectMessageBox(wxID_OK, nullptr, &failure_text));
    code_after_failure = dlg.IsModal() ? 0 : 1;
    dlg.OnSend();  // the thanks box goes to the answerer
    ended = !dlg.IsModal();
    if (!ended) dlg.EndModal(wxID_CANCEL);
  });
  EXPECT_EQ(failure_text,
            "The request could not be sent. Save the request to a file and contact technical "
            "support with that file attached.");
  EXPECT_EQ(code_after_failure, 0);
  EXPECT_TRUE(ended);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Report Incorrect Parsing");
  EXPECT_EQ(shown[0].message, "The report was sent. Thank you.");

  const auto requests = peer_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string saved = brd_test::ReadText(file);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/submit-parser-issue");
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
    EXPECT_EQ(request.body, saved);
  }
  EXPECT_EQ(console::ParserIssueEmail(brd_test::Manager().GetPreference("parser-issue")),
            "ops@example.com");
}

TEST_F(ParserIssueDlgTest, TheSentAddressIsOfferedNextTimeAndAnEmptyOneKeepsIt) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(SendAndRemember("me@x.example"));
  // A later send without an address leaves the remembered one.
  peer_->SetReplyScript({brd_test::RecorderReply{.status = 200}});
  Open([](CParserIssueDlg& dlg) {
    dlg.SetAnswers({"Router", "", "  "});
    dlg.OnSend();
  });
  EXPECT_EQ(console::ParserIssueEmail(brd_test::Manager().GetPreference("parser-issue")),
            "me@x.example");
}

TEST_F(ParserIssueDlgTest, RemotelyTheAddressIsKeptByTheServer) {
  ASSERT_NO_FATAL_FAILURE(ConnectAs("admin"));
  ASSERT_TRUE(brd_test::Manager().IsRemote());
  ASSERT_NO_FATAL_FAILURE(SendAndRemember("me@x.example"));
}

TEST_F(ParserIssueDlgTest, ALostSessionCancelsTheReport) {
  ASSERT_NO_FATAL_FAILURE(Start());
  bool closed = false;
  const auto shown = Open([&closed](CParserIssueDlg& dlg) {
    CancelOpenDialogs();
    closed = brd_test::RunLoopUntil([&dlg] { return !dlg.IsModal(); }, brd_test::kUserStepLimitMs);
  });
  EXPECT_TRUE(closed);
  EXPECT_TRUE(shown.empty());
}

}  // namespace
