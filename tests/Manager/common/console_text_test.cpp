// The console's wide-text conversions, and the wide-to-UTF-8 direction they rely on.

#include "Manager/common/console_text.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace {

TEST(ConsoleText, Utf8ToWide) {
  struct Case {
    const char* name;
    std::string in;
    std::wstring out;
  };
  const Case cases[] = {
      {"empty", "", L""},
      {"ascii", "abc", L"abc"},
      {"two and three bytes", "\xc3\xa4\xe2\x82\xac", L"\u00e4\u20ac"},
      {"above U+FFFF is one wchar_t", "\xf0\x9f\x98\x80", std::wstring(1, wchar_t(0x1F600))},
      {"truncated at the end", "ab\xe2\x82", L"ab\ufffd"},
      {"bad lead byte", "a\xffz", L"a\ufffdz"},
      {"encoded surrogate", "\xed\xa0\x80", L"\ufffd\ufffd\ufffd"},
      {"NUL kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::Utf8ToWide(c.in), c.out);
  }
}

TEST(ConsoleText, RoundTripKeepsEveryScalarValueClass) {
  const std::string text = "a\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf";
  EXPECT_EQ(core::WideToUtf8(std::wstring_view(core::Utf8ToWide(text))), text);
}

TEST(ConsoleText, AnsiToWide) {
  EXPECT_EQ(core::AnsiToWide(static_cast<const char*>(nullptr)), L"");
  EXPECT_EQ(core::AnsiToWide(static_cast<const char*>("")), L"");
  EXPECT_EQ(core::AnsiToWide(static_cast<const char*>("Gr\xc3\xbc\xc3\x9f" "e")), L"Gr\u00fc\u00dfe");
  EXPECT_EQ(core::AnsiToWide(static_cast<const char*>("a\xe2\x82")), L"a\ufffd");
}

TEST(ConsoleText, ErrorMessageToWide) {
  const boost::system::error_code ec(static_cast<int>(std::errc::file_too_large),
                                     boost::system::generic_category());
  EXPECT_EQ(core::ErrorMessageToWide(ec), L"File too large");
  EXPECT_EQ(core::ErrorMessageToWide({}), L"Success");
}

}  // namespace
