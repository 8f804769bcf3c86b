// The e-mail alert feature editor in a small window of its own under Xvfb: new alerts and
// their names, the 100-alert limit, consolidation switched on by the second alert and kept on,
// the clamps and the delay text, the loaded and written documents (a full "SE" document comes
// back as it went in apart from "fwd", compared by jq), another kind and the previous version's
// import, the order of the checks of a save, pasting and deleting the list, and a screenshot.

#include "Manager/app/server/feature_email_editor.h"

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/propgrid/propgrid.h>
#include <wx/sizer.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Manager/Settings/feature_editor_rules.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/expression_items.h"
#include "Manager/app/grid/filter_category.h"
#include "Manager/shell/feature_email_rules.h"
#include "features/feature_email_cfg_json.h"
#include "tests/Manager/app/console_session_fixture.h"
#include "tests/Manager/app/server/feature_editor_fixture.h"
#include "tests/support/json_text.h"
#include "tests/support/run_tool.h"
#include "tests/support/wx_dialogs.h"
#include "tests/support/wx_test.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::DisplayedText;
using brd_test::CheckedSaveError;

// The feature dialog's part that matters here: one e-mail alert editor filling the window.
class EmailEditorHostDlg final : public brd_test::FeatureEditorHostDlg<CFPGFwdEmail> {
 public:
  // The two default accounts matter to other tests: EmailFullDocument() names "night shift", and
  // an account outside this list would be shown as "<select account>" and stop a checked save.
  explicit EmailEditorHostDlg(std::vector<std::string> accounts = {"ops", "night shift"})
      : FeatureEditorHostDlg("Send Emails", wxSize(640, 600), wxSize(700, 760),
                             [accounts](CFPGFwdEmail& editor) {
                               // The list is copied into both lambdas, so the callback left in the
                               // editor doesn't depend on the constructor's argument still being
                               // alive.
                               editor.m_accountNames = [accounts] { return accounts; };
                             }) {}

  // Both accessors return references into the editor's own rows and dereference without a check,
  // so the exporter must have built those rows already.
  CPGIEmailAlerts& Alerts() const { return *Exp().AlertsItem(); }
  CPGIEmailConsolidation& Consolidation() const { return *Exp().ConsolidationItem(); }
};

// The fields go in the order name, filter, subject, body. The empty filter matches all messages,
// so alerts made here differ in name alone and can't fail a filter check.
std::vector<feature::EmailExporterCfg::Alert> EmailAlertsNamed(
    const std::vector<std::string>& names) {
  std::vector<feature::EmailExporterCfg::Alert> alerts;
  for (const auto& name : names) alerts.push_back({name, "", "s", "b"});
  return alerts;
}

// A document as the feature codec writes it, every exporter value set.
json::value EmailFullDocument() {
  // The values are picked to survive a load and a save unchanged: 15 lies within the delay's 0 to
  // 3600 seconds and 250 within the 2 to 10000 alerts per email. The second alert covers an empty
  // name, an empty filter and a body with a line break.
  sets::FeatureCommonValues values;
  values.name = "Disk alerts";
  values.description = "to the night shift";
  values.active = true;
  values.suspended = true;
  feature::EmailCfg record;
  record.cfg = sets::MakeFeatureCfg("SE", values);
  // These differ from the 5, 30 and 600 that the editor writes itself, so a test can tell whether
  // the loaded policy was replaced.
  record.fwd = {9, 99, 999};
  record.exp.emailer = "night shift";
  record.exp.to = "a@example.net, b@example.net";
  record.exp.consolidated_subject = "{N} alerts";
  record.exp.between_emails = 15;
  record.exp.alerts_per_email = 250;
  record.exp.alerts = {{"Disk", "{SEVERITY_NUM} <= 3", "disk {HOST}", "{RAW_MESSAGE}"},
                       {"", "", "any", "line 1\nline 2"}};
  return json::value_from(record);
}

// The document as `jq -S` prints it without "fwd".
std::string EmailJqSorted(const json::value& document) {
  // Sorting the keys makes the comparison blind to member order, while the order of array
  // elements, and so of the alerts, still counts.
  const brd_test::ToolResult result = brd_test::RunTool(
      {"jq", "-S", "del(.fwd)"}, std::chrono::seconds(30), json::serialize(document), true);
  // EXPECT is used because an ASSERT can't return from a function with a result. After a failed
  // run the output may be empty, which callers have to rule out before comparing two results.
  EXPECT_EQ(result.exit_code, 0) << result.out;
  return result.out;
}

