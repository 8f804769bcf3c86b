// The console's text conversions: UTF-8 bytes made well-formed, the wide text a window gets and
// the way back, and the UTF-8 forms of system texts and error messages the console shows.

#include "Manager/common/console_text.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace {

TEST(ConsoleText, Utf8ToWideAndToValidUtf8) {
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
    // The same characters as UTF-8: valid text unchanged, each bad sequence one U+FFFD.
    EXPECT_EQ(core::ToValidUtf8(c.in), core::WideToUtf8(std::wstring_view(c.out)));
  }
  EXPECT_EQ(core::ToValidUtf8("ab\xe2\x82"), "ab\xef\xbf\xbd");
  EXPECT_EQ(core::ToValidUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(ConsoleText, RoundTripKeepsEveryScalarValueClass) {
  const std::string text = "a\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf";
  EXPECT_EQ(core::WideToUtf8(std::wstring_view(core::Utf8ToWide(text))), text);
  EXPECT_EQ(core::ToValidUtf8(text), text);
}

// System texts reach console text as UTF-8 through core::AnsiToUtf8.
TEST(ConsoleText, AnsiToUtf8) {
  EXPECT_EQ(core::AnsiToUtf8(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(core::AnsiToUtf8(static_cast<const char*>("")), "");
  EXPECT_EQ(core::AnsiToUtf8(static_cast<const char*>("Gr\xc3\xbc\xc3\x9f" "e")),
            "Gr\u00fc\u00df" "e");
  EXPECT_EQ(core::AnsiToUtf8(static_cast<const char*>("a\xe2\x82")), "a\ufffd");
}

// Error messages reach console text as UTF-8 through core::ErrorMessage.
TEST(ConsoleText, ErrorMessage) {
  const boost::system::error_code ec(static_cast<int>(std::errc::file_too_large),
                                     boost::system::generic_category());
  EXPECT_EQ(core::ErrorMessage(ec), "File too large");
  EXPECT_EQ(core::ErrorMessage({}), "Success");
}

}  // namespace
