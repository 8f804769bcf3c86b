// The test e-mail dialog under Xvfb: a test e-mail sent through a real SMTP server (the
// aiosmtpd sink) in local mode, opened through the console's dialog opener, and in remote mode,
// each showing SUCCESS and the SMTP dialogue one line per LF; an empty address that starts
// nothing; polls that fail (an injected server) ending only at the fifth failure in a row; the
// address offered again by the next dialog; and a screenshot.

#include "Manager/app/server/test_smtp_profile_dlg.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <boost/json.hpp>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "Manager/app/base/dialog_openers.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/frame/tarvik_manager.h"
#include "Manager/shell/server_impl.h"
#include "email/smtp_profile_json.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/scripted_test_jobs.h"
#include "tests/support/json_text.h"
#include "tests/support/smtp_account.h"
#include "tests/support/smtp_sink.h"
#include "tests/support/wx_input.h"
#include "tests/support/wx_resize.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::App;

using brd_test::SinkAccount;

console::Result<json::value> SmtpPollFailure() {
  return boost::system::errc::make_error_code(boost::system::errc::connection_refused);
}

std::string SmtpBoxText(wxTextCtrl* box) { return FromWx(box->GetValue()); }

class TestSmtpProfileDlgTest : public brd_test::ConsoleSessionTest {
 protected:
  void SetUp() override {
    ConsoleSessionTest::SetUp();
    CTestSmtpProfileDlg::SharedRecipient().clear();
  }

  // Types the address, sends and waits for the outcome inside the modal loop; the result
  // box's text, with a screenshot under `shot_name` when one is given.
  static void SendFromDialog(CTestSmtpProfileDlg& dlg, const std::string& recipient,
                             std::string& result, fs::path* shot = nullptr,
                             const std::string& shot_name = {}) {
    brd_test::WhenShown(dlg, [&dlg, recipient, &result, shot, shot_name] {
      dlg.RecipientBox()->ChangeValue(ToWx(recipient));
      dlg.OnSendEmail();
      EXPECT_TRUE(dlg.IsBusy() || !dlg.IsPolling());
      brd_test::WhenTrue(
          [&dlg] { return !dlg.IsBusy(); },
          [&dlg, &result, shot, shot_name](bool done) {
            EXPECT_TRUE(done) << "no outcome within 30 s";
            result = SmtpBoxText(dlg.ResultBox());
            EXPECT_TRUE(dlg.SendButton()->IsEnabled());
            if (shot == nullptr) return dlg.EndModal(wxID_CANCEL);
            brd_test::WhenDrawn(dlg, shot_name, [&dlg, shot](const fs::path& file) {
              *shot = file;
              dlg.EndModal(wxID_CANCEL);
            });
          },
          30000);
    });
  }

  static void ExpectSuccessWithTranscript(const std::string& result) {
    ASSERT_EQ(result.rfind("SUCCESS\n\n", 0), 0u) << result;
    EXPECT_EQ(result.find('\r'), std::string::npos) << result;
    // The SMTP dialogue, one reply or command a line.
    EXPECT_NE(result.find("\nS: 250 "), std::string::npos) << result;
    EXPECT_GE(std::count(result.begin(), result.end(), '\n'), 5) << result;
  }
};

TEST_F(TestSmtpProfileDlgTest, LocalModeThroughTheOpenerReachesTheSink) {
  if (const std::string why = brd_test::SmtpSinkMissingReason(); !why.empty()) GTEST_SKIP() << why;
  StartLocal();
  brd_test::SmtpSink sink({});
  ASSERT_TRUE(sink.Running());
  ASSERT_TRUE(App().Openers().test_email);

  std::string result;
  fs::path shot;
  int opened = 0;
  brd_test::DialogAnswerer answerer([&](wxDialog& shown) {
    if (auto* dlg = dynamic_cast<CTestSmtpProfileDlg*>(&shown)) {
      ++opened;
      EXPECT_EQ(FromWx(dlg->GetTitle()), "Test Email Account: relay");
      SendFromDialog(*dlg, "ops@example.com", result, &shot, "test_smtp_profile_dlg");
    }
    return static_cast<int>(wxID_NONE);
  });
  App().Openers().test_email(App().MainFrame(), json::value_from(SinkAccount(sink.Port())),
                             "ui-email-accounts");
  EXPECT_EQ(opened, 1);
  ExpectSuccessWithTranscript(result);
  ASSERT_TRUE(sink.WaitForMails(1));
  EXPECT_EQ(sink.Mails().at(0).rcpt_to, std::vector<std::string>{"ops@example.com"});
  ASSERT_FALSE(shot.empty());
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(shot)));

  // The next dialog of the process offers the same address.
  const SmtpProfile account = SinkAccount(sink.Port());
  CTestSmtpProfileDlg next(App().MainFrame(), account);
  EXPECT_EQ(SmtpBoxText(next.RecipientBox()), "ops@example.com");
}

