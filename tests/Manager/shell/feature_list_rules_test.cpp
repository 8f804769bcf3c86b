// The features list's rules without its window: the name a new feature gets, the six
// templates (and that the running server takes each of them), the row texts, and what the
// list offers for a selected feature.

#include "Manager/shell/feature_list_rules.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Manager/shell/manager_impl.h"
#include "core/core_common.h"
#include "features/feature_cfg_json.h"
#include "tests/Manager/shell/dispatch_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/time_zone.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

// The number is one above the highest one found, not the first free one: with 2 and 10 in the list
// the answer is 11, although 3 to 9 are unused.
TEST(FeatureListRulesTest, NextNameCountsOnlyThePlainNumbersAfterTheWord) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::int32_t next;
  };
  // In the one-name cases a result of 1 shows that the name was ignored: had "Feature +4" counted,
  // the answer would be 5. The number is an int32, and at 2147483647 it stays there instead of
  // wrapping to a negative value, so a caller can get a number that is already in use.
  const Case cases[] = {
      {"no features", {}, 1},
      {"plain numbers, odd forms and other words",
       {"Feature 2", "Feature 10", "Feature 007", "Feature 3a", "Features 9", "Feature -4"},
       11},
      {"the highest number is given again", {"Feature 2147483647", "Feature 5"}, 2147483647},
      {"the word without a space", {"Feature3"}, 1},
      {"a plus sign", {"Feature +4"}, 1},
      {"lower case", {"feature 4"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::NextFeatureNumber(c.names), c.next);
  }
  // The prefix ends with the space, so prefix plus number gives "Feature 11", a name that the next
  // count finds again.
  EXPECT_EQ(console::FeatureNamePrefix(), "Feature ");
}

// The documents each kind starts from, as `jq -S` prints them.
struct TemplateCase {
  const char* kind;
  // Holds just the part that differs by kind; the members around it are added where the whole
  // document is compared. Layout and member order are free here, because both sides pass through
  // SortedByJq first.
  const char* exp;
};
// Two tests walk this table: one compares the documents, the other hands the same kinds to the
// running server. A kind added here also needs its name in the list that
// TheRunningServerAcceptsEveryTemplate expects, at its sorted place.
const TemplateCase kTemplates[] = {
    {"WF",
     R"({"dir":"","subdir":"","filename":"{RECEIVED|%Y-%m-%d}.txt","header":"",
         "line_endings":"\r\n","max_file_size":0,"max_open_files":100,"idle_timeout":10,
         "formatters":[{"filter":"","format":"<{PRIORITY}>{RAW_MESSAGE}"}]})"},
    {"EO",
     R"({"connection_string":"","per_transaction":10000,
         "commands":[{"filter":"",
           "format":"INSERT INTO syslog (message) VALUES ('{MESSAGE|EscSQL}');"}]})"},
    {"FS",
     R"({"format_type":3,"protocol":"UDP","port":514,"octet_count":true,
         "server":"syslog.example.com","local_ip":"","separator":"",
         "formatters":[{"filter":"","format":"<{PRIORITY}>{RAW_MESSAGE}"}],
         "tls":{"version":12,"default_workarounds":true,"verify_peer":false,"timeout":2000,
                "ca_certificate":"","certificate":"","private_key_pwd":""}})"},
    {"SE",
     R"({"consolidated_subject":"{N} consolidated emails from Brindle",
         "to":"alerts@example.com","between_emails":1,"alerts_per_email":1,"emailer":"",
         "alerts":[{"name":"Email 1","filter":"","subject":"{MESSAGE|80}",
                    "body":"{RAW_MESSAGE}"}]})"},
    {"SH",
     R"({"endpoint":"","resource":"/send-message",
         "body":[{"filter":"","format":"{MESSAGE|70}"}]})"},
    {"EC",
     R"({"file":"example.exe","timeout":10000,"work_dir":"","username":"","domain":"",
         "password":"","success_exit":"",
         "parameters":[{"filter":"","format":"example.script {MESSAGE|70|EscCMD}"}]})"},
};

// With -S jq sorts the members of each object and prints one fixed layout, so texts that differ
// only in spacing or member order come out equal. The order inside arrays still counts. Text that
// jq refuses fails the test here, with that text in the message, and the function still returns
// whatever jq printed.
std::string SortedByJq(const std::string& text) {
  const auto r = brd_test::RunTool({"jq", "-S", "."}, 10s, text);
  EXPECT_EQ(r.exit_code, 0) << text;
  return r.out;
}

