/*
 * Checks the conversion between PreprocessorConfig and JSON in both directions.
 */
#include "syslog/preprocessor/preprocessor_config_json.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace {

namespace json = boost::json;
using syslog::PreprocessorConfig;

TEST(PreprocessorConfig, ReaderKeepsDefaultsForWrongTypes) {
  struct Case { const char* name; const char* json; PreprocessorConfig expected; };
  // An empty {} stands for the default config. A wrong type is not coerced: the number 0 for
  // "utf8" leaves the default instead of reading as false.
  const Case cases[] = {
      {"not an object", "7", {}},
      {"all keys", R"({"utf8":false,"remove_bom":false,"remove_trailing_symbols":false,"locale":"cp1251"})",
       {false, false, false, "cp1251"}},
      {"wrong types", R"({"utf8":0,"remove_bom":"no","remove_trailing_symbols":null,"locale":5})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(json::value_to<PreprocessorConfig>(json::parse(c.json)) == c.expected);
  }
}

TEST(PreprocessorConfig, WriterRoundTrips) {
  const PreprocessorConfig cfg{false, true, false, "koi8-r"};
  const json::value v = json::value_from(cfg);
  // Comparing the serialized text also fixes the key order, which the round trip below would not
  // notice.
  EXPECT_EQ(json::serialize(v),
            R"({"utf8":false,"remove_bom":true,"remove_trailing_symbols":false,"locale":"koi8-r"})");
  EXPECT_TRUE(json::value_to<PreprocessorConfig>(v) == cfg);
}

}  // namespace