using EmailEditorTest = brd_test::ConsoleSessionTest;

TEST_F(EmailEditorTest, AddEmailNamesNextNumberAndStopsAtHundred) {
  EmailEditorHostDlg dlg;
  CPGIEmailAlerts& alerts = dlg.Alerts();
  EXPECT_EQ(FromWx(alerts.GetLabel()), "Emails (0)");
  alerts.AddAlert();
  // ASSERT, since the next lines index the first alert and would have no row to read if none was
  // added.
  ASSERT_EQ(alerts.AlertCount(), 1u);
  EXPECT_EQ(FromWx(alerts.AlertItem(0)->GetLabel()), "Email 1");
  EXPECT_EQ(DisplayedText(alerts.AlertItem(0)), "Send for: ALL MESSAGES");
  EXPECT_FALSE(dlg.Consolidation().IsOn());

  // Six alerts whose highest number is 7: the next name is "Email 8". Counting the alerts instead,
  // 6 + 1, would give "Email 7", which is taken.
  alerts.SetAlerts(EmailAlertsNamed({"Email 1", "Email 7", "Alert", "Email 07", "Email 3a",
                                     "Email -2"}));
  alerts.AddAlert();
  EXPECT_EQ(FromWx(alerts.AlertItem(6)->GetLabel()), "Email 8");
  EXPECT_EQ(FromWx(alerts.GetLabel()), "Emails (7)");

  // A cleared name shows "<unnamed>", which never counts.
  ASSERT_TRUE(dlg.Type(alerts.AlertItem(6)->NameItem(), ""));
  EXPECT_EQ(FromWx(alerts.AlertItem(6)->GetLabel()), "<unnamed>");

  std::vector<std::string> names;
  for (int i = 1; i <= 100; ++i) names.push_back("Email " + std::to_string(i));
  alerts.SetAlerts(EmailAlertsNamed(names));
  // This is the 101st alert. Both the list and the count in its label have to stay at 100.
  alerts.AddAlert();
  EXPECT_EQ(alerts.AlertCount(), 100u);
  EXPECT_EQ(FromWx(alerts.GetLabel()), "Emails (100)");
}

TEST_F(EmailEditorTest, SecondAlertTurnsConsolidationOnAndItStaysOn) {
  EmailEditorHostDlg dlg;
  // The document gives a merged subject but no alerts per email. With one alert consolidation
  // stays off and has no child rows, yet the subject must be remembered for when it is switched
  // on.
  dlg.editor.Load(brd_test::J(R"({"kind":"SE","name":"n","exp":{"to":"x@example.net",
      "consolidated_subject":"merged","alerts":[{"name":"Email 1"}]}})"));
  CPGIEmailConsolidation& consolidation = dlg.Consolidation();
  EXPECT_FALSE(consolidation.IsOn());
  EXPECT_EQ(consolidation.GetChildCount(), 0u);
  // Going from one alert to two is what switches it on. The limit starts at 100, as the document
  // gave none, and the subject loaded earlier appears in its new row.
  dlg.Alerts().AddAlert();
  ASSERT_TRUE(consolidation.IsOn());
  ASSERT_NE(consolidation.MaxItem(), nullptr);
  EXPECT_EQ(consolidation.MaxItem()->GetNumber(), 100);
  EXPECT_EQ(DisplayedText(consolidation.SubjectItem()), "merged");
  EXPECT_EQ(DisplayedText(&consolidation), "ON: Merge multiple alerts into one email");

  std::string caption;
  std::string text;
  // Choice 0 means off. With two alerts it is answered by a warning and refused, so both child
  // rows, the limit and the subject, are still there afterwards.
  wxTEST_DIALOG(dlg.Choose(&consolidation, 0),
                brd_test::ExpectMessageBox(wxID_OK, &caption, &text));
  EXPECT_EQ(caption, "Configuration Warning");
  // Finding the text at position 0 is a prefix test, which leaves the rest of the wording free to
  // change.
  EXPECT_EQ(text.rfind("Consolidation should stay on", 0), 0u) << text;
  EXPECT_TRUE(consolidation.IsOn());
  EXPECT_EQ(consolidation.GetChildCount(), 2u);

  // With one alert it goes off; the subject is still written.
  dlg.Alerts().SetAlerts(EmailAlertsNamed({"Email 1"}));
  ASSERT_TRUE(dlg.Choose(&consolidation, 0));
  EXPECT_FALSE(consolidation.IsOn());
  // The grid removes rows inside its own change event once the event is over.
  EXPECT_TRUE(brd_test::RunLoopUntil([&] { return consolidation.GetChildCount() == 0; }));
  const json::value saved = dlg.editor.GetCfg(false);
  // Off has no key of its own: it is written as one alert per email.
  EXPECT_EQ(saved.at_pointer("/exp/alerts_per_email"), 1);
  EXPECT_EQ(saved.at_pointer("/exp/consolidated_subject"), "merged");
}

