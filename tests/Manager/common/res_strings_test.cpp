// The string table and the formatting of its texts with arguments.

#include "Manager/common/res_strings.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t kTimeZoneLine = 21411;  // "*** System time zone: {} ***\r\n"
constexpr std::uint32_t kUnknown = 31155;       // no placeholder
// An ID without a text: loading or formatting it gives an empty string, not an error.
constexpr std::uint32_t kNoText = 4;

TEST(ResStrings, Load) {
  EXPECT_EQ(LoadResString(31155), "Unknown");
  EXPECT_EQ(LoadResString(15400), "Forward to Syslog Server");
  EXPECT_EQ(LoadResString(kNoText), "");
  EXPECT_EQ(LoadResString(0), "");
  EXPECT_EQ(LoadResString(0xFFFFFFFF), "");
}

// Arguments may be string views, strings, C strings or integers. The time zone line has a single
// placeholder, so a second argument is dropped without an error, and a text with no placeholder
// comes back as it is.
TEST(ResStrings, FormatWithEachArgumentCombination) {
  const std::string zone = "Etc/UTC";
  const std::string other = "ignored";
  const char* pointer = "Europe/Berlin";
  EXPECT_EQ(FormatResString(kTimeZoneLine, std::string_view(zone), std::string_view(other)),
            "*** System time zone: Etc/UTC ***\r\n");
  EXPECT_EQ(FormatResString(kTimeZoneLine, pointer), "*** System time zone: Europe/Berlin ***\r\n");
  EXPECT_EQ(FormatResString(kTimeZoneLine, pointer, 5), "*** System time zone: Europe/Berlin ***\r\n");
  EXPECT_EQ(FormatResString(kTimeZoneLine, zone), "*** System time zone: Etc/UTC ***\r\n");
  EXPECT_EQ(FormatResString(kTimeZoneLine, -17), "*** System time zone: -17 ***\r\n");
  EXPECT_EQ(FormatResString(kTimeZoneLine, 1, 2), "*** System time zone: 1 ***\r\n");
  EXPECT_EQ(FormatResString(kUnknown, 1, 2), "Unknown");
  EXPECT_EQ(FormatResString(kNoText, zone, zone), "");
}

TEST(ResStrings, PlaceholderSyntax) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string out;
  };
  // Each row is formatted with "a" as argument 0 and 7 as argument 1. In "{{{}}}" the outer pairs
  // become single braces and the inner "{}" takes the "a", which gives "{a}".
  const Case cases[] = {
      {"in order", "{} of {}", "a of 7"},
      {"selected", "{1} of {0} and {1}", "7 of a and 7"},
      {"escaped braces", "{{{}}}", "{a}"},
      {"width after a colon", "[{1:>4}]", "[   7]"},
      {"no placeholder", "plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatResText(c.text, "a", 7), c.out);
  }
  // UTF-8 text is inserted unchanged, and a width counts characters, not bytes.
  EXPECT_EQ(FormatResText("{}: {}", "Gr\u00fc\u00dfe", "\u20ac"), "Gr\u00fc\u00dfe: \u20ac");
  // The two characters take 5 bytes in UTF-8; a width of 4 still adds two blanks, since it counts
  // characters.
  EXPECT_EQ(FormatResText("[{:>4}]", "\u00e4\u20ac"), "[  \u00e4\u20ac]");
}

// Too many arguments are accepted, too few are not. The four cases are a second placeholder with
// nothing to fill it, a brace left open, index 2 where only 0 and 1 exist, and an integer format
// given a text.
TEST(ResStrings, PlaceholdersThatDoNotFitThrow) {
  EXPECT_THROW(FormatResText("{} and {}", 1), fmt::format_error);
  EXPECT_THROW(FormatResText("{", 1), fmt::format_error);
  EXPECT_THROW(FormatResText("{2}", 1, 2), fmt::format_error);
  EXPECT_THROW(FormatResText("{:d}", "text"), fmt::format_error);
}

}  // namespace
