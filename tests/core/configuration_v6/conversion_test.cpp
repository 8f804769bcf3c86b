/*
 * Tests the parts that the configuration merge is built from, from the lowest layer up.
 * FindPointer and WritePointer reach into a document, and a rule takes one source value and writes
 * it through a pointer, or writes nothing if the value does not fit. ApplyPairs runs a table of
 * such rules, and ForEach builds a list by calling an element converter for its objects. The last
 * tests cover converters that fill a whole target object and the reader of storage limits.
 */
#include "core/configuration_v6/conversion.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/configuration_v6/json_pointer.h"
#include "tests/support/json_text.h"

namespace {

namespace json = boost::json;
using namespace core::v6;

using brd_test::J;

// In a segment "~1" stands for "/" and "~0" for "~", so "/a~1b" finds the key "a/b" while "/a/b"
// looks for a key "a". "//" has two empty segments and steps through the key "" twice, giving 2.
// An index must be in range and without leading zeros, and "-" names no element. A bad escape, a
// missing first slash or a step into a number gives nullptr.
TEST(JsonPointer, FindsThroughObjectsAndArraysWithEscapedSegments) {
  const json::value doc = J(R"({"a/b":{"m~n":[10,{"x":1}]},"":{"":2}})");
  struct Case {
    std::string_view pointer;
    const char* expected;  // nullptr: does not resolve
  } cases[] = {
      {"", R"({"a/b":{"m~n":[10,{"x":1}]},"":{"":2}})"},
      {"/a~1b/m~0n/0", "10"},
      {"/a~1b/m~0n/1/x", "1"},
      {"//", "2"},
      {"/a~1b/m~0n/2", nullptr},
      {"/a~1b/m~0n/01", nullptr},
      {"/a~1b/m~0n/-", nullptr},
      {"/a/b", nullptr},
      {"/a~2b", nullptr},
      {"/a~", nullptr},
      {"a~1b", nullptr},
      {"/a~1b/m~0n/0/x", nullptr},
  };
  for (const Case& c : cases) {
    const json::value* found = FindPointer(doc, c.pointer);
    if (c.expected == nullptr) {
      EXPECT_EQ(found, nullptr) << c.pointer;
    } else {
      ASSERT_NE(found, nullptr) << c.pointer;
      EXPECT_EQ(*found, J(c.expected)) << c.pointer;
    }
  }
}

TEST(JsonPointer, WriteCreatesReplacesAppendsAndSkipsNonObjects) {
  json::value doc = J(R"({"keep":1,"n":5,"o":{"x":1,"y":2},"list":[{}]})");
  EXPECT_TRUE(WritePointer(doc, "/o/x", "new"));           // replaced in its place
  EXPECT_TRUE(WritePointer(doc, "/deep/er/x~1y", true));   // objects created, segment unescaped
  EXPECT_TRUE(WritePointer(doc, "/o/z", 3));               // appended after y
  EXPECT_FALSE(WritePointer(doc, "/n/x", 1));              // through a number
  EXPECT_FALSE(WritePointer(doc, "/list/0/x", 1));         // through an array
  EXPECT_FALSE(WritePointer(doc, "/bad/~9", 1));           // malformed: nothing created
  // The serialized text shows positions: x keeps its place before y, z comes after it, and "deep"
  // is at the end. No "bad" object appears, so the pointer is checked as a whole before anything
  // is created.
  EXPECT_EQ(json::serialize(doc),
            R"({"keep":1,"n":5,"o":{"x":"new","y":2,"z":3},"list":[{}],"deep":{"er":{"x/y":true}}})");
  // A root that is not an object cannot take members and is left as it was.
  json::value number = 7;
  EXPECT_FALSE(WritePointer(number, "/a", 1));
  EXPECT_EQ(number, J("7"));
}

// Applies `rule` to `source` (a JSON text, or nullptr for a missing source) onto {"t":"old"}
// and gives the resulting "t", or "old" when nothing was written.
json::value Apply(Rule rule, const char* source) {
  json::value current = J(R"({"t":"old"})");
  const json::value previous = source ? J(source) : json::value{};
  // A missing source is passed as a null pointer, which is not the same as a pointer to a JSON
  // null.
  rule(source ? &previous : nullptr, current, "/t");
  return current.at("t");
}

// Only the exact lower-case texts "true" and "false" are converted. Even a real JSON boolean is
// ignored, because the rule reads text.
TEST(ConversionRules, Bool) {
  struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      {R"("true")", "true"},  {R"("false")", "false"}, {R"("True")", R"("old")"},
      {R"("TRUE")", R"("old")"}, {R"("1")", R"("old")"},  {"true", R"("old")"},
      {"1", R"("old")"},        {nullptr, R"("old")"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Apply(ConvertBool, c.source), J(c.expected)) << (c.source ? c.source : "missing");
}

// The rule reads an optional minus and then digits, and stops at the first other character, so
// "12abc" gives 12. Leading spaces, a plus sign or a lone minus give no number. The smallest
// 64-bit value is accepted, while 9223372036854775808, one above the largest, is refused and not
// clamped. A JSON number is no text and leaves the old value.
TEST(ConversionRules, IntUsesTheDecimalTextRule) {
  struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      {R"("42")", "42"},
      {R"("-7")", "-7"},
      {R"("12abc")", "12"},
      {R"("-9223372036854775808")", "-9223372036854775808"},
      {R"("")", R"("old")"},
      {R"(" 5")", R"("old")"},
      {R"("+5")", R"("old")"},
      {R"("-")", R"("old")"},
      {R"("abc")", R"("old")"},
      {R"("9223372036854775808")", R"("old")"},
      {"42", R"("old")"},
      {nullptr, R"("old")"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Apply(ConvertInt, c.source), J(c.expected)) << (c.source ? c.source : "missing");
}

// ConvertArrayAsIs differs from the other rules here: a source that is missing or not an array
// still causes a write, of an empty array. The elements themselves are copied without any check or
// conversion.
TEST(ConversionRules, StrAndArrayAsIs) {
  EXPECT_EQ(Apply(ConvertStr, R"("x")"), J(R"("x")"));
  EXPECT_EQ(Apply(ConvertStr, "5"), J(R"("old")"));
  EXPECT_EQ(Apply(ConvertStr, nullptr), J(R"("old")"));
  EXPECT_EQ(Apply(ConvertArrayAsIs, R"([1,"a",{}])"), J(R"([1,"a",{}])"));
  EXPECT_EQ(Apply(ConvertArrayAsIs, R"("a")"), J("[]"));
  json::value current = J(R"({"list":[1,2,3]})");
  ConvertArrayAsIs(nullptr, current, "/list");  // a missing list empties the current one
  EXPECT_EQ(current, J(R"({"list":[]})"));
}

// A missing or non-array source leaves the target untouched, unlike ConvertArrayAsIs. An array
// replaces the target list, and its objects are built anew: {} yields only the fixed "resizable",
// and the old name "a" does not come through. Elements that are not objects are skipped, an absent
// list is created, and a target that holds something else, such as 5, stays.
TEST(ConversionRules, ForEach) {
  struct Case {
    const char* source;   // "/list" of the previous document; nullptr: missing
    const char* current;
    const char* expected;
  } cases[] = {
      {nullptr, R"({"list":[{"name":"a"}]})", R"({"list":[{"name":"a"}]})"},
      {R"("x")", R"({"list":[{"name":"a"}]})", R"({"list":[{"name":"a"}]})"},
      {"[]", R"({"list":[{"name":"a"}]})", R"({"list":[]})"},
      {R"(["x",{}])", R"({"list":[{"name":"a"}]})", R"({"list":[{"resizable":true}]})"},
      {R"([{"name":"n","width":"20"}])", "{}", R"({"list":[{"name":"n","width":20,"resizable":true}]})"},
      {"[{}]", R"({"list":5})", R"({"list":5})"},
  };
  for (const Case& c : cases) {
    json::value current = J(c.current);
    const json::value previous = c.source ? J(c.source) : json::value{};
    ForEach(c.source ? &previous : nullptr, current, "/list", ConvertLayoutColumn);
    EXPECT_EQ(current, J(c.expected)) << (c.source ? c.source : "missing");
  }
}

// "/n/a" would have to step into the number 1, so that write fails. The failure does not stop the
// table: the second pair still writes "b".
TEST(ConversionRules, PairThroughANumberIsSkippedAlone) {
  constexpr Pair pairs[] = {
      {"/a", "/n/a", ConvertStr},
      {"/b", "/b", ConvertStr},
  };
  json::value current = J(R"({"n":1})");
  ApplyPairs(J(R"({"a":"x","b":"y"})"), current, pairs);
  EXPECT_EQ(json::serialize(current), R"({"n":1,"b":"y"})");
}

json::value ConvertOne(ElementConverter convert, std::string_view element) {
  json::array out;
  convert(J(element), out);
  EXPECT_EQ(out.size(), 1u);
  // front() on an empty array is undefined, so a converter that added nothing yields null here
  // after the failed size check.
  return out.empty() ? json::value{} : out.front();
}

// Output members follow the converter's own table, not the source: the column lists width before
// name but comes out with name first. Members without a pair, such as "extra", are dropped.
// "resizable" is true even when the source says "false", and an alert's name is also written as
// its subject, so "disk" appears twice.
TEST(ElementConverters, BuildOneObjectInPairOrder) {
  struct Case {
    ElementConverter convert;
    const char* element;
    const char* expected;
  } cases[] = {
      {ConvertLayoutColumn, "{}", R"({"resizable":true})"},
      {ConvertLayoutColumn, R"({"resizable":"false","width":"80","name":"c"})",
       R"({"name":"c","width":80,"resizable":true})"},
      {ConvertAlert, R"({"alert":"text","name":"disk"})",
       R"({"name":"disk","body":"text","subject":"disk"})"},
      {ConvertSmtpProfile,
       R"({"name":"p","server":"s","login":"l","password":"pw","from":"f","port":"465",
           "starttls":"true","secure":"false","timeout":"30","extra":"x"})",
       R"({"name":"p","server":"s","login":"l","password":"pw","from":"f","port":465,
           "starttls":true,"secure":false,"timeout":30})"},
      {ConvertDynamicOriginator,
       R"({"addr_min":"10.0.0.1","addr_max":"10.0.0.9","regexp":"r","type":"2",
           "discard_if_unable_to_extract":"true","create_originators":"false"})",
       R"({"addr_min":"10.0.0.1","addr_max":"10.0.0.9","regexp":"r","type":2,
           "discard_if_unable_to_extract":true,"create_originators":false})"},
      {ConvertDbCommand, R"({"command":"INSERT","filter":"f"})", R"({"format":"INSERT","filter":"f"})"},
      {ConvertLayoutColor, R"({"name":"red","filter":"f","color_front":"255","color_back":"0"})",
       R"({"name":"red","filter":"f","color_front":255,"color_back":0})"},
      {ConvertLayoutDetailsPart, R"({"name":"n","format":"<b>","filter":"f","x":"1"})",
       R"({"name":"n","format":"<b>","filter":"f"})"},
  };
  for (const Case& c : cases) {
    const json::value converted = ConvertOne(c.convert, c.element);
    // Serialized, so that the member order is compared too.
    EXPECT_EQ(json::serialize(converted), json::serialize(J(c.expected))) << c.element;
  }
}

