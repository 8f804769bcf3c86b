// The e-mail alert editor's and test e-mail dialog's rules without a display: the "Email N"
// numbering, the consolidation switch, the clamps and delay text, the alert summary, the
// documents read, written and imported, a pasted list, and what a test job's poll shows.

#include "Manager/shell/feature_email_rules.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "tests/support/json_text.h"

namespace {

namespace json = boost::json;

// Pins down the rules behind the e-mail alert editor and the test e-mail dialog by calling plain
// console functions with tables of inputs. The numbering, consolidation and clamp tests work on
// simple values, while the document tests go through JSON: a document is read into its cfg, fwd
// and exp parts, and only cfg and exp are handed back for writing or importing. The polling tests
// cover both ends of a wait, the reply that finishes it and the run of failures that gives up.
TEST(EmailAlertNumbering, NextNumberCountsOnlyPlainPositiveNumbers) {
  struct Case {
    std::vector<std::string> captions;
    std::int32_t next;
  };
  // The next number is one above the highest, so 1 and 7 give 8 and the gap is not filled. A
  // leading zero, a sign, a trailing letter, a second space or a small "e" makes a caption not
  // count. At 2147483647 the result stays there, since adding one would overflow.
  const Case cases[] = {
      {{}, 1},
      {{"Email 1", "Email 7", "Alert"}, 8},
      {{"Email 07"}, 1},
      {{"Email 3a"}, 1},
      {{"Email -2"}, 1},
      {{"Email +2"}, 1},
      {{"Email  2"}, 1},
      {{"Email 2", "Email -5"}, 3},
      {{"<unnamed>", "Email"}, 1},
      {{"Email 5", "Email 3"}, 6},
      {{"email 4"}, 1},
      {{"Email 2147483647"}, 2147483647},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& caption : c.captions) joined += "[" + caption + "]";
    EXPECT_EQ(console::NextEmailAlertNumber(c.captions), c.next) << joined;
  }
  // A new alert takes its number from the same rule and starts with an empty filter, which the
  // summary shows as sending all messages.
  const auto alert = console::NewEmailAlert({"Email 1", "Email 7", "Alert"});
  EXPECT_EQ(alert.name, "Email 8");
  EXPECT_EQ(alert.filter, "");
  EXPECT_EQ(alert.subject, "{MESSAGE|80}");
  EXPECT_EQ(alert.body, "{RAW_MESSAGE}");
}

TEST(EmailConsolidation, SwitchTable) {
  struct Case {
    const char* name;
    console::EmailConsolidation current;
    bool has_children, want, loading;
    std::size_t alerts;
    // The flags add and remove say whether the child items must be created or deleted to fit the
    // new state.
    bool on, refused, add, remove;
    std::int32_t per_email;
  };
  // Switching on replaces a maximum of 1 by 100 but keeps 7. Switching off with two alerts is
  // refused and leaves the state on with 50, whereas during loading the same wish is granted even
  // with three. Children are added only when there are none yet, and removed only when there are
  // some; off is always stored as 1 in this table.
  const Case cases[] = {
      {"second alert turns it on with 100", {false, 1}, false, true, false, 2, true, false, true,
       false, 100},
      {"on keeps a maximum above 1", {false, 7}, false, true, false, 2, true, false, true, false,
       7},
      {"already on: only the value", {true, 50}, true, true, false, 3, true, false, false, false,
       50},
      {"off with two alerts refused", {true, 50}, true, false, false, 2, true, true, false, false,
       50},
      {"off with one alert", {true, 50}, true, false, false, 1, false, false, false, true, 1},
      {"off with no alerts", {true, 50}, true, false, false, 0, false, false, false, true, 1},
      {"loading off is never refused", {true, 50}, true, false, true, 3, false, false, false,
       true, 1},
      {"loading 0 stays off as 1", {false, 0}, false, false, true, 1, false, false, false, false,
       1},
  };
  for (const Case& c : cases) {
    const console::ConsolidationStep step = console::SwitchConsolidation(
        c.current, c.has_children, c.want, c.loading, c.alerts);
    EXPECT_EQ(step.state.on, c.on) << c.name;
    EXPECT_EQ(step.refused, c.refused) << c.name;
    EXPECT_EQ(step.add_children, c.add) << c.name;
    EXPECT_EQ(step.remove_children, c.remove) << c.name;
    EXPECT_EQ(step.state.alerts_per_email, c.per_email) << c.name;
  }
}

