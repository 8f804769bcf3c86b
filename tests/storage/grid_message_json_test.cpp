// The viewer's rows as the server writes them and the console reads them back.

#include "storage/grid_message_json.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace json = boost::json;
using strg::GridMessage;

// Checks the JSON form of a grid row in both directions. Expected rows are built by a helper, JSON
// text is parsed and converted to GridMessage, and rows are serialized back through value_from.
// Reading is forgiving member by member: one that does not convert keeps its default while the
// others are still taken. Writing is checked as exact text and then by a round trip.
GridMessage Row(std::int64_t i, std::uint32_t f, std::uint32_t b, std::vector<std::string> c) {
  GridMessage m;
  m.i = i;
  m.f = f;
  m.b = b;
  m.c = std::move(c);
  return m;
}

std::string Write(const GridMessage& m) { return json::serialize(json::value_from(m)); }

TEST(GridMessageJson, ReaderTakesOnlyWhatConverts) {
  const GridMessage def;
  EXPECT_EQ(def.i, -1);
  EXPECT_EQ(def.f, 0u);
  EXPECT_EQ(def.b, 0xFFFFFFu);
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* name;
    const char* text;
    GridMessage want;
  };
  // A bad cell costs the whole list but not the row: with ["a",1,"b"] the cells come back empty
  // while i is still 3. A double counts as an integer only when whole, so 5.0 gives 5 and 5.5
  // leaves -1.
  const Case cases[] = {
      {"not an object", R"(["i",5])", def},
      {"null", "null", def},
      {"empty object", "{}", def},
      {"all members", R"({"i":1700000000000001,"f":255,"b":0,"c":["a","b c"]})",
       Row(1700000000000001, 255, 0, {"a", "b c"})},
      {"id as whole double", R"({"i":5.0})", Row(5, 0, 0xFFFFFF, {})},
      {"id with fraction", R"({"i":5.5})", def},
      {"id as text", R"({"i":"5"})", def},
      {"id beyond 64 bits", R"({"i":9223372036854775808})", def},
      {"id at the lower limit", R"({"i":-9223372036854775808})", Row(kMin, 0, 0xFFFFFF, {})},
      {"text colour -1 kept", R"({"f":-1})", def},
      {"text colour at the limit", R"({"f":4294967295})", Row(-1, 4294967295u, 0xFFFFFF, {})},
      {"text colour beyond 32 bits", R"({"f":4294967296})", def},
      {"background as whole double", R"({"b":255.0})", Row(-1, 0, 255, {})},
      {"background as bool", R"({"b":true})", def},
      {"a number among the cells", R"({"i":3,"c":["a",1,"b"]})", Row(3, 0, 0xFFFFFF, {})},
      {"cells as text", R"({"c":"a"})", def},
      {"no cells", R"({"c":[]})", def},
      {"empty cell kept", R"({"c":["",""]})", Row(-1, 0, 0xFFFFFF, {"", ""})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = json::value_to<GridMessage>(json::parse(c.text));
    EXPECT_TRUE(got == c.want) << Write(got);
  }
}

TEST(GridMessageJson, WriterLeavesDefaultColoursOutAndReadsBack) {
  // Member order matters in this comparison: i and c come first, and the colours follow only when
  // they differ from 0 and 0xFFFFFF. An empty cell list is still written.
  EXPECT_EQ(Write(Row(7, 0, 0xFFFFFF, {"x"})), R"({"i":7,"c":["x"]})");
  EXPECT_EQ(Write(Row(7, 1, 2, {})), R"({"i":7,"c":[],"f":1,"b":2})");
  for (const GridMessage& m : {Row(7, 0, 0xFFFFFF, {"x"}), Row(-5, 0xFF, 0, {"é", "", "\t"}),
                               Row(1, 4294967295u, 4294967295u, {})}) {
    EXPECT_TRUE(json::value_to<GridMessage>(json::parse(Write(m))) == m) << Write(m);
  }
}

}  // namespace
