#include "Manager/common/window_sizes.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/data_root.h"

namespace {

constexpr std::uint64_t Packed(std::uint64_t width, std::uint64_t height) {
  return (width << 32) + height;
}

TEST(WindowSizeText, Parse) {
  struct Case {
    const char* name;
    std::string text;
    bool has_size;
    WindowSize size;
    std::string extra;
  };
  const Case cases[] = {
      {"size only", std::to_string(Packed(640, 320)), true, {640, 320}, ""},
      {"with a split ratio", std::to_string(Packed(800, 600)) + " 0.250000", true, {800, 600},
       "0.250000"},
      {"space at the end: no extra", std::to_string(Packed(800, 600)) + " ", true, {800, 600}, ""},
      {"limits inclusive", std::to_string(Packed(100, 10000)), true, {100, 10000}, ""},
      {"too narrow", std::to_string(Packed(99, 500)), false, {}, ""},
      {"too high", std::to_string(Packed(500, 10001)), false, {}, ""},
      {"digits then junk", std::to_string(Packed(300, 200)) + "x", true, {300, 200}, ""},
      {"no digits", "abc 0.5", false, {}, "0.5"},
      {"empty", "", false, {}, ""},
      {"beyond 64 bits", "99999999999999999999999", false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StoredWindowSize stored = ParseWindowSizeText(c.text);
    ASSERT_EQ(stored.size.has_value(), c.has_size);
    if (c.has_size) {
      EXPECT_EQ(stored.size->width, c.size.width);
      EXPECT_EQ(stored.size->height, c.size.height);
    }
    EXPECT_EQ(stored.extra, c.extra);
  }
}

TEST(WindowSizeText, Write) {
  EXPECT_EQ(WindowSizeText({640, 320}, ""), std::to_string(Packed(640, 320)));
  EXPECT_EQ(WindowSizeText({640, 320}, "0.500000"), std::to_string(Packed(640, 320)) + " 0.500000");
}

class WindowSizeFileTest : public brd_test::DataRootTest {};

TEST_F(WindowSizeFileTest, StoredUnderTheKeyInThePerUserFolder) {
  ASSERT_TRUE(SaveWindowSizeFile("ui-alert-groups", {640, 320}, ""));
  const auto file = brd_test::AppDataDir() / "Brindle7" / "window-sizes" / "ui-alert-groups";
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, std::to_string(Packed(640, 320)));
  const StoredWindowSize stored = LoadWindowSizeFile("ui-alert-groups");
  ASSERT_TRUE(stored.size);
  EXPECT_EQ(stored.size->width, 640u);
  EXPECT_EQ(stored.size->height, 320u);
  EXPECT_FALSE(LoadWindowSizeFile("ui-never-stored").size);
}

TEST_F(WindowSizeFileTest, AKeyThatIsNotAFileNameWritesNothing) {
  for (const char* key : {"", ".", "..", "../outside", "a/b"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(SaveWindowSizeFile(key, {640, 320}, ""));
    EXPECT_FALSE(LoadWindowSizeFile(key).size);
  }
  EXPECT_FALSE(std::filesystem::exists(brd_test::AppDataDir() / "Brindle7" / "outside"));
}

// The divider kept as a window size's extra text: written with a point and six decimals, read
// back only as a number strictly between 0 and 1.
TEST(WindowSplitText, WrittenAndReadBack) {
  EXPECT_EQ(WindowSplitText(0.25), "0.250000");
  EXPECT_EQ(ParseWindowSplit(WindowSplitText(0.4)), 0.4);
  const struct {
    const char* extra;
    bool valid;
  } cases[] = {{"0.330000", true}, {"0.5 trailing", true}, {"", false},    {"0", false},
               {"1", false},       {"1.5", false},         {"-0.2", false}, {"maximized", false},
               {"0,5", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    EXPECT_EQ(ParseWindowSplit(c.extra).has_value(), c.valid);
  }
}

}  // namespace
