// The string table and the formatting of its texts with arguments.

#include "Manager/common/res_strings.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t kTimeZoneLine = 21411;  // "*** System time zone: {} ***\r\n"
constexpr std::uint32_t kUnknown = 31155;       // no placeholder
constexpr std::uint32_t kNoText = 4;

TEST(ResStrings, Load) {
  EXPECT_EQ(LoadResString(31155), L"Unknown");
  EXPECT_EQ(LoadResString(15400), L"Forward to Syslog Server");
  EXPECT_EQ(LoadResString(kNoText), L"");
  EXPECT_EQ(LoadResString(0), L"");
  EXPECT_EQ(LoadResString(0xFFFFFFFF), L"");
}

TEST(ResStrings, FormatWithEachArgumentCombination) {
  const std::wstring zone = L"Etc/UTC";
  const std::wstring other = L"ignored";
  const wchar_t* pointer = L"Europe/Berlin";
  EXPECT_EQ(FormatResString(kTimeZoneLine, std::wstring_view(zone), std::wstring_view(other)),
            L"*** System time zone: Etc/UTC ***\r\n");
  EXPECT_EQ(FormatResString(kTimeZoneLine, pointer), L"*** System time zone: Europe/Berlin ***\r\n");
  EXPECT_EQ(FormatResString(kTimeZoneLine, pointer, 5), L"*** System time zone: Europe/Berlin ***\r\n");
  EXPECT_EQ(FormatResString(kTimeZoneLine, zone), L"*** System time zone: Etc/UTC ***\r\n");
  EXPECT_EQ(FormatResString(kTimeZoneLine, -17), L"*** System time zone: -17 ***\r\n");
  EXPECT_EQ(FormatResString(kTimeZoneLine, 1, 2), L"*** System time zone: 1 ***\r\n");
  EXPECT_EQ(FormatResString(kUnknown, 1, 2), L"Unknown");
  EXPECT_EQ(FormatResString(kNoText, zone, zone), L"");
}

TEST(ResStrings, PlaceholderSyntax) {
  struct Case {
    const char* name;
    std::wstring_view text;
    std::wstring out;
  };
  const Case cases[] = {
      {"in order", L"{} of {}", L"a of 7"},
      {"selected", L"{1} of {0} and {1}", L"7 of a and 7"},
      {"escaped braces", L"{{{}}}", L"{a}"},
      {"width after a colon", L"[{1:>4}]", L"[   7]"},
      {"no placeholder", L"plain", L"plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatResText(c.text, L"a", 7), c.out);
  }
}

TEST(ResStrings, PlaceholdersThatDoNotFitThrow) {
  EXPECT_THROW(FormatResText(L"{} and {}", 1), fmt::format_error);
  EXPECT_THROW(FormatResText(L"{", 1), fmt::format_error);
  EXPECT_THROW(FormatResText(L"{2}", 1, 2), fmt::format_error);
  EXPECT_THROW(FormatResText(L"{:d}", L"text"), fmt::format_error);
}

}  // namespace
