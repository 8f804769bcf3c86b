// The success exit code rule that the program exporter runs and the console's editor checks:
// one table, so that both accept exactly the same texts.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "features/feature_proc_exporter_cfg.h"

namespace {

TEST(SuccessExitRule, Table) {
  struct Case {
    std::string text;
    bool valid;
    bool has_code;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"", true, false, 0},
      {"   ", true, false, 0},
      {"\t", true, false, 0},
      {"0", true, true, 0},
      {" 0 ", true, true, 0},
      {"\t7\t", true, true, 7},
      {"007", true, true, 7},
      {"4294967295", true, true, 4294967295u},
      {"4294967296", false, false, 0},
      {"99999999999999999999", false, false, 0},
      {"-1", false, false, 0},
      {"+1", false, false, 0},
      {"0x10", false, false, 0},
      {"1 2", false, false, 0},
      {"1\n", false, false, 0},
      {"\xd9\xa3", false, false, 0},  // a digit of another script
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(feature::IsValidSuccessExit(c.text), c.valid);
    std::uint32_t code = 12345;
    EXPECT_EQ(feature::ParseSuccessExitCode(feature::TrimExitCodeBlanks(c.text), code), c.has_code);
    if (c.has_code) {
      EXPECT_EQ(code, c.code);
    }
  }
}

}  // namespace
