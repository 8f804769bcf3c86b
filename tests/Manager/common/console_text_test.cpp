// The console's text conversions: UTF-8 bytes made well-formed, the wide text a window gets and
// the way back, and the UTF-8 forms of system texts and error messages the console shows.

#include "Manager/common/console_text.h"

#include <gtest/gtest.h>

#include "core/process.h"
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

// The account text the editors show for a user and a domain kept apart; the services read it
// back into the same account.
TEST(ConsoleText, JoinAccountName) {
  struct Case {
    const char* name;
    const char* user;
    const char* domain;
    const char* text;
  };
  const Case cases[] = {
      {"domain and user", " \talice  ", "CORP", "CORP\\alice"},
      {"blanks around the domain", "alice", "\t CORP ", "CORP\\alice"},
      {"principal name whatever the domain", "alice@corp.example", "OTHER", "alice@corp.example"},
      {"user that names its domain", "CORP\\alice", "OTHER", "CORP\\alice"},
      {"local domain", "alice", ".", "alice"},
      {"local domain with blanks", "alice", " . ", "alice"},
      {"no domain", "alice", "", "alice"},
      {"blank domain", "alice", " \t", "alice"},
      {"empty user", "", "CORP", ""},
      {"blank user", " \t ", "CORP", ""},
      {"inner blanks kept", "alice smith", "MY CORP", "MY CORP\\alice smith"},
      {"non-ASCII", "j\xc3\xbcri", "\xc3\x84RI", "\xc3\x84RI\\j\xc3\xbcri"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = core::JoinAccountName(c.user, c.domain);
    EXPECT_EQ(text, c.text);
    // No user is no account, whatever the domain; any other text names the same account.
    const core::AccountName apart = core::SplitAccountName(c.user, c.domain);
    const core::AccountName joined = core::ParseAccountName(text);
    EXPECT_EQ(joined.user, apart.user);
    if (!apart.user.empty()) { EXPECT_EQ(joined.domain, apart.domain); }
    EXPECT_EQ(joined.principal_name, apart.principal_name);
  }
}

}  // namespace