TEST(FeatureListRulesTest, EachTemplateIsItsKindsWholeDocument) {
  for (const TemplateCase& c : kTemplates) {
    SCOPED_TRACE(c.kind);
    const json::value made = console::NewFeatureTemplate(c.kind, "Feature 3");
    // The whole document is compared, so a missing or an extra member fails as well as a wrong
    // value. "context" and "filter" are taken from the template itself and only have to be
    // present, since at() throws for a missing member; their values are the subject of the next
    // test.
    const std::string expected = std::string(R"({"version":"7","name":"Feature 3",)") +
                                 R"("description":"","active":true,"suspended":true,"kind":")" +
                                 c.kind + R"(","context":)" +
                                 json::serialize(made.at("context")) + R"(,"filter":)" +
                                 json::serialize(made.at("filter")) +
                                 R"(,"fwd":{"heartbeat":5,"retry_after":30,"pause_after":600},)" +
                                 R"("exp":)" + c.exp + "}";
    EXPECT_EQ(SortedByJq(json::serialize(made)), SortedByJq(expected));
  }
  // An unknown kind gives a JSON null rather than an exception, so a caller has to test for it
  // before it reads members.
  EXPECT_TRUE(console::NewFeatureTemplate("XX", "Feature 1").is_null());
}

TEST(FeatureListRulesTest, TemplatesCarryTheDefaultFilterAndAnEmptyContext) {
  // Every template shares these, so one kind shows them.
  const json::value made = console::NewFeatureTemplate("WF", "Feature 1");
  // The conversion throws when a member has the wrong type, so reaching the checks already shows
  // that the template can be read as a configuration. Comparing with default-constructed objects
  // keeps the test valid when a default changes.
  const feature::Cfg cfg = json::value_to<feature::Cfg>(made);
  EXPECT_EQ(cfg.filter, strg::FilterRules{});
  EXPECT_EQ(cfg.context, strg::ContextCfg{});
  EXPECT_TRUE(cfg.active);
  EXPECT_TRUE(cfg.suspended);
}

TEST(FeatureListRulesTest, RowTextsFollowTheFlags) {
  struct Case {
    bool active, suspended;
    const char* group;
    const char* state;
  };
  // The suspended flag shows only while the feature is active. Both inactive rows give the same
  // dash, so the state text of an inactive feature does not tell which flag is stored.
  const Case cases[] = {
      {true, true, "Active", "\u231B Suspended"},
      {true, false, "Active", "\u2B24 Processing"},
      {false, true, "Inactive", "\u2014"},
      {false, false, "Inactive", "\u2014"},
  };
  for (const Case& c : cases) {
    feature::Cfg cfg;
    cfg.name = "n";
    cfg.description = "d";
    cfg.active = c.active;
    cfg.suspended = c.suspended;
    const console::FeatureRowTexts row = console::FeatureRow(cfg, "Export to Files");
    EXPECT_EQ(row.group, c.group);
    EXPECT_EQ(row.state, c.state);
    EXPECT_EQ(row.name, "n");
    EXPECT_EQ(row.type, "Export to Files");
    EXPECT_EQ(row.description, "d");
  }
}