// The target has room for one group, so a name is kept only if the list holds exactly one; "web"
// and "db" together give "". The old target content is thrown away, and "originators" and "group"
// are written even for an empty source. "complex" becomes "filter".
TEST(ConvertFilter, KeepsOnlyASingleGroup) {
  struct Case {
    const char* previous;
    const char* expected;
  } cases[] = {
      {"{}", R"({"originators":[],"group":""})"},
      {R"({"groups":["web"]})", R"({"originators":[],"group":"web"})"},
      {R"({"groups":["web","db"]})", R"({"originators":[],"group":""})"},
      {R"({"groups":[]})", R"({"originators":[],"group":""})"},
      {R"({"groups":"web"})", R"({"originators":[],"group":""})"},
      {R"({"min_severity":"2","max_severity":"5","complex":"x","originators":["o1"]})",
       R"({"min_severity":2,"max_severity":5,"filter":"x","originators":["o1"],"group":""})"},
  };
  for (const Case& c : cases) {
    json::value target = J(R"({"old":1})");
    ConvertFilter(J(c.previous), target);
    EXPECT_EQ(json::serialize(target), json::serialize(J(c.expected))) << c.previous;
  }
}

TEST(ConvertContext, ExtractorAndFields) {
  json::value target = J(R"({"collections":[]})");
  // The j in the raw string delimiter is needed because the text itself contains a parenthesis
  // followed by a quote, which would end a plain raw string.
  ConvertContext(J(R"j({"extractor":"(?<a>x)","fields":[{"field":"f","value":"v"}]})j"), target);
  EXPECT_EQ(json::serialize(target),
            R"j({"extractor":"(?<a>x)","fields":[{"field":"f","value":"v"}]})j");
  // The same target is used again to show that nothing survives from the first call: the extractor
  // is gone and "fields" is an empty array.
  ConvertContext(J("{}"), target);
  EXPECT_EQ(json::serialize(target), R"({"fields":[]})");
}

