// The collector pages' rules without a display: the default severity inside the priority, the
// keyword lines, the encoding name, the rule and filter checks (the same compile check as the
// collector's), the captions, and the "/queue" byte rules with the warning entry clamped.

#include "Manager/Settings/collector_pages.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Manager/Settings/sets_page.h"
#include "collector/regex_search.h"

namespace {

namespace json = boost::json;

// Drives the collector pages through their models: Load turns a document into editable values, a
// test changes one of them, and Save writes the result into a fresh document or throws a
// CSetsError naming the offending row. A model keeps its record between loads, so a test that
// needs default values starts with a new model. The last argument of Save turns on some checks,
// while the originator rule checks run with or without it.
json::value Doc(const char* text) { return json::parse(text); }

// Returns the row named by a CSetsError, or a marker text when the action finishes. The message is
// filled on an error and otherwise left untouched, and it may be null. Other exception types are
// not caught and fail the test.
std::string ErrorItem(const std::function<void()>& action, std::string* message = nullptr) {
  try {
    action();
  } catch (const CSetsError& e) {
    if (message != nullptr) *message = e.message;
    return e.item;
  }
  return "<no error>";
}

TEST(InboundModelTest, DefaultPriorityShowsAndSavesItsSeverityOnly) {
  sets::InboundModel model;
  sets::InboundRows rows = model.Load(Doc(R"({"collector":{"default_priority":134}})"));
  // A syslog priority is facility * 8 + severity. 134 is 16 * 8 + 6, so the row shows 6; choosing
  // 3 must keep facility 16 and save 16 * 8 + 3 = 131.
  EXPECT_EQ(rows.default_severity, 6);
  rows.default_severity = 3;
  json::value out = json::object{{"version", "7"}};
  model.Save(rows, out, true);
  EXPECT_EQ(out.at_pointer("/collector/default_priority").to_number<int>(), 131);

  // A second model is needed because the first still holds the loaded priority; without one the
  // severity shown is 7.
  sets::InboundModel fresh;
  EXPECT_EQ(fresh.Load(Doc(R"({"version":"7"})")).default_severity, 7);
}

TEST(InboundModelTest, KeywordLinesBecomeWordsWithBlanksKept) {
  // CR, LF and CR LF all end a line, and empty lines vanish. Blanks are part of a word, so " warn
  // " keeps both of its spaces.
  struct Case {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"error\r\n\r\n warn ", {"error", " warn "}},
      {"error\n\n warn \r", {"error", " warn "}},
      {"", {}},
      {"\r\n\r\n", {}},
      {"a\rb\nc", {"a", "b", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(sets::SplitKeywords(c.text), c.words) << c.text;
  // Joining uses CR LF, and no line break follows the last word.
  EXPECT_EQ(sets::JoinKeywords({"error", " warn "}), "error\r\n warn ");

  sets::InboundModel model;
  sets::InboundRows rows = model.Load(Doc("{}"));
  rows.blocked = "error\r\n\r\n warn ";
  json::value out = json::object{};
  model.Save(rows, out, true);
  EXPECT_EQ(out.at_pointer("/collector/blocked_words"), json::parse(R"(["error"," warn "])"));
  // A list without words is written as an empty array rather than left out.
  EXPECT_EQ(out.at_pointer("/collector/permitted_words"), json::array());
}

TEST(InboundModelTest, EncodingNames) {
  // UTF-8 is recognised in any letter case and without its hyphen, and then the locale is saved
  // empty. Other text becomes the locale name as typed, so "utf 8" with a blank is a locale.
  struct Case {
    const char* text;
    bool utf8;
    const char* locale;
  } cases[] = {{"utf8", true, ""},          {"Utf-8", true, ""}, {"UTF-8", true, ""},
               {"Latin1", false, "Latin1"}, {"", false, ""},     {"utf 8", false, "utf 8"}};
  for (const Case& c : cases) {
    sets::InboundModel model;
    sets::InboundRows rows = model.Load(Doc("{}"));
    rows.encoding = c.text;
    json::value out = json::object{};
    model.Save(rows, out, false);
    EXPECT_EQ(out.at_pointer("/preprocessor/utf8").as_bool(), c.utf8) << c.text;
    EXPECT_EQ(out.at_pointer("/preprocessor/locale").as_string(), c.locale) << c.text;
  }
  sets::InboundModel model;
  EXPECT_EQ(model.Load(Doc(R"({"preprocessor":{"utf8":false,"locale":"Latin1"}})")).encoding,
            "Latin1");
  // When utf8 is on, the stored locale "x" is not shown.
  EXPECT_EQ(model.Load(Doc(R"({"preprocessor":{"utf8":true,"locale":"x"}})")).encoding, "UTF-8");
}

TEST(InboundModelTest, RuleChecksRunOnEverySave) {
  struct Case {
    sets::OriginatorRuleRows rule;
    bool validate;
    std::string item;  // empty: saved
    // The expression belongs to type 0. With types 2 and 3 it is neither checked nor kept: "("
    // passes for type 3 and is saved as an empty string.
    std::string regexp_saved;
  } cases[] = {
      {{"", "", 2, "", false, true}, false, "rules.rule1.addr_min", ""},
      {{"", "", 2, "", false, true}, true, "rules.rule1.addr_min", ""},
      {{"10.0.0.1", "", 0, "", false, true}, false, "rules.rule1.type.regexp", ""},
      {{"10.0.0.1", "", 0, "(", false, true}, false, "rules.rule1.type.regexp", ""},
      {{"10.0.0.1", "", 0, R"(^(\S+)\s)", false, true}, false, "", R"(^(\S+)\s)"},
      {{"10.0.0.1", "", 3, "(", true, false}, true, "", ""},
      {{"10.0.0.1", "10.0.0.9", 2, "abc", false, true}, true, "", ""},
  };
  for (const Case& c : cases) {
    sets::InboundModel model;
    sets::InboundRows rows = model.Load(Doc("{}"));
    rows.rules = {c.rule};
    json::value out = json::object{};
    std::string message;
    const std::string item = ErrorItem([&] { model.Save(rows, out, c.validate); }, &message);
    if (!c.item.empty()) {
      // Rules are numbered from 1 in error items but from 0 in the saved array, so rule1 is
      // element 0.
      EXPECT_EQ(item, c.item);
      EXPECT_EQ(message,
                c.item.ends_with("addr_min") ? sets::kMsgRuleNoStart : sets::kMsgRuleBadRegex);
      // The checks must all come before the first write, or a refused save would leave a
      // half-written document behind.
      EXPECT_TRUE(out.as_object().empty()) << "a refused save writes nothing";
      continue;
    }
    // This has to stop the test, because the lookup below would throw on a document that was never
    // written.
    ASSERT_EQ(item, "<no error>") << message;
    const json::value& saved = out.at_pointer("/collector/originators/dynamic_originators/0");
    EXPECT_EQ(saved.at("regexp").as_string(), c.regexp_saved);
    EXPECT_EQ(saved.at("type").to_number<int>(), c.rule.type);
    EXPECT_EQ(saved.at("addr_max").as_string(), c.rule.addr_max);
    EXPECT_EQ(saved.at("discard_if_unable_to_extract").as_bool(),
              c.rule.discard_if_unable_to_extract);
    EXPECT_EQ(saved.at("create_originators").as_bool(), c.rule.create_originators);
  }
}

TEST(InboundModelTest, FilterExpressionCheckedOnlyWhenValidating) {
  sets::InboundModel model;
  sets::InboundRows rows = model.Load(Doc("{}"));
  rows.regexp = "(";
  json::value out = json::object{};
  EXPECT_EQ(ErrorItem([&] { model.Save(rows, out, true); }), sets::kRowRegexpFilter);
  // The same "(" that was just refused is saved as typed when validation is off, unlike the
  // expression of a type 0 rule.
  model.Save(rows, out, false);
  EXPECT_EQ(out.at_pointer("/collector/regexp_filter").as_string(), "(");
}

TEST(InboundModelTest, OverlongExpressionRefusedLikeTheCollectorRefusesIt) {
  // One character on each side of the limit: the longest allowed pattern must pass and one more
  // must fail, in the collector's compiler and in the page's check alike, so the page cannot
  // accept a length the collector refuses.
  const std::string longest(core::kMaxRegexPattern, 'a');
  const std::string too_long(core::kMaxRegexPattern + 1, 'a');
  EXPECT_TRUE(core::CompileRegex(longest).has_value());
  EXPECT_FALSE(core::CompileRegex(too_long).has_value());
  EXPECT_TRUE(sets::RegexAcceptedByCollector(longest));
  EXPECT_FALSE(sets::RegexAcceptedByCollector(too_long));

  sets::InboundModel model;
  sets::InboundRows rows = model.Load(Doc("{}"));
  rows.regexp = too_long;
  json::value out = json::object{};
  EXPECT_EQ(ErrorItem([&] { model.Save(rows, out, true); }), sets::kRowRegexpFilter);
  rows.regexp.clear();
  // The rule has a start address, so the address check passes and the length of the expression is
  // what gets refused, even with validation off.
  rows.rules = {{"::1", "", 0, too_long, false, true}};
  EXPECT_EQ(ErrorItem([&] { model.Save(rows, out, false); }), "rules.rule1.type.regexp");
}

TEST(InboundModelTest, UnshownKeysTravelAndMissingSectionsKeepTheRecord) {
  sets::InboundModel model;
  model.Load(Doc(R"({"collector":{"net_thread_count":8,"max_config_backups":7,
                     "status":{"update_interval":2000}},
                     "preprocessor":{"remove_bom":false,"remove_trailing_symbols":false}})"));
  // This document has neither section, so the record from the first load has to stay. Resetting it
  // on each load would lose the values checked below.
  sets::InboundRows rows = model.Load(Doc(R"({"version":"7"})"));
  json::value out = json::object{};
  model.Save(rows, out, true);
  EXPECT_EQ(out.at_pointer("/collector/net_thread_count").to_number<int>(), 8);
  EXPECT_EQ(out.at_pointer("/collector/max_config_backups").to_number<int>(), 7);
  EXPECT_EQ(out.at_pointer("/collector/status/update_interval").to_number<int>(), 2000);
  EXPECT_FALSE(out.at_pointer("/preprocessor/remove_bom").as_bool());
  EXPECT_FALSE(out.at_pointer("/preprocessor/remove_trailing_symbols").as_bool());
}

TEST(InboundModelTest, Captions) {
  // Severity 7 is the highest syslog number and limits nothing, so with the texts empty the filter
  // counts as off. A lower severity or one of the filled texts below turns it on.
  EXPECT_EQ(sets::FilterCaption(sets::FilterIsSet(7, "", "", "")), "Filter [OFF]");
  EXPECT_EQ(sets::FilterCaption(sets::FilterIsSet(6, "", "", "")), "Filter");
  EXPECT_EQ(sets::FilterCaption(sets::FilterIsSet(7, "", "x", "")), "Filter");
  EXPECT_EQ(sets::FilterCaption(sets::FilterIsSet(7, "", "", "a")), "Filter");
  EXPECT_EQ(sets::RulesCaption(0), "Originator ID Rules (0)");
  EXPECT_EQ(sets::RulesCaption(2), "Originator ID Rules (2)");
}

TEST(WriterModelTest, AbsentQueueShowsConstructionValuesAndSavesHalfTheWarning) {
  sets::WriterModel model;
  model.Load(Doc(R"({"version":"7"})"));
  EXPECT_EQ(model.buffer_size, 100000);
  EXPECT_EQ(model.warn_level, 75);
  json::value out = json::object{};
  model.Save(out, true);
  // The whole object is compared, so an extra key in the queue fails too. The reset level is half
  // the warning level rounded down: 75 / 2 = 37.
  EXPECT_EQ(out.at("queue"), json::parse(R"({"delay_before_retry":1000,"max_size":100000,
                                             "warn_level":75,"warn_reset_level":37})"));
}

TEST(WriterModelTest, SmallBufferClampedToTheRowsRange) {
  sets::WriterModel model;
  model.Load(Doc(R"({"queue":{"max_size":500,"delay_before_retry":250}})"));
  // The stored 500 is raised to the row's minimum of 1000 at load, and a save without edits then
  // writes 1000.
  EXPECT_EQ(model.buffer_size, 1000);
  json::value out = json::object{};
  model.Save(out, true);
  EXPECT_EQ(out.at_pointer("/queue/max_size").to_number<int>(), 1000);
  EXPECT_EQ(out.at_pointer("/queue/delay_before_retry").to_number<int>(), 250);
}

TEST(WriterModelTest, BufferSizeRules) {
  // With validation the range is 1000 to 10000000, both ends included, and a value outside is
  // refused. Without it nothing is refused: 500 is saved as typed, while 0 and 100000000 fall back
  // to 100000.
  struct Case {
    std::int32_t entry;
    bool validate;
    bool refused;
    std::uint32_t saved;
  } cases[] = {
      {999, true, true, 0},
      {10000001, true, true, 0},
      {1000, true, false, 1000},
      {10000000, true, false, 10000000},
      {500, false, false, 500},
      {0, false, false, 100000},
      {100000000, false, false, 100000},
  };
  for (const Case& c : cases) {
    sets::WriterModel model;
    model.Load(Doc("{}"));
    // The entry is set after the load, because the load does its own clamping and would turn 500
    // into 1000.
    model.buffer_size = c.entry;
    json::value out = json::object{};
    std::string message;
    const std::string item = ErrorItem([&] { model.Save(out, c.validate); }, &message);
    if (c.refused) {
      EXPECT_EQ(item, sets::kRowBufferSize) << c.entry;
      EXPECT_EQ(message, sets::kMsgBadBufferSize);
      EXPECT_TRUE(out.as_object().empty());
      continue;
    }
    EXPECT_EQ(out.at_pointer("/queue/max_size").to_number<std::uint32_t>(), c.saved) << c.entry;
  }
}

TEST(WriterModelTest, WarningEntryClampedToTheSliderBeforeTheByteRules) {
  // The entry is first clamped to 10 to 99 and then halved for the reset level: 5 becomes 10 with
  // reset 5, and 120 becomes 99 with reset 49. The order matters, since 300 cut to one byte first
  // would turn into 44, and -4 into 252.
  struct Case {
    std::int32_t entry;
    int level;
    int reset;
  } cases[] = {{75, 75, 37},  {10, 10, 5}, {5, 10, 5},  {120, 99, 49},
               {300, 99, 49}, {-4, 10, 5}, {99, 99, 49}};
  for (const Case& c : cases) {
    sets::WriterModel model;
    model.Load(Doc("{}"));
    model.warn_level = c.entry;
    json::value out = json::object{};
    model.Save(out, false);
    EXPECT_EQ(out.at_pointer("/queue/warn_level").to_number<int>(), c.level) << c.entry;
    EXPECT_EQ(out.at_pointer("/queue/warn_reset_level").to_number<int>(), c.reset) << c.entry;
  }
  // Each level the slider can hold is saved unchanged, with a reset level that never lies above
  // it.
  for (std::int32_t entry = 10; entry <= 99; ++entry) {
    sets::WriterModel model;
    model.Load(Doc("{}"));
    model.warn_level = entry;
    json::value out = json::object{};
    model.Save(out, false);
    EXPECT_EQ(out.at_pointer("/queue/warn_level").to_number<int>(), entry);
    EXPECT_EQ(out.at_pointer("/queue/warn_reset_level").to_number<int>(), entry / 2);
    EXPECT_LE(out.at_pointer("/queue/warn_reset_level").to_number<int>(),
              out.at_pointer("/queue/warn_level").to_number<int>());
  }
}

}  // namespace