TEST_F(TestSmtpProfileDlgTest, RemoteModeReachesTheSink) {
  if (const std::string why = brd_test::SmtpSinkMissingReason(); !why.empty()) GTEST_SKIP() << why;
  ConnectAs("admin");
  ASSERT_FALSE(HasFatalFailure());
  brd_test::SmtpSink sink({});
  ASSERT_TRUE(sink.Running());
  const SmtpProfile account = SinkAccount(sink.Port());
  CTestSmtpProfileDlg dlg(App().MainFrame(), account);
  std::string result;
  SendFromDialog(dlg, "remote@example.com", result);
  dlg.DoModal();
  ExpectSuccessWithTranscript(result);
  ASSERT_TRUE(sink.WaitForMails(1));
  EXPECT_EQ(sink.Mails().at(0).rcpt_to, std::vector<std::string>{"remote@example.com"});
}

TEST_F(TestSmtpProfileDlgTest, EmptyAddressStartsNothing) {
  StartLocal();
  brd_test::ScriptedTestJobServer server(App().Session());
  const SmtpProfile account = SinkAccount(25);
  CTestSmtpProfileDlg dlg(nullptr, account, server);
  EXPECT_EQ(SmtpBoxText(dlg.RecipientBox()), "");
  dlg.ResultBox()->ChangeValue("old text");
  dlg.OnSendEmail();
  EXPECT_TRUE(server.recipients.empty());
  EXPECT_FALSE(dlg.IsBusy());
  EXPECT_EQ(SmtpBoxText(dlg.ResultBox()),
            "Enter the destination email address and click '\xE2\x9E\xA4 Send Email'.");
}

TEST_F(TestSmtpProfileDlgTest, OnlyTheFifthFailedPollInARowEnds) {
  StartLocal();
  brd_test::ScriptedTestJobServer server(App().Session());
  for (int i = 0; i < 4; ++i) server.replies.push_back(SmtpPollFailure());
  server.replies.push_back(brd_test::J(R"({"status":"pending"})"));
  for (int i = 0; i < 5; ++i) server.replies.push_back(SmtpPollFailure());
  const SmtpProfile account = SinkAccount(25);
  CTestSmtpProfileDlg dlg(nullptr, account, server);
  dlg.RecipientBox()->ChangeValue("ops@example.com");
  dlg.OnSendEmail();
  ASSERT_EQ(server.recipients, std::vector<std::string>{"ops@example.com"});
  EXPECT_TRUE(dlg.IsBusy());
  EXPECT_FALSE(dlg.SendButton()->IsEnabled());
  EXPECT_FALSE(dlg.RecipientBox()->IsEnabled());
  EXPECT_EQ(SmtpBoxText(dlg.ResultBox()), "Sending test email...");
  // A second press while busy starts nothing.
  dlg.OnSendEmail();
  EXPECT_EQ(server.recipients.size(), 1u);

  for (int i = 0; i < 9; ++i) {
    dlg.OnPoll();
    EXPECT_TRUE(dlg.IsPolling()) << "poll " << i + 1;
  }
  dlg.OnPoll();
  EXPECT_FALSE(dlg.IsPolling());
  EXPECT_FALSE(dlg.IsBusy());
  EXPECT_TRUE(dlg.SendButton()->IsEnabled());
  EXPECT_EQ(SmtpBoxText(dlg.ResultBox()),
            "FAILED\n\n" + SmtpPollFailure().error().message());
  // No poll after the end.
  dlg.OnPoll();
  EXPECT_EQ(server.polls, 10);

  // A finished job of another kind shows its message.
  server.replies.push_back(brd_test::J(
      R"({"status":"done","kind":"error","message":"Test job not found or expired"})"));
  dlg.OnSendEmail();
  dlg.OnPoll();
  EXPECT_EQ(SmtpBoxText(dlg.ResultBox()), "FAILED\n\nTest job not found or expired");
  EXPECT_EQ(CTestSmtpProfileDlg::SharedRecipient(), "ops@example.com");
}