TEST_F(EmailEditorTest, LoadedConsolidationClampsAndDelayText) {
  // Here `exp` is the exporter part of the document, `on` the expected switch after the load, and
  // `written` the alerts per email a save then gives.
  struct Case {
    const char* exp;
    bool on;
    std::int64_t written;
  };
  // A loaded 0 or 1 means off and is written as 1, unless there are several alerts: three alerts
  // with 1 turn consolidation on at the default 100. A value above 1 turns it on by itself, so 7
  // is kept even with an empty list.
  const Case cases[] = {
      {R"({"alerts_per_email":0,"alerts":[{"name":"a"}]})", false, 1},
      {R"({"alerts_per_email":1,"alerts":[{"name":"a"}]})", false, 1},
      {R"({"alerts_per_email":1,"alerts":[{"name":"a"},{"name":"b"},{"name":"c"}]})", true, 100},
      {R"({"alerts_per_email":7,"alerts":[]})", true, 7},
  };
  for (const Case& c : cases) {
    // Each case gets a new editor, so that a switch left on by one case can't influence the next.
    EmailEditorHostDlg dlg;
    dlg.editor.Load(brd_test::J(std::string(R"({"kind":"SE","exp":)") + c.exp + "}"));
    EXPECT_EQ(dlg.Consolidation().IsOn(), c.on) << c.exp;
    EXPECT_EQ(dlg.editor.GetCfg(false).at_pointer("/exp/alerts_per_email"), c.written) << c.exp;
  }

  EmailEditorHostDlg dlg;
  // The 5 turns consolidation on although there are no alerts, which is what makes the limit row
  // exist for the lines below.
  dlg.editor.Load(brd_test::J(R"({"kind":"SE","exp":{"alerts_per_email":5,"between_emails":0}})"));
  CPGINumber* max = dlg.Consolidation().MaxItem();
  ASSERT_NE(max, nullptr);
  // The lower bound is 2 because 1 would be read as off on the next load. At the other end 20000
  // comes down to 10000.
  ASSERT_TRUE(dlg.Choose(max, 1));
  EXPECT_EQ(max->GetNumber(), 2);
  ASSERT_TRUE(dlg.Choose(max, 20000));
  EXPECT_EQ(max->GetNumber(), 10000);
  EXPECT_EQ(dlg.editor.GetCfg(false).at_pointer("/exp/alerts_per_email"), 10000);

  CPropertyGridItemSeconds* delay = dlg.Exp().DelayItem();
  EXPECT_EQ(DisplayedText(delay), "no delay");
  // The delay is clamped to 3600 seconds. The text has three forms: "no delay" for 0, the singular
  // for 1 and the plural otherwise.
  ASSERT_TRUE(dlg.Choose(delay, 5000));
  EXPECT_EQ(DisplayedText(delay), "3600 seconds");
  ASSERT_TRUE(dlg.Choose(delay, 1));
  EXPECT_EQ(DisplayedText(delay), "1 second");
  EXPECT_EQ(dlg.editor.GetCfg(false).at_pointer("/exp/between_emails"), 1);
}

TEST_F(EmailEditorTest, FullDocumentComesBackApartFromForwardingPolicy) {
  const json::value document = EmailFullDocument();
  EmailEditorHostDlg dlg;
  dlg.editor.Load(document);
  EXPECT_EQ(DisplayedText(dlg.Exp().AccountItem()), "night shift");
  EXPECT_EQ(DisplayedText(dlg.Alerts().AlertItem(1)), "Send for: ALL MESSAGES");
  EXPECT_EQ(FromWx(dlg.Alerts().AlertItem(1)->GetLabel()), "<unnamed>");
  EXPECT_EQ(DisplayedText(dlg.Exp().DelayItem()), "15 seconds");
  const json::value saved = dlg.editor.GetCfg(false);
  // The loaded 9, 99 and 999 are gone: a save writes the fixed policy instead, which is why the
  // comparison below leaves "fwd" out.
  EXPECT_EQ(saved.at("fwd"), brd_test::J(R"({"heartbeat":5,"retry_after":30,"pause_after":600})"));
  const std::string expected = EmailJqSorted(document);
  // Without this, two failed jq runs with empty output would compare as equal.
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(EmailJqSorted(saved), expected);
}