TEST(EmailConsolidation, LoadedStateTable) {
  struct Case {
    std::int32_t stored;
    std::size_t alerts;
    bool on;
    std::int32_t written;
  };
  // Either a stored value above 1 or more than one alert turns consolidation on: 5 with one alert
  // stays 5, and 1 with three alerts becomes 100. Otherwise it is off and written as 1, also for 0
  // and -4. Too large a value is cut, so 20000 becomes 10000.
  const Case cases[] = {
      {0, 1, false, 1},    {1, 1, false, 1},      {-4, 0, false, 1}, {1, 3, true, 100},
      {0, 2, true, 100},   {5, 1, true, 5},       {5, 3, true, 5},   {20000, 2, true, 10000},
  };
  for (const Case& c : cases) {
    const console::EmailConsolidation state = console::LoadedConsolidation(c.stored, c.alerts);
    EXPECT_EQ(state.on, c.on) << c.stored << " with " << c.alerts;
    EXPECT_EQ(state.alerts_per_email, c.written) << c.stored << " with " << c.alerts;
  }
}

TEST(EmailConsolidation, ClampsAndDelayText) {
  // Merged e-mails are held between 2 and 10000, because 1 would mean no merging; the delay is
  // held between 0 and 3600 seconds.
  EXPECT_EQ(console::ClampMergedEmails(1), 2);
  EXPECT_EQ(console::ClampMergedEmails(20000), 10000);
  EXPECT_EQ(console::ClampMergedEmails(100), 100);
  EXPECT_EQ(console::ClampEmailDelay(5000), 3600);
  EXPECT_EQ(console::ClampEmailDelay(-1), 0);
  EXPECT_EQ(console::ClampEmailDelay(15), 15);
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  for (const Case& c : {Case{0, "no delay"}, Case{1, "1 second"}, Case{2, "2 seconds"},
                        Case{3600, "3600 seconds"}})
    EXPECT_EQ(console::EmailDelayText(c.seconds), c.text);
}

TEST(EmailAlertSummary, CaptionAndValue) {
  EXPECT_EQ(console::EmailAlertCaption(""), "<unnamed>");
  EXPECT_EQ(console::EmailAlertCaption("Disk full"), "Disk full");
  EXPECT_EQ(console::EmailAlertValueText(""), "Send for: ALL MESSAGES");
  EXPECT_EQ(console::EmailAlertValueText("{SEVERITY_NUM} <= 3"), "Send for: {SEVERITY_NUM} <= 3");
  // An invalid filter means the opposite of an empty one: nothing is sent instead of everything,
  // and the text has to say so.
  EXPECT_EQ(console::EmailAlertValueText("("),
            "Send for: NO MESSAGES (invalid filter)");
}

TEST(EmailDocuments, WrittenDocumentAlwaysHasDefaultForwardingPolicy) {
  const json::value document = brd_test::J(R"({"version":"7","kind":"SE","name":"alerts",
      "active":true,"fwd":{"heartbeat":9,"retry_after":9,"pause_after":9},
      "exp":{"emailer":"ops","to":"a@example.net","alerts_per_email":3,"between_emails":15,
      "consolidated_subject":"{N} alerts","alerts":[{"name":"Email 1","filter":"",
      "subject":"s","body":"b"}]}})");
  // Reading keeps the forwarding values of the document, here 9, so the defaults found below must
  // come from the writing step.
  const feature::EmailCfg read = console::ReadEmailDocument(document);
  EXPECT_EQ(read.fwd.heartbeat, 9);
  EXPECT_EQ(read.exp.alerts_per_email, 3);
  ASSERT_EQ(read.exp.alerts.size(), 1u);
  // Only cfg and exp are passed on. The forwarding part read above is therefore left behind, and
  // 9, 9 and 9 turn into 5, 30 and 600.
  const json::value written = console::WriteEmailDocument(read.cfg, read.exp);
  EXPECT_EQ(written.at_pointer("/fwd"),
            brd_test::J(R"({"heartbeat":5,"retry_after":30,"pause_after":600})"));
  EXPECT_EQ(written.at_pointer("/exp/to"), "a@example.net");
  EXPECT_EQ(written.at_pointer("/exp/alerts/0/subject"), "s");

  // "fwd" and "exp" of another type leave their defaults.
  const feature::EmailCfg defaults =
      console::ReadEmailDocument(brd_test::J(R"({"kind":"SE","fwd":[],"exp":"x"})"));
  EXPECT_EQ(defaults.exp, feature::EmailExporterCfg{});
  EXPECT_EQ(defaults.fwd, feature::ForwarderCfg{});
}