TEST_F(TestSmtpProfileDlgTest, LostSessionClosesTheDialogAndStopsPolling) {
  StartLocal();
  brd_test::ScriptedTestJobServer server(App().Session());
  for (int i = 0; i < 3; ++i) server.replies.push_back(brd_test::J(R"({"status":"pending"})"));
  const SmtpProfile account = SinkAccount(25);
  CTestSmtpProfileDlg dlg(nullptr, account, server);
  bool was_polling = false;
  brd_test::WhenShown(dlg, [&] {
    dlg.RecipientBox()->ChangeValue("lost@example.com");
    dlg.OnSendEmail();
    was_polling = dlg.IsPolling();
    // What the console does to its open dialogs when the remote session ends.
    CancelOpenDialogs();
  });
  EXPECT_EQ(dlg.DoModal(), wxID_CANCEL);
  EXPECT_TRUE(was_polling);
  EXPECT_FALSE(dlg.IsPolling());
  EXPECT_EQ(CTestSmtpProfileDlg::SharedRecipient(), "lost@example.com");
}

// Whether the box's text, laid out, starts on one line and ends on a later one within the
// box's width: the text wrapped where the box ends instead of running past it.
bool WrapsWithin(wxTextCtrl& box) {
  const wxPoint start = box.PositionToCoords(0);
  const wxPoint end = box.PositionToCoords(box.GetLastPosition());
  return start != wxDefaultPosition && end != wxDefaultPosition && end.y > start.y &&
         end.x <= box.GetClientSize().x;
}

// At the dialog's least size the instruction wraps within the result box; the outcome keeps
// each line of the SMTP dialogue whole (the box scrolls sideways).
TEST_F(TestSmtpProfileDlgTest, AtTheLeastSizeTheInstructionWrapsAndTheDialogueKeepsItsLines) {
  StartLocal();
  brd_test::ScriptedTestJobServer server(App().Session());
  const std::string long_line = "S: 250-relay.example.org offers " + std::string(60, 'x');
  server.replies.push_back(brd_test::J(
      R"({"status":"done","kind":"email","result":"","transcript":")" + long_line +
      R"(\nC: QUIT"})"));
  const SmtpProfile account = SinkAccount(25);
  CTestSmtpProfileDlg dlg(App().MainFrame(), account, server);
  bool instruction = false, outcome = false;
  std::string outcome_text;
  brd_test::WhenShown(dlg, [&] {
    brd_test::ResizeOnScreen(dlg, dlg.GetMinSize());
    wxTextCtrl& box = *dlg.ResultBox();
    instruction = brd_test::RunLoopUntil([&box] { return WrapsWithin(box); }, 5000);
    brd_test::DrawnScreenshot(dlg, "test_smtp_profile_least_size");
    dlg.RecipientBox()->ChangeValue("ops@example.com");
    brd_test::UserClick(*dlg.SendButton());
    EXPECT_TRUE(brd_test::RunLoopUntil(
        [&dlg, &long_line] {
          return !dlg.IsBusy() &&
                 SmtpBoxText(dlg.ResultBox()).find(long_line) != std::string::npos;
        },
        30000));
    outcome_text = SmtpBoxText(&box);
    if (outcome_text.find(long_line) == std::string::npos) return dlg.EndModal(wxID_CANCEL);
    const long line_end = static_cast<long>(outcome_text.find(long_line) + long_line.size());
    outcome = brd_test::RunLoopUntil(
        [&box, line_end] {
          const wxPoint end = box.PositionToCoords(line_end);
          return end != wxDefaultPosition && end.x > box.GetClientSize().x;
        },
        5000);
    dlg.EndModal(wxID_CANCEL);
  });
  dlg.DoModal();
  EXPECT_TRUE(instruction) << "the instruction runs past the box at the least size";
  EXPECT_NE(outcome_text.find(long_line), std::string::npos) << outcome_text;
  EXPECT_TRUE(outcome) << "a line of the SMTP dialogue was wrapped";
}

}  // namespace
