/*
 * Pins the JSON form of filter rules, parsers with their context, request ranges and view presets.
 * Reader tests parse a text, convert it with value_to and compare the fields with the value taken
 * or the default kept. Writer tests compare the whole text that Write returns, so the order of the
 * keys counts as well. Round-trip tests join both directions, some through text and some through
 * the in-memory json::value. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "options/preset_json.h"
#include "storage/context_cfg_json.h"
#include "storage/filter_rules_json.h"
#include "storage/parser_json.h"
#include "storage/request_range_json.h"

namespace {

namespace json = boost::json;

// value_from picks the conversion by the record's type, and serialize gives compact text with the
// members in the order they were inserted. That is why the expected strings can be compared whole,
// without parsing them again.
template <class T>
std::string Write(const T& record) {
  return json::serialize(json::value_from(record));
}

TEST(FilterRulesJson, Reader) {
  struct Case {
    const char* name;
    const char* text;
    int min, max;
    std::string group, filter;
    std::vector<std::string> originators;
  };
  // The defaults are 0, 7 and empty, and a missing or refused key leaves its own default without
  // touching the others. Both severities are accepted from 0 to 7 but not compared with each
  // other, so 5 and 2 stay as they are, while 8 and -1 are dropped. A number must be a JSON
  // integer: 3.0 is refused like the text "2".
  const Case cases[] = {
      {"not an object", "[1,2]", 0, 7, "", "", {}},
      {"null", "null", 0, 7, "", "", {}},
      {"all keys",
       R"({"min_severity":2,"max_severity":5,"group":"g","filter":"f",
                      "originators":["a","b"],"version":"9"})",
       2,
       5,
       "g",
       "f",
       {"a", "b"}},
      {"out of range", R"({"min_severity":9,"max_severity":-1})", 0, 7, "", "", {}},
      {"min above max kept", R"({"min_severity":5,"max_severity":2})", 5, 2, "", "", {}},
      {"wrong kinds",
       R"({"min_severity":"2","max_severity":3.0,"group":1,"filter":null})",
       0,
       7,
       "",
       "",
       {}},
      {"originators not all texts", R"({"originators":["a",1]})", 0, 7, "", "", {}},
      {"originators not an array", R"({"originators":"a"})", 0, 7, "", "", {}},
      {"min 8", R"({"min_severity":8})", 0, 7, "", "", {}},
      {"min -1", R"({"min_severity":-1})", 0, 7, "", "", {}},
      {"max as a string", R"({"max_severity":"3"})", 0, 7, "", "", {}},
      {"largest integer", R"({"max_severity":9223372036854775807})", 0, 7, "", "", {}},
      {"bounds taken", R"({"min_severity":7,"max_severity":0})", 7, 0, "", "", {}},
      {"unknown keys", R"({"version":"7","kind":"x"})", 0, 7, "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A top-level array or null has to convert too and gives a record of defaults. An exception
    // from the reader would end the test at that row.
    const auto f = json::value_to<strg::FilterRules>(json::parse(c.text));
    EXPECT_EQ(f.min_severity, c.min);
    EXPECT_EQ(f.max_severity, c.max);
    EXPECT_EQ(f.group, c.group);
    EXPECT_EQ(f.filter, c.filter);
    // One element that is not text empties the whole list: ["a",1] reads as no originators, not as
    // "a" alone.
    EXPECT_EQ(f.originators, c.originators);
  }
}

TEST(FilterRulesJson, WriterPutsFilterBeforeOriginatorsAndReadsBack) {
  strg::FilterRules f;
  f.min_severity = 1;
  f.max_severity = 4;
  // The quote has to be escaped in the text and come back as a single character, which the
  // comparison of the group after reading checks.
  f.group = "g\"";
  f.originators = {"10.0.0.1"};
  f.filter = "x";
  const std::string text = Write(f);
  // The version is the text "7", not a number. The reader does not insist on it: the table above
  // reads a record with version "9" like one without.
  EXPECT_EQ(text, R"({"version":"7","min_severity":1,"max_severity":4,"group":"g\"","filter":"x",)"
                  R"("originators":["10.0.0.1"]})");
  const auto back = json::value_to<strg::FilterRules>(json::parse(text));
  EXPECT_EQ(back.group, f.group);
  EXPECT_EQ(back.originators, f.originators);
}

TEST(ParserJson, WriterOrderAndIdOnlyWhenSet) {
  strg::Parser p;
  p.stamp = 99;  // never written
  p.name = "n";
  p.description = "d";
  p.message_example = "m";
  p.context.extractor = "(?<a>x)";
  p.context.fields.push_back({"f", "{a}"});
  p.context.collections.push_back({"c", "coll", "{a}"});
  p.sections.push_back({"skip-spaces", ""});
  // A section left at its defaults is still written, as type header-rfc with empty params.
  p.sections.push_back({});
  // The context piece needs the raw-string delimiter j because its extractor contains a closing
  // bracket followed by a quote, which would end a plain raw string.
  const std::string without_id =
      R"({"version":"7","name":"n","description":"d","message_example":"m",)"
      R"j("context":{"extractor":"(?<a>x)","extractor_msg":"","fields":[{"field":"f","value":"{a}"}],)j"
      R"("collections":[{"name":"c","collection":"coll","selector":"{a}"}]},)"
      R"("sections":[{"type":"skip-spaces","params":""},{"type":"header-rfc","params":""}]})";
  EXPECT_EQ(Write(p), without_id);
  p.id = 12;
  // Cuts the closing brace off the first text and appends the id, so the id must come last and
  // setting it may change nothing else.
  EXPECT_EQ(Write(p), without_id.substr(0, without_id.size() - 1) + R"(,"id":12})");
}

TEST(RequestRangeJson, WritesOnlySetEnds) {
  strg::RequestRange r;
  // Both ends still hold their open marks here, and an open end is left out instead of being
  // written as null or as a date.
  EXPECT_EQ(Write(r), R"({"type":1,"last_num":1,"last_type":2})");
  using std::chrono::local_days;
  using namespace std::chrono;
  r.type = 2;
  r.from = local_days{year{2024} / 2 / 29} + 13h + 5min + 9s;
  EXPECT_EQ(Write(r), R"({"type":2,"last_num":1,"last_type":2,"from":"2024-02-29T13:05:09"})");
  // The open mark is an ordinary value of the field, so assigning it again is enough to make the
  // key disappear.
  r.from = strg::RequestRange::kOpenStart;
  // This is one second before the epoch, a count of -1. A negative time is a set end like any
  // other and has to be written.
  r.until = local_days{year{1969} / 12 / 31} + 23h + 59min + 59s;
  EXPECT_EQ(Write(r), R"({"type":2,"last_num":1,"last_type":2,"until":"1969-12-31T23:59:59"})");
}

TEST(RequestRangeJson, Reader) {
  using namespace std::chrono;
  constexpr local_seconds kOpenStart = strg::RequestRange::kOpenStart;
  const local_seconds leap = local_days{year{2024} / 2 / 29} + 13h + 5min + 9s;
  struct Case {
    const char* name;
    const char* text;
    // These initialisers repeat the record's defaults, so a row with only a name and a text
    // expects that the reader changed nothing.
    int type = 1;
    std::uint32_t last_num = 1;
    int last_type = 2;
    local_seconds from = strg::RequestRange::kOpenStart;
    local_seconds until = strg::RequestRange::kOpenEnd;
  };
  // A type is taken up to 100 and a last_type up to 3; 0, 101 and 4 leave the defaults. last_num
  // has no such check and keeps its low 32 bits: 4294967301 is 4294967296 + 5 and gives 5, and -1
  // gives 4294967295. A time needs the T between date and clock, so the one with a blank leaves
  // the end open.
  const Case cases[] = {
      {"not an object", "[]"},
      {"empty object: today", "{}"},
      {"all keys",
       R"({"type":3,"last_num":15,"last_type":3,"from":"2024-02-29T13:05:09",)"
       R"("until":"2024-02-29T13:05:09"})",
       3, 15, 3, leap, leap},
      {"type 0 ignored", R"({"type":0})"},
      {"type 101 ignored", R"({"type":101})"},
      {"type 100", R"({"type":100})", 100},
      {"type with a fraction", R"({"type":3.0})"},
      {"last_type 4 ignored", R"({"last_type":4})"},
      {"last_type 0 ignored", R"({"last_type":0})"},
      {"last_num keeps the low 32 bits", R"({"last_num":4294967301})", 1, 5},
      {"last_num -1", R"({"last_num":-1})", 1, 4294967295u},
      {"from with a blank", R"({"from":"2024-02-29 13:05:09"})"},
      {"until not text", R"({"until":0})"},
      {"until only", R"({"until":"1969-12-31T23:59:59"})", 1, 1, 2, kOpenStart,
       local_seconds{seconds{-1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = json::value_to<strg::RequestRange>(json::parse(c.text));
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.last_num, c.last_num);
    EXPECT_EQ(r.last_type, c.last_type);
    EXPECT_EQ(r.from, c.from);
    EXPECT_EQ(r.until, c.until);
  }
}

// Every set end that the writer can produce for four-digit years reads back unchanged.
TEST(RequestRangeJson, ReadsWhatTheWriterWrites) {
  using namespace std::chrono;
  // The outer values are the first and last second of the four-digit years. The middle ones stand
  // on both sides of the epoch with counts of -1 and 0, so neither number can double as a mark for
  // an open or unreadable end.
  const local_seconds times[] = {local_days{year{1} / 1 / 1} + 0s,
                                 local_days{year{1969} / 12 / 31} + 23h + 59min + 59s,
                                 local_days{year{1970} / 1 / 1} + 0s,
                                 local_days{year{2024} / 2 / 29} + 13h + 5min + 9s,
                                 local_days{year{9999} / 12 / 31} + 23h + 59min + 59s};
  for (const local_seconds t : times) {
    for (const bool open_start : {false, true}) {
      strg::RequestRange r;
      r.type = 100;
      // This is more than 2147483647, so a signed 32-bit step on the way would change it.
      r.last_num = 4000000000u;
      r.last_type = 3;
      // When skipped, from keeps kOpenStart, is left out of the text and must come back as
      // kOpenStart.
      if (!open_start) r.from = t;
      r.until = t;
      SCOPED_TRACE(Write(r));
      const auto back = json::value_to<strg::RequestRange>(json::parse(Write(r)));
      EXPECT_EQ(back.type, r.type);
      EXPECT_EQ(back.last_num, r.last_num);
      EXPECT_EQ(back.last_type, r.last_type);
      EXPECT_EQ(back.from, r.from);
      EXPECT_EQ(back.until, r.until);
    }
  }
}

// A value built by the writer and read without serialising holds "last_num" as an unsigned JSON
// integer; ends beyond four-digit years are written as the nearest second that reads back.
TEST(RequestRangeJson, InMemoryRoundTripAndTimesOutsideFourDigitYears) {
  using namespace std::chrono;
  strg::RequestRange r;
  r.type = 3;
  r.last_num = 4000000000u;
  r.last_type = 1;
  // Parsing text would give 4000000000 as a signed 64-bit integer, because it fits. Only this
  // direct path hands the reader the unsigned kind, so a reader that knew just the signed one
  // would fail here and pass the text tests.
  const auto back = json::value_to<strg::RequestRange>(json::value_from(r));
  EXPECT_EQ(back.last_num, r.last_num);
  EXPECT_EQ(back.type, 3);

  const local_seconds first = local_days{year{1} / 1 / 1} + 0s;
  const local_seconds last = local_days{year{9999} / 12 / 31} + 23h + 59min + 59s;
  struct Case {
    const char* name;
    local_seconds in;
    const char* text;
    local_seconds read;
  };
  // The times one second inside kOpenStart and kOpenEnd are not the marks themselves. They count
  // as set ends and must be written, held to the nearest four-digit time.
  const Case cases[] = {
      {"year 10000", local_days{year{10000} / 1 / 1} + 0s, "9999-12-31T23:59:59", last},
      {"largest but open", strg::RequestRange::kOpenEnd - 1s, "9999-12-31T23:59:59", last},
      {"year 0", local_days{year{0} / 6 / 1} + 0s, "0001-01-01T00:00:00", first},
      {"smallest but open", strg::RequestRange::kOpenStart + 1s, "0001-01-01T00:00:00", first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(strg::FormatLocalTime(c.in), c.text);
    strg::RequestRange range;
    range.type = 100;
    range.from = c.in;
    range.until = c.in;
    const auto read = json::value_to<strg::RequestRange>(json::parse(Write(range)));
    // The expected value is the limited time, not c.in. What matters is that the end stays set and
    // does not turn into an open one.
    EXPECT_EQ(read.from, c.read);
    EXPECT_EQ(read.until, c.read);
  }
}

TEST(PresetJson, WriterOrder) {
  view::Preset p;
  p.name = "p";
  p.layout = "l";
  p.max_rows = 3;
  p.auto_refresh = 7;
  p.ascending = true;
  // Defaults such as the empty description and autoscroll false are written out, but the open ends
  // of the range are not. The nested filter carries a version of its own, while the range has
  // none.
  EXPECT_EQ(Write(p),
            R"({"version":"7","name":"p","description":"","max_rows":3,"ascending":true,)"
            R"("autoscroll":false,"auto_refresh":7,"filter":{"version":"7","min_severity":0,)"
            R"("max_severity":7,"group":"","filter":"","originators":[]},"layout":"l",)"
            R"("range":{"type":1,"last_num":1,"last_type":2}})");
}

TEST(ParserJson, ReaderTakesOnlyKeysOfTheRightKind) {
  struct Case {
    const char* name;
    const char* text;
    std::int64_t id;
    std::string name_value, description;
    std::vector<std::pair<std::string, std::string>> sections;
    std::string extractor;
  };
  // An id of -1 means that none was taken: 18446744073709551615 does not fit a signed 64-bit
  // integer, and 5.0 is a double. Elements of a sections array are not dropped, so three odd ones
  // give three sections, and the second keeps its params "p" beside the default type. An object in
  // place of the array gives no sections.
  const Case cases[] = {
      {"not an object", "[1]", -1, "", "", {}, ""},
      {"all keys",
       R"({"version":"7","id":12,"name":"n","description":"d","message_example":"m",)"
       R"j("context":{"extractor":"(?<x>.)"},"sections":[{"type":"kv","params":"{\"a\":1}"}]})j",
       12,
       "n",
       "d",
       {{"kv", R"({"a":1})"}},
       "(?<x>.)"
}
,
    {"wrong kinds",
     R"({"id":"12","name":1,"description":null,"context":[1],"sections":{"type":"kv"}})",
     -1,
     "",
     "",
     {},
     ""},
    {"id beyond the signed range", R"({"id":18446744073709551615})", -1, "", "", {}, ""},
    {"id as a double", R"({"id":5.0})", -1, "", "", {}, ""},
    {"odd sections keep their place",
     R"({"sections":[1,{"type":2,"params":"p"},{}]})",
     -1,
     "",
     "",
     {{"header-rfc", ""}, {"header-rfc", "p"}, {"header-rfc", ""}},
     ""},
};
for (const Case& c : cases) {
  SCOPED_TRACE(c.name);
  const auto p = json::value_to<strg::Parser>(json::parse(c.text));
  EXPECT_EQ(p.id, c.id);
  // No row has a stamp key, and the writer never makes one, so a parser that was read holds -1.
  EXPECT_EQ(p.stamp, -1);
  EXPECT_EQ(p.name, c.name_value);
  EXPECT_EQ(p.description, c.description);
  std::vector<std::pair<std::string, std::string>> sections;
  // As pairs the sections compare as one vector, so a lost, added or moved section shows in a
  // single check.
  for (const auto& s : p.sections) sections.emplace_back(s.type, s.params);
  EXPECT_EQ(sections, c.sections);
  EXPECT_EQ(p.context.extractor, c.extractor);
}
}

TEST(ParserJson, WrittenParserReadsBack) {
  strg::Parser p;
  p.id = 77;
  p.name = "n";
  p.description = "d";
  p.message_example = "m";
  p.sections = {{"header-rfc", ""}, {"kv", "{}"}};
  p.context.extractor = "e";
  p.context.extractor_msg = "sample";
  p.context.fields = {{"f", "{msg}"}};
  p.context.collections = {{"c", "hosts", "{host}"}};
  const auto back = json::value_to<strg::Parser>(json::value_from(p));
  // Comparing the texts covers the written fields at once. A field that the writer leaves out,
  // such as stamp, would not be noticed here.
  EXPECT_EQ(Write(back), Write(p));
}

TEST(ContextCfgJson, ReaderLeavesOddMembersEmpty) {
  // The value 2 is refused but its entry keeps the name "f", and "x" still takes a place as an
  // empty entry, so the list has two. The unknown key "extra" is passed over.
  const auto c = json::value_to<strg::ContextCfg>(
      json::parse(R"({"extractor":1,"extractor_msg":"s","fields":[{"field":"f","value":2},"x"],)"
                  R"("collections":[{"name":"n","collection":"c","selector":"s","extra":1}]})"));
  EXPECT_EQ(c.extractor, "");
  EXPECT_EQ(c.extractor_msg, "s");
  // The lines below index the vector, so the test has to stop here if the size is wrong.
  ASSERT_EQ(c.fields.size(), 2u);
  EXPECT_EQ(c.fields[0].field, "f");
  EXPECT_EQ(c.fields[0].value, "");
  EXPECT_EQ(c.fields[1].field, "");
  ASSERT_EQ(c.collections.size(), 1u);
  EXPECT_EQ(c.collections[0].name, "n");
  EXPECT_EQ(c.collections[0].collection, "c");
  EXPECT_EQ(c.collections[0].selector, "s");

  const auto number = json::value_to<strg::ContextCfg>(json::parse(R"({"fields":[5]})"));
  ASSERT_EQ(number.fields.size(), 1u);
  EXPECT_EQ(number.fields[0].field, "");
  EXPECT_EQ(number.fields[0].value, "");
  EXPECT_TRUE(json::value_to<strg::ContextCfg>(json::parse("[]")).fields.empty());

  // An object is not searched for entries: {"a":1} gives no fields, whereas the array [5] above
  // gives one empty field.
  const auto empty = json::value_to<strg::ContextCfg>(json::parse(R"({"fields":{"a":1}})"));
  EXPECT_TRUE(empty.fields.empty());
  EXPECT_TRUE(json::value_to<strg::ContextCfg>(json::value(nullptr)).collections.empty());
}

}  // namespace
