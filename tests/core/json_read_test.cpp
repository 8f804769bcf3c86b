// The key rules every API record reader shares: "integer" keys, ranges, and lists taken whole.

#include "core/json_read.h"

#include <gtest/gtest.h>

namespace {

namespace json = boost::json;
using namespace core::json_read;

TEST(JsonRead, IntegerTakesOnlyPlainSigned64BitNumbers) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"5", 5},
      {"-1", -1},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"5.0", std::nullopt},
      {"5e0", std::nullopt},
      {"\"5\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[5]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IntegerOf(json::parse(c.text)), c.expected);
    std::int64_t out = 77;
    ReadInteger(json::object{{"k", json::parse(c.text)}}, "k", out);
    EXPECT_EQ(out, c.expected.value_or(77));
  }
  // A value made in code as unsigned counts as long as it fits.
  EXPECT_EQ(IntegerOf(json::value(std::uint64_t{12})), 12);
}

TEST(JsonRead, IntegerRangeIsTestedUnsigned) {
  struct Case {
    const char* text;
    std::uint64_t low, high;
    int expected;
  };
  const Case cases[] = {
      {"0", 0, 7, 0},   {"7", 0, 7, 7},  {"8", 0, 7, 99},   {"-1", 0, 7, 99},
      {"3.0", 0, 7, 99}, {"1", 1, 10, 1}, {"0", 1, 10, 99},  {"-9223372036854775808", 0, 7, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int out = 99;
    ReadIntegerIn(json::object{{"k", json::parse(c.text)}}, "k", out, c.low, c.high);
    EXPECT_EQ(out, c.expected);
  }
  std::uint32_t colour = 5;
  ReadIntegerIn(json::object{{"k", 4294967296}}, "k", colour, 0, 0xFFFFFFFF);
  EXPECT_EQ(colour, 5u);
  ReadIntegerIn(json::object{{"k", 4294967295}}, "k", colour, 0, 0xFFFFFFFF);
  EXPECT_EQ(colour, 0xFFFFFFFFu);
}

TEST(JsonRead, PlainListsAreTakenWholeOrNotAtAll) {
  struct Case {
    const char* text;
    std::vector<std::int64_t> expected;
  };
  const std::vector<std::int64_t> kept = {42};
  const Case cases[] = {
      {R"({"k":[3,1,3,2.0]})", {3, 1, 3, 2}},
      {R"({"k":[]})", {}},
      {R"({"k":[1,2.5]})", kept},
      {R"({"k":[1,"2"]})", kept},
      {R"({"k":[1,null]})", kept},
      {R"({"k":[1,true]})", kept},
      {R"({"k":[1e300]})", kept},
      {R"({"k":[18446744073709551615]})", kept},
      {R"({"k":"1"})", kept},
      {R"({"j":[1]})", kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::int64_t> out = kept;
    ReadPlainList(json::parse(c.text).as_object(), "k", out);
    EXPECT_EQ(out, c.expected);
  }
  std::vector<std::string> texts = {"x"};
  ReadPlainList(json::parse(R"({"k":["a",1]})").as_object(), "k", texts);
  EXPECT_EQ(texts, std::vector<std::string>{"x"});
  ReadPlainList(json::parse(R"({"k":["a","b"]})").as_object(), "k", texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));
}

}  // namespace

namespace notes {

struct Inner {
  std::int64_t n = 7;
};
Inner tag_invoke(json::value_to_tag<Inner>, const json::value& jv) {
  Inner r;
  if (const json::object* o = jv.if_object()) ReadIntegerIn(*o, "n", r.n, 1, 9);
  return r;
}

struct Outer {
  bool flag = false;
  Inner one;
  std::vector<Inner> many;
};
Outer Read(const json::value& jv) {
  Outer r;
  const json::object& o = jv.as_object();
  ReadBool(o, "flag", r.flag);
  ReadRecord(o, "one", r.one);
  ReadRecordList(o, "many", r.many);
  return r;
}

}  // namespace notes

// Without a ReadNotes open a reader keeps its defaults silently, as for a file read at start;
// with one, each key it passes over is noted with its JSON pointer, and every key it asks for
// is listed with the kind and range it takes.
TEST(ReadNotes, ReadersNoteWhatTheyPassOverOnlyWhileOpen) {
  const json::value doc = json::parse(
      R"({"flag":"yes","one":{"n":"3"},"many":[{"n":4},5,{"n":10}],"unknown":1})");
  EXPECT_FALSE(core::Noting());
  const notes::Outer lenient = notes::Read(doc);
  EXPECT_FALSE(lenient.flag);
  EXPECT_EQ(lenient.one.n, 7);
  ASSERT_EQ(lenient.many.size(), 3u);
  EXPECT_EQ(lenient.many[0].n, 4);

  core::ReadNotes sink;
  EXPECT_TRUE(core::Noting());
  const notes::Outer strict = notes::Read(doc);
  EXPECT_EQ(strict.many[0].n, 4);  // the same values: only the notes differ
  std::vector<std::string> pointers;
  for (const core::ReadNote& note : sink.Notes()) pointers.push_back(note.pointer);
  EXPECT_EQ(pointers, (std::vector<std::string>{"/flag", "/one/n", "/many/1", "/many/2/n"}));
  EXPECT_EQ(sink.Notes()[3].why, "a whole number from 1 to 9 is required; it is 10.");
  std::vector<std::string> keys;
  for (const core::KeyAsked& key : sink.Keys()) keys.push_back(key.pointer);
  // The element that is no object has no keys to ask for.
  EXPECT_EQ(keys, (std::vector<std::string>{"/flag", "/one", "/one/n", "/many", "/many/0/n",
                                            "/many/2/n"}));
  {
    core::ReadNotes inner;  // collects alone, and hands the thread back when it closes
    notes::Read(json::parse(R"({"flag":1})"));
    EXPECT_EQ(inner.Notes().size(), 1u);
  }
  EXPECT_EQ(sink.Notes().size(), 4u);
}

TEST(ReadNotes, PointerAsPath) {
  EXPECT_EQ(core::PointerAsPath("/network/0/port"), "network[0].port");
  EXPECT_EQ(core::PointerAsPath("/ui/tls_config/version"), "ui.tls_config.version");
  EXPECT_EQ(core::PointerAsPath("/a~1b/c~0d"), "a/b.c~d");
  EXPECT_EQ(core::PointerAsPath(""), "");
}