TEST(FeatureListRulesTest, ButtonsFollowTheRightsAndTheStoredFlag) {
  // The selected feature is optional in the list's state, and std::nullopt stands for no
  // selection, hence the wrapping.
  const auto with = [](bool active, bool suspended) {
    feature::Cfg cfg;
    cfg.active = active;
    cfg.suspended = suspended;
    return std::optional<feature::Cfg>(cfg);
  };
  struct Case {
    const char* name;
    console::FeatureListState state;
    bool add, open, remove, suspend, resume;
  };
  // The first flag of a state is the right to edit, the second the right to suspend. For {false,
  // true} with a processing feature, Add and Remove stay off while Suspend is on. Open needs no
  // right, only a selection, so the observer keeps it. The stored suspended flag picks between
  // Suspend and Resume, which are never on together.
  const Case cases[] = {
      {"nothing selected", {true, true, std::nullopt}, true, false, false, false, false},
      {"processing", {true, true, with(true, false)}, true, true, true, true, false},
      {"suspended", {true, true, with(true, true)}, true, true, true, false, true},
      // Stored suspended but inactive: Resume, never a Suspend that changes nothing.
      {"inactive, suspended", {true, true, with(false, true)}, true, true, true, false, true},
      {"inactive, not suspended", {true, true, with(false, false)}, true, true, true, true, false},
      {"observer", {false, false, with(true, true)}, false, true, false, false, false},
      {"may suspend only", {false, true, with(true, false)}, false, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const console::FeatureButtons b = console::FeatureButtonState(c.state);
    EXPECT_EQ(b.add, c.add);
    EXPECT_EQ(b.open, c.open);
    EXPECT_EQ(b.remove, c.remove);
    EXPECT_EQ(b.suspend, c.suspend);
    EXPECT_EQ(b.resume, c.resume);
  }
}

TEST(FeatureListRulesTest, ResumeMenuAndWhatItsCommandsSend) {
  // Number and text are joined into one string per entry, so a text attached to the wrong command
  // fails just like a wrong order. With false the entry 3067 is gone and the other two lose their
  // additions in brackets.
  const auto texts = [](bool saved) {
    std::vector<std::string> out;
    for (const auto& entry : console::FeatureResumeMenu(saved))
      out.push_back(std::to_string(entry.command) + " " + entry.text);
    return out;
  };
  EXPECT_EQ(texts(true),
            (std::vector<std::string>{"3067 From Suspension Time", "3068 From Now (Skip Messages)",
                                      "3069 From Date/Time (Reset)..."}));
  EXPECT_EQ(texts(false), (std::vector<std::string>{"3068 From Now", "3069 From Date/Time..."}));
  // An empty text and no text are different orders: the first drops the stored position, the
  // second keeps it, as the cases for ResumeFeature in features_test.cpp show. Folding one into
  // the other would change where the export goes on.
  EXPECT_EQ(console::FeatureResumeFrom(console::kCmdResumeFromNow), std::optional<std::string>(""));
  EXPECT_EQ(console::FeatureResumeFrom(console::kCmdResumeFromSuspension), std::nullopt);
  EXPECT_EQ(console::DeleteFeatureQuestion("Nightly"),
            "Are you sure you want to delete the items listed below?\r\n\r\nFeature: Nightly");
}

// "From Date/Time": the user picks this machine's local time, the server reads UTC. Under zones
// with an offset and summer time the text sent is the UTC of the picked time, on both sides of
// each change and across a day's end; a text that is not a picked date and time sends nothing.
TEST(FeatureListRulesTest, APickedLocalTimeIsSentAsUtc) {
  struct Case {
    const char* zone;
    const char* picked;
    std::optional<std::string> sent;
  };
  // On 2026-03-29 Berlin clocks jump from 02:00 to 03:00, so 01:59:59 and 03:00:00 are one second
  // apart and become 00:59:59 and 01:00:00 UTC. The refused texts have a wrong form, such as a
  // trailing Z or no seconds, or name a moment that does not exist, such as month 13, 30 February
  // or hour 24.
  const Case cases[] = {
      {"Europe/Berlin", "2026-01-15T12:00:00", "2026-01-15T11:00:00"},  // winter: UTC+1
      {"Europe/Berlin", "2026-07-01T14:30:05", "2026-07-01T12:30:05"},  // summer: UTC+2
      {"Europe/Berlin", "2026-03-29T01:59:59", "2026-03-29T00:59:59"},  // before the change
      {"Europe/Berlin", "2026-03-29T03:00:00", "2026-03-29T01:00:00"},  // after it
      {"Europe/Berlin", "2026-03-01T00:30:00", "2026-02-28T23:30:00"},  // the day before
      {"America/New_York", "2026-07-04T20:00:00", "2026-07-05T00:00:00"},  // UTC-4: next day
      {"America/New_York", "2026-12-31T19:00:00", "2027-01-01T00:00:00"},  // UTC-5: next year
      {"America/New_York", "2026-11-01T03:00:00", "2026-11-01T08:00:00"},  // after the change
      {"Asia/Kolkata", "2026-06-01T05:29:59", "2026-05-31T23:59:59"},      // UTC+5:30
      {"UTC", "2026-06-01T05:29:59", "2026-06-01T05:29:59"},
      {"Europe/Berlin", "", std::nullopt},
      {"Europe/Berlin", "2026-07-01 14:30:00", std::nullopt},
      {"Europe/Berlin", "2026-07-01T14:30:00Z", std::nullopt},
      {"Europe/Berlin", "2026-07-01T14:30", std::nullopt},
      {"Europe/Berlin", "2026-13-01T00:00:00", std::nullopt},
      {"Europe/Berlin", "2026-02-30T00:00:00", std::nullopt},
      {"Europe/Berlin", "2026-07-01T24:00:00", std::nullopt},
      {"Europe/Berlin", "2026-07-0+T14:30:00", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.picked);
    // Declared inside the loop so that each case converts under its own zone.
    brd_test::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(console::FeatureResumeFromLocal(c.picked), c.sent);
  }
}

// The running server takes every template as it stands: each shows in its status, suspended.
using FeatureTemplatesServerTest = brd_test::ManagerLocalTest;

TEST_F(FeatureTemplatesServerTest, TheRunningServerAcceptsEveryTemplate) {
  IServerFeatures& features = impl_;
  std::vector<std::string> names;
  for (const TemplateCase& c : kTemplates) {
    names.push_back(std::string("Template ") + c.kind);
    auto id = features.AddFeature(console::NewFeatureTemplate(c.kind, names.back()));
    ASSERT_TRUE(id) << c.kind << ": " << id.error().message();
  }
  const fs::path status = core::GetServerStatusFile(false);
  std::string listed;
  // Adding a feature returns before the server's status has to show it, so the status file is
  // polled for up to a minute instead of being read once.
  const bool all_listed = brd_test::WaitUntil(
      [&] {
        // The filter keeps the names of the suspended entries and sorts them, so the order in
        // which the server lists its features does not matter.
        const auto r = brd_test::RunTool(
            {"jq", "-c", "[.f[] | select(.s == true) | .n] | sort", status.string()}, 10s);
        listed = r.out;
        // A status file that jq cannot read yet counts as "not yet", not as a failure. The
        // searched text runs from the opening to the closing bracket, so one more suspended
        // feature would prevent a match; a search is used because jq ends its output with a
        // newline.
        return r.exit_code == 0 &&
               listed.find(R"(["Template EC","Template EO","Template FS","Template SE",)"
                           R"("Template SH","Template WF"])") != std::string::npos;
      },
      60s);
  EXPECT_TRUE(all_listed) << listed << programs_.server->Output();
}

}  // namespace