TEST_F(EmailEditorTest, OtherKindChangesNothingAndPreviousVersionOnlyOnYes) {
  EmailEditorHostDlg dlg;
  dlg.editor.Load(EmailFullDocument());
  const json::value before = dlg.editor.GetCfg(false);
  // The kind alone decides: neither the name nor the recipient of the foreign document gets in,
  // though both keys would fit this editor.
  dlg.editor.Load(brd_test::J(R"({"kind":"SH","name":"http","exp":{"to":"other"}})"));
  EXPECT_EQ(dlg.editor.GetCfg(false), before);

  // This layout has no "kind", keeps the recipient under "destination_email" and the alerts at the
  // top level, and holds the alerts per email as text. The import has to turn "3" into the number
  // 3.
  const json::value previous = brd_test::J(R"({"name":"From v6","active":false,
      "destination_email":{"to":"v6@example.net","alerts_per_email":"3"},
      "alerts":[{"name":"Old","subject":"S","body":"B"}]})");
  wxTEST_DIALOG(dlg.editor.Load(previous), brd_test::ExpectMessageBox(wxID_NO));
  EXPECT_EQ(dlg.editor.GetCfg(false), before);

  std::string caption;
  wxTEST_DIALOG(dlg.editor.Load(previous), brd_test::ExpectMessageBox(wxID_YES, &caption));
  EXPECT_EQ(caption, "Email Configuration");
  const json::value imported = dlg.editor.GetCfg(false);
  EXPECT_EQ(imported.at("name"), "From v6");
  EXPECT_EQ(imported.at_pointer("/exp/to"), "v6@example.net");
  EXPECT_EQ(imported.at_pointer("/exp/alerts_per_email"), 3);
  // What the previous version did not hold keeps the editor's value.
  EXPECT_EQ(imported.at_pointer("/exp/emailer"), "night shift");
  EXPECT_EQ(imported.at_pointer("/exp/between_emails"), 15);
  EXPECT_EQ(imported.at_pointer("/exp/alerts/0/name"), "Old");
  // The imported list replaces the old one: the full document held two alerts and one is left.
  EXPECT_EQ(imported.at_pointer("/exp/alerts").as_array().size(), 1u);
}