// The two limits are read independently, so one can be absent while the other is set. "30" days
// become 30 * 24 = 720 hours, and a day count whose product does not fit 64 bits gives no value.
// "0" is a real limit of zero and differs from an absent one.
TEST(ReadBrd6StorageLimits, DaysBecomeHoursEachAbsentByItself) {
  struct Case {
    const char* previous;
    std::optional<std::int64_t> hours;
    std::optional<std::int64_t> gb;
  } cases[] = {
      {R"({"storage":{"keep_days":"30"}})", 720, std::nullopt},
      {R"({"storage":{"keep_days":30,"keep_gbs":"12"}})", std::nullopt, 12},
      {R"({"storage":{"keep_days":"x","keep_gbs":"0"}})", std::nullopt, 0},
      {R"({"storage":{"keep_days":"9223372036854775807"}})", std::nullopt, std::nullopt},
      {"{}", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const Brd6StorageLimits limits = ReadBrd6StorageLimits(J(c.previous));
    EXPECT_EQ(limits.keep_hours, c.hours) << c.previous;
    EXPECT_EQ(limits.keep_gb, c.gb) << c.previous;
  }
  const json::value text = "15x";
  EXPECT_EQ(ParseBrd6Int(&text), 15);
  EXPECT_EQ(ParseBrd6Int(nullptr), std::nullopt);
}

}  // namespace
