// The storage index records of the management API: readers against tables of odd bodies,
// writers against exact texts, and reader(writer(x)) == x.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "storage/blob_header_json.h"
#include "storage/context_cfg_json.h"
#include "storage/filter_rules_json.h"
#include "storage/group_json.h"
#include "storage/originator_json.h"
#include "storage/parser_json.h"
#include "storage/storage_stats_json.h"
#include "tests/support/json_text.h"

namespace {

namespace json = boost::json;
using brd_test::AcceptedByJsonTool;

// Boost.JSON objects keep insertion order, so the text shows the order in which the writer adds
// its keys; the exact-text tests depend on that.
template <class T>
std::string Serialized(const T& record) {
  return json::serialize(json::value_from(record));
}

// parse throws on bad syntax, so the tables vary the kinds of values and keys, not the syntax. A
// throwing reader would fail the test: wrong kinds must fall back to defaults.
template <class T>
T Read(const char* text) {
  return json::value_to<T>(json::parse(text));
}

strg::Group MakeGroup(std::int64_t id, std::string name, std::string description,
                      std::set<std::int64_t> originators) {
  strg::Group g;
  g.id = id;
  g.name = std::move(name);
  g.description = std::move(description);
  g.originators = std::move(originators);
  return g;
}

TEST(GroupJson, Reader) {
  struct Case {
    const char* name;
    const char* text;
    strg::Group expected;
  };
  // An expected {} is a default group: id -1, empty texts, no members. Each bad key falls back
  // alone, but the member list is kept or dropped whole, so [1,2.5] loses its 1 too. The id must
  // be parsed as a signed integer, which 5.0 and 5e0 are not, while members may be doubles with a
  // whole value: 2.0 counts as 2.
  const Case cases[] = {
      {"array", "[1,2]", {}},
      {"number", "5", {}},
      {"null", "null", {}},
      {"all keys", R"({"id":7,"name":"n","description":"d","originators":[4,2],"version":"7"})",
       MakeGroup(7, "n", "d", {2, 4})},
      {"id as a double", R"({"id":5.0})", {}},
      {"id with an exponent", R"({"id":5e0})", {}},
      {"id as a text", R"({"id":"5"})", {}},
      {"id beyond the signed range", R"({"id":18446744073709551615})", {}},
      {"smallest id", R"({"id":-9223372036854775808})",
       MakeGroup(INT64_MIN, "", "", {})},
      {"largest id", R"({"id":9223372036854775807})", MakeGroup(INT64_MAX, "", "", {})},
      {"repeats collapse, 2.0 is 2", R"({"originators":[3,1,3,2.0]})",
       MakeGroup(-1, "", "", {1, 2, 3})},
      {"a fraction drops the list", R"({"originators":[1,2.5]})", {}},
      {"a text drops the list", R"({"originators":[1,"2"]})", {}},
      {"a boolean drops the list", R"({"originators":[1,true]})", {}},
      {"null element drops the list", R"({"originators":[1,null]})", {}},
      {"beyond the signed range drops the list", R"({"originators":[18446744073709551615]})",
       {}},
      {"too large a double drops the list", R"({"originators":[1e30]})", {}},
      {"originators not an array", R"({"originators":{"a":1}})", {}},
      {"wrong kinds, one good key", R"({"id":true,"name":3,"description":"d"})",
       MakeGroup(-1, "", "d", {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read<strg::Group>(c.text), c.expected);
  }
}

TEST(GroupJson, WriterExactTextAndReadBack) {
  // The id is above 2^53, so a detour through a double could change its digits. The members are
  // given as 3, 1, 2 and written in ascending order, as they sit in a std::set.
  const strg::Group g = MakeGroup(638412345678901234, "web \"front\"", "d", {3, 1, 2});
  const std::string text = Serialized(g);
  EXPECT_EQ(text,
            R"({"id":638412345678901234,"name":"web \"front\"","description":"d",)"
            R"("originators":[1,2,3]})");
  EXPECT_TRUE(AcceptedByJsonTool(text));
  EXPECT_EQ(Read<strg::Group>(text.c_str()), g);
  EXPECT_EQ(Serialized(strg::Group{}), R"({"id":-1,"name":"","description":"","originators":[]})");
  EXPECT_EQ(json::value_to<strg::Group>(json::value_from(strg::Group{})), strg::Group{});
}

// stamp and valid are not parameters and keep their defaults, -1 and true, which the reader must
// leave alone.
strg::Originator MakeOriginator(bool enabled, std::int64_t index, std::int64_t parser,
                                std::string id, std::string name, std::string description) {
  strg::Originator o;
  o.enabled = enabled;
  o.index = index;
  o.parser = parser;
  o.id = std::move(id);
  o.name = std::move(name);
  o.description = std::move(description);
  return o;
}

TEST(OriginatorJson, Reader) {
  struct Case {
    const char* name;
    const char* text;
    strg::Originator expected;
  };
  // index and parser start at -1 and enabled at true. The "wrong kinds" case must give exactly
  // that default: enabled 0 is not taken for false, nor index 4.0 for 4.
  const Case cases[] = {
      {"array", "[]", {}},
      {"empty object keeps the defined starts", "{}", MakeOriginator(true, -1, -1, "", "", "")},
      {"all keys",
       R"({"enabled":false,"index":4,"parser":12,"id":"10.0.0.1","name":"n","description":"d",)"
       R"("stamp":9,"valid":false})",
       MakeOriginator(false, 4, 12, "10.0.0.1", "n", "d")},
      {"wrong kinds",
       R"({"enabled":0,"index":4.0,"parser":"12","id":1,"name":null,"description":[]})",
       {}},
      {"index beyond the signed range", R"({"index":18446744073709551615})", {}},
      {"negative index taken", R"({"index":-5})", MakeOriginator(true, -5, -1, "", "", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto o = Read<strg::Originator>(c.text);
    EXPECT_EQ(o, c.expected);
    // Checked apart from the equality above, since the "all keys" text carries stamp 9 and valid
    // false and neither may get through.
    EXPECT_EQ(o.stamp, -1);
    EXPECT_TRUE(o.valid);
  }
}

TEST(OriginatorJson, WriterStartsWithEnabledAndLeavesTheStampOut) {
  strg::Originator o = MakeOriginator(false, 4, 638412345678901234, "10.0.0.1", "gw", "");
  o.stamp = 77;
  o.valid = false;
  const std::string text = Serialized(o);
  EXPECT_EQ(text, R"({"enabled":false,"index":4,"parser":638412345678901234,"id":"10.0.0.1",)"
                  R"("name":"gw","description":""})");
  EXPECT_TRUE(AcceptedByJsonTool(text));
  // Neither value was written, so the record read back has the defaults; o must return to them
  // before the comparison.
  o.stamp = -1;
  o.valid = true;
  EXPECT_EQ(Read<strg::Originator>(text.c_str()), o);
}

TEST(OriginatorIdNameJson, ReaderTakesOnlyASignedIntegerForTheIndex) {
  struct Case {
    const char* name;
    const char* text;
    std::int64_t index;
    const char* id;
    const char* originator_name;
  };
  // Here a missing or refused index is 0, not -1 as in the full originator record. A refused index
  // does not spoil the rest: 7.0 gives index 0 while the id "a" is still taken.
  const Case cases[] = {
      {"not an object", R"([1,"a","b"])", 0, "", ""},
      {"null", "null", 0, "", ""},
      {"empty object", "{}", 0, "", ""},
      {"all keys, others ignored", R"({"index":7,"id":"10.0.0.1","name":"gw","parser":3})", 7,
       "10.0.0.1", "gw"},
      {"negative index", R"({"index":-2})", -2, "", ""},
      {"floating-point index", R"({"index":7.0,"id":"a"})", 0, "a", ""},
      {"unsigned index", R"({"index":18446744073709551615})", 0, "", ""},
      {"index as text", R"({"index":"7"})", 0, "", ""},
      {"texts of other kinds", R"({"index":1,"id":5,"name":null})", 1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = Read<strg::OriginatorIdName>(c.text);
    EXPECT_EQ(r.index, c.index);
    EXPECT_EQ(r.id, c.id);
    EXPECT_EQ(r.name, c.originator_name);
  }
}

TEST(BlobHeaderJson, ReaderWriterAndReadBack) {
  struct Case {
    const char* name;
    const char* text;
    std::string header_name, description;
    std::int64_t count;
  };
  // 9223372036854775808 is one more than the largest signed 64-bit value; it is parsed as unsigned
  // and refused, so count stays 0. A negative count is taken as it is.
  const Case cases[] = {
      {"not an object", "\"x\"", "", "", 0},
      {"all keys", R"({"name":"n","description":"d","count":12})", "n", "d", 12},
      {"count as a double", R"({"count":12.0})", "", "", 0},
      {"count as a text", R"({"count":"12"})", "", "", 0},
      {"count beyond the signed range", R"({"count":9223372036854775808})", "", "", 0},
      {"negative count taken", R"({"count":-3})", "", "", -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto b = Read<strg::BlobHeader>(c.text);
    EXPECT_EQ(b.name, c.header_name);
    EXPECT_EQ(b.description, c.description);
    EXPECT_EQ(b.count, c.count);
  }

  strg::BlobHeader b;
  b.name = "hosts";
  // Letters outside ASCII go out unescaped, while the backslash is doubled and the tab becomes an
  // escape of two characters.
  b.description = "ünïcode \\ tab\t";
  b.count = 42;
  const std::string text = Serialized(b);
  EXPECT_EQ(text, R"({"name":"hosts","description":"ünïcode \\ tab\t","count":42})");
  EXPECT_TRUE(AcceptedByJsonTool(text));
  EXPECT_EQ(Read<strg::BlobHeader>(text.c_str()), b);
}

TEST(StorageCountersJson, WritersExactText) {
  strg::HourSize size;
  size.hour = 473040;
  // The largest unsigned 64-bit value; written through a signed type it would come out as -1.
  size.size = 18446744073709551615u;
  const std::vector<strg::HourSize> sizes = {size, {}};
  std::string text = Serialized(sizes);
  EXPECT_EQ(text, R"([{"hour":473040,"size":18446744073709551615},{"hour":0,"size":0}])");
  EXPECT_TRUE(AcceptedByJsonTool(text));

  // Always 8 counters, also when all are 0.
  strg::OriginatorCounters zero;
  zero.originator = 3;
  strg::OriginatorCounters some;
  some.originator = 9;
  some.counters = {1, 2, 3, 4, 5, 6, 7, 18446744073709551615u};
  strg::HourCounters hour;
  hour.hour = -1;
  hour.originators = {zero, some};
  text = Serialized(std::vector<strg::HourCounters>{hour});
  EXPECT_EQ(text, R"([{"hour":-1,"originators":[{"originator":3,"counters":[0,0,0,0,0,0,0,0]},)"
                  R"({"originator":9,"counters":[1,2,3,4,5,6,7,18446744073709551615]}]}])");
  EXPECT_TRUE(AcceptedByJsonTool(text));

  strg::HourRangeCounters range;
  // Both 32-bit limits, to show that neither end is clamped or wrapped.
  range.from = INT32_MIN;
  range.until = INT32_MAX;
  range.originators = {zero};
  // The second range is default-made and must still write all its keys, with an empty list rather
  // than null.
  text = Serialized(std::vector<strg::HourRangeCounters>{range, {}});
  EXPECT_EQ(text, R"([{"from":-2147483648,"until":2147483647,"originators":)"
                  R"([{"originator":3,"counters":[0,0,0,0,0,0,0,0]}]},)"
                  R"({"from":0,"until":0,"originators":[]}])");
  EXPECT_TRUE(AcceptedByJsonTool(text));
}

strg::ContextCfg FullContext() {
  strg::ContextCfg c;
  c.extractor = "(?<host>\\S+)";
  c.extractor_msg = "gw1 up";
  // The blank second field shows that empty entries are written and read back, not skipped.
  c.fields = {{"site", "{host}"}, {}};
  c.collections = {{"loc", "locations", "{host}"}};
  return c;
}

TEST(ContextCfgJson, WriterExactTextAndReadBack) {
  const strg::ContextCfg c = FullContext();
  const std::string text = Serialized(c);
  // The delimiter j is needed because the extractor's text contains a closing parenthesis followed
  // by a quote, which would end a plain raw string. The pattern's single backslash is doubled by
  // JSON escaping.
  EXPECT_EQ(text, R"j({"extractor":"(?<host>\\S+)","extractor_msg":"gw1 up",)j"
                  R"("fields":[{"field":"site","value":"{host}"},{"field":"","value":""}],)"
                  R"("collections":[{"name":"loc","collection":"locations","selector":"{host}"}]})");
  EXPECT_TRUE(AcceptedByJsonTool(text));
  EXPECT_EQ(Read<strg::ContextCfg>(text.c_str()), c);
  // The element 7 is not an object but still becomes a blank field, so later elements keep their
  // positions.
  EXPECT_EQ(Read<strg::ContextCfg>(R"({"fields":[7,{"field":"f"}],"collections":"x"})").fields,
            (std::vector<strg::ContextCfg::Field>{{}, {"f", ""}}));
}

TEST(FilterRulesJson, FullRecordReadsBackAndPassesJsonTool) {
  strg::FilterRules f;
  // The minimum lies above the maximum, and both survive unchanged: neither writer nor reader
  // orders them.
  f.min_severity = 5;
  f.max_severity = 2;
  f.group = "g";
  f.filter = "host == \"a\"";
  f.originators = {"10.0.0.1", "gw"};
  const std::string text = Serialized(f);
  // version is written first although the test sets no such value; the read-back shows that the
  // reader accepts the extra key.
  EXPECT_EQ(text, R"({"version":"7","min_severity":5,"max_severity":2,"group":"g",)"
                  R"("filter":"host == \"a\"","originators":["10.0.0.1","gw"]})");
  EXPECT_TRUE(AcceptedByJsonTool(text));
  EXPECT_EQ(Read<strg::FilterRules>(text.c_str()), f);
  EXPECT_EQ(Read<strg::FilterRules>("[]"), strg::FilterRules{});
}

TEST(ParserJson, FullRecordReadsBackAndPassesJsonTool) {
  strg::Parser p;
  p.name = "n";
  p.context = FullContext();
  // params is a text that itself holds JSON, so its quotes are escaped inside the outer text and
  // it must come back as a text, not as an object.
  p.sections = {{"skip-spaces", ""}, {"kv", R"({"sep":"="})"}};
  const std::string without_id = Serialized(p);
  EXPECT_TRUE(AcceptedByJsonTool(without_id));
  // An id that was not set is left out rather than written as a default; once it is 12, it goes
  // last, after the sections.
  EXPECT_EQ(without_id.find("\"id\""), std::string::npos);
  EXPECT_EQ(Read<strg::Parser>(without_id.c_str()), p);
  p.id = 12;
  const std::string with_id = Serialized(p);
  EXPECT_TRUE(with_id.ends_with(R"(],"id":12})")) << with_id;
  EXPECT_TRUE(AcceptedByJsonTool(with_id));
  EXPECT_EQ(Read<strg::Parser>(with_id.c_str()), p);

  // A section without params gets an empty text, and the 7 becomes a blank section in its place.
  const auto two = Read<strg::Parser>(R"({"sections":[{"type":"skip-spaces"},7]})");
  EXPECT_EQ(two.sections, (std::vector<strg::Parser::Section>{{"skip-spaces", ""}, {}}));
  EXPECT_EQ(Read<strg::Parser>("null"), strg::Parser{});
}

}  // namespace