TEST(EmailDocuments, PreviousVersionImportKeepsWhatItDoesNotMap) {
  feature::EmailExporterCfg current;
  current.emailer = "kept account";
  current.to = "old@example.net";
  current.between_emails = 7;
  feature::Cfg cfg;
  cfg.name = "old name";
  cfg.kind = "SE";
  // This document has no account and no between_emails, so the import must keep those from the
  // current one. Its alerts_per_email is a string on purpose.
  const json::value previous = brd_test::J(R"({"name":"From v6","active":true,
      "destination_email":{"to":"new@example.net","alerts_per_email":"4"},
      "alerts":[{"name":"A","subject":"S","body":"B"}]})");
  // The current settings are written to a document first, which then serves as the base that the
  // older values are laid over.
  const feature::EmailCfg imported =
      console::ImportPreviousEmail(console::WriteEmailDocument(cfg, current), previous);
  EXPECT_EQ(imported.cfg.name, "From v6");
  EXPECT_EQ(imported.exp.to, "new@example.net");
  // The string "4" has been converted to the number 4.
  EXPECT_EQ(imported.exp.alerts_per_email, 4);
  EXPECT_EQ(imported.exp.emailer, "kept account");
  EXPECT_EQ(imported.exp.between_emails, 7);
  ASSERT_EQ(imported.exp.alerts.size(), 1u);
  EXPECT_EQ(imported.exp.alerts[0].name, "A");
}

TEST(EmailPastedList, OnlyArraysOfAlertObjectsAreTaken) {
  // The second object has only a name, and its missing texts become empty strings instead of
  // causing a refusal.
  const auto alerts = console::EmailAlertsFromJson(
      brd_test::J(R"([{"name":"A","filter":"","subject":"s","body":"b"},{"name":"B"}])"));
  ASSERT_TRUE(alerts.has_value());
  ASSERT_EQ(alerts->size(), 2u);
  EXPECT_EQ((*alerts)[1].name, "B");
  EXPECT_EQ((*alerts)[1].body, "");
  EXPECT_EQ(console::EmailAlertsToJson(*alerts).at(0).at("subject"), "s");
  // An empty array is a valid list of no alerts, which differs from the empty optional given for
  // unusable input.
  EXPECT_TRUE(console::EmailAlertsFromJson(brd_test::J("[]")).has_value());
  // One bad element refuses the whole list, as with the null after a good alert, so nothing is
  // taken over in part. A single alert outside an array is refused too.
  for (const char* text : {R"([1,2])", R"(["a"])", R"([{"name":5}])", R"([{"name":"A"},null])",
                           R"({"name":"A"})", R"("text")"})
    EXPECT_FALSE(console::EmailAlertsFromJson(brd_test::J(text)).has_value()) << text;
}

TEST(TestEmailPoll, ResultTextTable) {
  struct Case {
    const char* result;
    bool finished;
    const char* text;
  };
  // In this table only "pending" keeps the polling going; a reply with no status, even an empty
  // array, ends it as failed. For an e-mail reply an empty or absent result means success, and so
  // does one that is not a string, such as 5. A non-empty result is the reason, shown before the
  // transcript, whose CR LF line ends become plain line feeds.
  const Case cases[] = {
      {R"({"status":"pending"})", false, ""},
      {R"({"status":"done","kind":"email","result":"","transcript":""})", true, "SUCCESS\n\n"},
      {R"({"status":"done","kind":"email","transcript":"220 hi\r\n250 ok\n221 bye"})", true,
       "SUCCESS\n\n220 hi\n250 ok\n221 bye"},
      {R"({"status":"done","kind":"email","result":"refused","transcript":"550 no"})", true,
       "FAILED\n\nrefused\n\n550 no"},
      {R"({"status":"done","kind":"error","message":"Test job not found or expired"})", true,
       "FAILED\n\nTest job not found or expired"},
      {R"({"status":"done","kind":"email","result":5})", true, "SUCCESS\n\n"},
      {R"({"kind":"http"})", true, "FAILED\n\n"},
      {R"([])", true, "FAILED\n\n"},
  };
  for (const Case& c : cases) {
    const console::TestEmailPollOutcome outcome =
        console::ReadTestEmailResult(brd_test::J(c.result));
    EXPECT_EQ(outcome.finished, c.finished) << c.result;
    EXPECT_EQ(outcome.text, c.text) << c.result;
  }
}

TEST(TestEmailPoll, FifthFailureInARowEnds) {
  console::TestEmailPollCount count;
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(count.Failed());
  // An answer sets the count back to zero. Without that, the first failure of the next loop would
  // already be the fifth and end the polling.
  count.Answered();  // a "pending" reply
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(count.Failed());
  EXPECT_TRUE(count.Failed());
}

}  // namespace
