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