TEST_F(EmailEditorTest, ChecksComeInTheirOrder) {
  // No account at all: a warning, and the save goes on to the next check.
  {
    EmailEditorHostDlg dlg(std::vector<std::string>{});
    // The document has neither account nor recipient, so one save yields both results: the box for
    // the account, then the error for the recipient.
    dlg.editor.Load(brd_test::J(R"({"kind":"SE","name":"n","exp":{"alerts":[{"name":"a"}]}})"));
    EXPECT_EQ(DisplayedText(dlg.Exp().AccountItem()), "No email accounts");
    std::string text;
    CSetsError error;
    wxTEST_DIALOG(error = CheckedSaveError(dlg.editor),
                  brd_test::ExpectMessageBox(wxID_OK, nullptr, &text));
    EXPECT_EQ(text.rfind("No emails will be sent because no email account", 0), 0u) << text;
    EXPECT_EQ(error.message, "Please provide the email address of the target recipient.");
    // The error carries a key, not a row. Looking it up shows that the dialog would lead the user
    // to the right row.
    EXPECT_EQ(dlg.editor.ItemByKey(error.item), dlg.Exp().SendToItem());
  }
  EmailEditorHostDlg dlg;
  // Three things are wrong at once: an unknown account, no recipient and a broken filter. A save
  // reports the first one it meets, so mending them one by one reveals the order of the checks.
  dlg.editor.Load(brd_test::J(R"({"kind":"SE","name":"n","exp":{"emailer":"gone",
      "alerts":[{"name":"a","filter":"("}]}})"));
  EXPECT_EQ(DisplayedText(dlg.Exp().AccountItem()), "<select account>");
  CSetsError error = CheckedSaveError(dlg.editor);
  EXPECT_EQ(error.message, "Please choose an existing email account or create a new one.");
  EXPECT_EQ(dlg.editor.ItemByKey(error.item), dlg.Exp().AccountItem());

  // Index 0 is "ops", the first of the host's default accounts, which the last line of the test
  // finds in the saved document.
  ASSERT_TRUE(dlg.Choose(dlg.Exp().AccountItem(), 0));
  error = CheckedSaveError(dlg.editor);
  EXPECT_EQ(error.message, "Please provide the email address of the target recipient.");
  EXPECT_EQ(dlg.editor.ItemByKey(error.item), dlg.Exp().SendToItem());

  ASSERT_TRUE(dlg.Type(dlg.Exp().SendToItem(), "ops@example.net"));
  EXPECT_EQ(DisplayedText(dlg.Alerts().AlertItem(0)), "Send for: NO MESSAGES (invalid filter)");
  error = CheckedSaveError(dlg.editor);
  EXPECT_EQ(error.message, "Please enter a valid filter expression.");
  EXPECT_EQ(dlg.editor.ItemByKey(error.item), dlg.Alerts().AlertItem(0)->FilterItem());

  // Removing the alert removes its filter error as well. An empty list merely warns, and the empty
  // message afterwards means that the save went through.
  dlg.Alerts().SetAlerts({});
  std::string text;
  wxTEST_DIALOG(error = CheckedSaveError(dlg.editor),
                brd_test::ExpectMessageBox(wxID_OK, nullptr, &text));
  EXPECT_EQ(text, "No emails will be sent. Please add at least one email: Emails > Add Email.");
  EXPECT_EQ(error.message, "");
  EXPECT_EQ(dlg.editor.GetCfg(false).at_pointer("/exp/emailer"), "ops");
}

TEST_F(EmailEditorTest, PasteTakesOnlyAlertsAndDeleteAllAsks) {
  EmailEditorHostDlg dlg;
  dlg.Alerts().SetAlerts(EmailAlertsNamed({"Email 1"}));
  std::string text;
  // The number makes the whole list unusable: the object after it isn't taken either, and the
  // existing alert stays.
  wxTEST_DIALOG(dlg.Alerts().ApplyMenuResult(brd_test::J(R"([1,{"name":"x"}])")),
                brd_test::ExpectMessageBox(wxID_OK, nullptr, &text));
  EXPECT_EQ(text, "The pasted list holds no emails. The list of emails was not changed.");
  ASSERT_EQ(dlg.Alerts().AlertCount(), 1u);
  EXPECT_EQ(FromWx(dlg.Alerts().AlertItem(0)->GetLabel()), "Email 1");

  // An object or text is not a list: nothing changes, nothing is said.
  dlg.Alerts().ApplyMenuResult(brd_test::J(R"({"name":"x"})"));
  EXPECT_EQ(dlg.Alerts().AlertCount(), 1u);

  // Pasting replaces the list, so one alert becomes three and not four. Entries with just a name
  // are accepted, and having more than one alert switches consolidation on here too.
  dlg.Alerts().ApplyMenuResult(brd_test::J(
      R"([{"name":"P1","filter":"","subject":"s","body":"b"},{"name":"P2"},{"name":"P3"}])"));
  ASSERT_EQ(dlg.Alerts().AlertCount(), 3u);
  EXPECT_EQ(FromWx(dlg.Alerts().AlertItem(2)->GetLabel()), "P3");
  EXPECT_TRUE(dlg.Consolidation().IsOn());

  // The list is cleared once the question is answered with Yes.
  wxTEST_DIALOG(dlg.Alerts().RunMenuCommand(kListDeleteAll), brd_test::ExpectMessageBox(wxID_YES));
  EXPECT_EQ(dlg.Alerts().AlertCount(), 0u);
  EXPECT_EQ(FromWx(dlg.Alerts().GetLabel()), "Emails (0)");
}

TEST_F(EmailEditorTest, EmailEditorOnScreen) {
  EmailEditorHostDlg dlg;
  json::value document = EmailFullDocument();
  dlg.editor.Load(document);
  dlg.Show();
  const fs::path shot = brd_test::DrawnScreenshot(dlg, "feature_email_editor");
  // ASSERT, because an empty path means there is no picture to load for the blank check below.
  ASSERT_FALSE(shot.empty());
  EXPECT_FALSE(brd_test::IsBlank(brd_test::LoadPng(shot)));
}

}  // namespace
