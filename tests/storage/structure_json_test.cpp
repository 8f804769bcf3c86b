// The console's lenient readers of the storage counters: well-formed JSON never
// fails, every odd field takes its default, and what the server's writers
// produce reads back unchanged.

#include "storage/structure_json.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "storage/storage_stats_json.h"

namespace {

namespace json = boost::json;

// A field that is missing or can't be used becomes 0 without disturbing the other one. The two
// fields differ in strictness: size accepts a double with a whole value such as 2048.0, while hour
// refuses even 4.8e5.
TEST(StructureJson, HourSizeTable) {
  struct Case {
    const char* name;
    const char* in;
    std::int32_t hour;
    std::uint64_t size;
  };
  // The large numbers sit on type limits. 18446744073709551615 is the largest uint64 and is kept,
  // while 1.8446744073709552e19 is 2^64, one past it, and gives 0. An hour of 4294967297 is 2^32 +
  // 1, so its low 32 bits are 1, but 2^63 does not fit int64 and gives 0.
  const Case cases[] = {
      {"plain", R"({"hour":480000,"size":4096})", 480000, 4096},
      {"hour as text", R"({"hour":"5","size":10})", 0, 10},
      {"fractional size", R"({"hour":480000,"size":1.5})", 480000, 0},
      {"whole double size", R"({"size":2048.0})", 0, 2048},
      {"negative size", R"({"hour":1,"size":-1})", 1, 0},
      {"size above int64", R"({"size":18446744073709551615})", 0, 18446744073709551615ull},
      {"size double too large", R"({"size":1.8446744073709552e19})", 0, 0},
      {"hour with exponent", R"({"hour":4.8e5,"size":1})", 0, 1},
      {"hour keeps its low 32 bits", R"({"hour":4294967297})", 1, 0},
      {"negative hour", R"({"hour":-3})", -3, 0},
      {"hour beyond int64", R"({"hour":9223372036854775808})", 0, 0},
      {"not an object", R"([1,2])", 0, 0},
      {"null", "null", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // value_to throws when a conversion fails, so a reader that rejected one of these inputs would
    // fail the test here.
    const auto s = json::value_to<strg::HourSize>(json::parse(c.in));
    EXPECT_EQ(s.hour, c.hour);
    EXPECT_EQ(s.size, c.size);
  }
}

TEST(StructureJson, OriginatorCountersTable) {
  using Counters = std::array<std::uint64_t, 8>;
  const Counters zeros{};
  const Counters one_to_eight{1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* name;
    const char* in;
    std::int64_t originator;
    Counters counters;
  };
  // Counters are taken all or nothing: the array needs exactly eight usable entries, and a single
  // bad one turns all eight into zeros instead of just its own slot. The originator is judged
  // apart from them and falls back to -1, since 0 is an originator that can occur in the data.
  const Case cases[] = {
      {"plain", R"({"originator":3,"counters":[1,2,3,4,5,6,7,8]})", 3, one_to_eight},
      {"no originator", R"({"counters":[1,2,3,4,5,6,7,8]})", -1, one_to_eight},
      {"originator as text", R"({"originator":"3"})", -1, zeros},
      {"originator as whole double", R"({"originator":12.0})", 12, zeros},
      {"originator fractional", R"({"originator":12.5})", -1, zeros},
      {"originator beyond int64", R"({"originator":9223372036854775808})", -1, zeros},
      {"seven counters", R"({"originator":1,"counters":[1,2,3,4,5,6,7]})", 1, zeros},
      {"nine counters", R"({"originator":1,"counters":[1,2,3,4,5,6,7,8,9]})", 1, zeros},
      {"one negative counter", R"({"originator":1,"counters":[1,2,3,4,5,6,7,-8]})", 1, zeros},
      {"one counter as text", R"({"originator":1,"counters":[1,2,3,4,"5",6,7,8]})", 1, zeros},
      {"whole double counters", R"({"originator":1,"counters":[1.0,2,3,4,5,6,7,8e0]})", 1,
       one_to_eight},
      {"counters not an array", R"({"originator":1,"counters":{}})", 1, zeros},
      {"not an object", "7", -1, zeros},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto o = json::value_to<strg::OriginatorCounters>(json::parse(c.in));
    EXPECT_EQ(o.originator, c.originator);
    EXPECT_EQ(o.counters, c.counters);
  }
}

TEST(StructureJson, CounterRecordsTakeDefaultsPerField) {
  // The string "odd" still takes up a place as a default record, so the list keeps its length and
  // the records after it keep their positions.
  const auto hour = json::value_to<strg::HourCounters>(json::parse(
      R"({"hour":7,"originators":[{"originator":2},"odd",{"counters":[0,0,0,0,0,0,0,9]}]})"));
  EXPECT_EQ(hour.hour, 7);
  ASSERT_EQ(hour.originators.size(), 3u);
  EXPECT_EQ(hour.originators[0].originator, 2);
  EXPECT_EQ(hour.originators[1], (strg::OriginatorCounters{-1, {}}));
  EXPECT_EQ(hour.originators[2].originator, -1);
  EXPECT_EQ(hour.originators[2].counters[7], 9u);

  // Each field falls back alone: the text "11" makes until 0 and the object makes originators
  // empty, while from keeps its 10.
  const auto range = json::value_to<strg::HourRangeCounters>(
      json::parse(R"({"from":10,"until":"11","originators":{}})"));
  EXPECT_EQ(range.from, 10);
  EXPECT_EQ(range.until, 0);
  EXPECT_TRUE(range.originators.empty());

  // When the value is not an object at all, the whole record is the default one.
  EXPECT_EQ(json::value_to<strg::HourRangeCounters>(json::parse("[]")), strg::HourRangeCounters{});
  EXPECT_EQ(json::value_to<strg::HourCounters>(json::parse("true")), strg::HourCounters{});
}

// What the server writes, the console reads back as it was.
TEST(StructureJson, ReadsWhatTheWritersWrite) {
  const std::vector<strg::HourRangeCounters> ranges = {
      {491000, 491002, {{0, {1, 0, 0, 0, 0, 0, 5, 0}}, {17, {0, 0, 0, 0, 0, 0, 0, 3}}}, ""},
      {491002, 491003, {}, "file is not a database"}};
  // This round trip stays within json::value. The two below also go through text, where a number's
  // type has to be worked out again by the parser.
  const json::value written = json::value_from(ranges);
  EXPECT_EQ(json::value_to<std::vector<strg::HourRangeCounters>>(written), ranges);

  const std::vector<strg::HourCounters> hours = {{-5, {{3, {9, 9, 9, 9, 9, 9, 9, 9}}}, ""},
                                                 {-4, {}, "database disk image is malformed"}};
  EXPECT_EQ(json::value_to<std::vector<strg::HourCounters>>(
                json::parse(json::serialize(json::value_from(hours)))),
            hours);

  // The largest uint64 shows that sizes are written as integers. As a double it would round up to
  // 2^64, which the reader turns into 0.
  const std::vector<strg::HourSize> sizes = {{1, 18446744073709551615ull}, {2, 0}};
  EXPECT_EQ(json::value_to<std::vector<strg::HourSize>>(
                json::parse(json::serialize(json::value_from(sizes)))),
            sizes);
}

}  // namespace
