/*
 * Checks the text helpers that convert between UTF-8, UTF-16 and wchar_t, compare strings and find
 * places to cut them. One rule runs through the tables: malformed input never fails, but turns
 * into U+FFFD, written EF BF BD in UTF-8. The comparison and boundary tests hold to the same idea
 * of what counts as one malformed piece. The last test checks a log warning that has to cut a
 * pattern by these rules, and uses AnsiToUtf8 itself to prove the result well formed.
 */
#include "core/text.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/regex_budget.h"
#include "tests/support/log_capture.h"

namespace {

TEST(Text, WideToUtf8) {
  struct Case { const char* name; std::u16string in; std::string out; };
  // A pair is joined as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 for D83D DE00. After two high
  // surrogates the first is replaced alone and the second still pairs with the low one. "B" is a
  // separate literal because a hex escape would otherwise swallow it as another digit.
  const Case cases[] = {
      {"ascii", u"abc", "abc"},
      {"two and three bytes", u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
      {"surrogate pair", {0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},
      {"high surrogate between letters", {u'A', 0xD800, u'B'}, "A\xef\xbf\xbd" "B"},
      {"lone low surrogate", {0xDC00}, "\xef\xbf\xbd"},
      {"high surrogate at the end", {u'x', 0xDBFF}, "x\xef\xbf\xbd"},
      {"two high surrogates then a low", {0xD800, 0xD83D, 0xDE00}, "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {"empty", u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::WideToUtf8(c.in), c.out);
  }
}

TEST(Text, AnsiToUtf8ReplacesMalformedSequences) {
  struct Case { const char* name; std::string in; std::string out; };
  const std::string fffd = "\xef\xbf\xbd";
  // The number of replacements follows how far a sequence was valid. E2 82 is a correct beginning,
  // so both bytes give one U+FFFD. C0 can start nothing, A0 may not follow ED, and 90 may not
  // follow F4, so in those cases every byte is replaced separately. The NUL case needs an explicit
  // length, since the literal alone would end at the NUL.
  const Case cases[] = {
      {"valid text is unchanged", "caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"latin-1 byte", "caf\xe9!", "caf" + fffd + "!"},
      {"truncated sequence at the end", "ab\xe2\x82", "ab" + fffd},
      {"overlong slash", "\xc0\xaf", fffd + fffd},
      {"encoded surrogate", "\xed\xa0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"bad byte does not swallow the next", "\xe2\x82" "A", fffd + "A"},
      {"one trailing NUL dropped", std::string("ok\0", 3), "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::AnsiToUtf8(std::string_view(c.in)), c.out);
  }
  // The cast selects the pointer overload, which must accept null and give empty text.
  EXPECT_EQ(core::AnsiToUtf8(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(core::AnsiToUtf8(""), "");
}

TEST(Text, AnsiToWideMakesSurrogatePairs) {
  EXPECT_EQ(core::AnsiToWide("\xf0\x9f\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
  EXPECT_EQ(core::AnsiToWide(""), u"");
}

TEST(Text, ErrorAndExceptionMessagesAreWellFormed) {
  EXPECT_EQ(core::ErrorMessage(boost::system::error_code(2, boost::system::system_category())),
            "No such file or directory");
  EXPECT_EQ(core::ExceptionMessage(std::runtime_error("bad \xff byte")),
            "bad \xef\xbf\xbd byte");
}

TEST(Text, WcharToUtf8NeverTakesWcharForTwoBytes) {
  struct Case {
    const char* name;
    std::wstring in;
    std::string out;
  };
  // Builds the string from numbers because a literal cannot name a lone surrogate or a value above
  // U+10FFFF.
  const auto w = [](std::initializer_list<unsigned> units) {
    std::wstring s;
    for (unsigned u : units) s += static_cast<wchar_t>(u);
    return s;
  };
  // A wchar_t here holds a whole code point, yet two elements with surrogate values are still
  // joined into one character. 0x110000 is the first value past the Unicode range, and -1 checks
  // that a signed wchar_t does not slip under the upper limit.
  const Case cases[] = {
      {"code point above U+FFFF", w({0x1F600}), "\xf0\x9f\x98\x80"},
      {"lone high surrogate", w({'a', 0xD83D, 'b'}), "a\xef\xbf\xbd" "b"},
      {"lone low surrogate", w({0xDE00}), "\xef\xbf\xbd"},
      {"high surrogate at the end", w({'a', 0xD800}), "a\xef\xbf\xbd"},
      {"pair of surrogate values", w({0xD83D, 0xDE00}), "\xf0\x9f\x98\x80"},
      {"two high surrogates", w({0xD83D, 0xD83D, 0xDE00}), "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {"above U+10FFFF", w({0x110000}), "\xef\xbf\xbd"},
      {"negative wchar_t", std::wstring(1, static_cast<wchar_t>(-1)), "\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::WideToUtf8(std::wstring_view(c.in)), c.out);
  }
}

TEST(Text, Utf16ToWcharReplacesLoneSurrogates) {
  EXPECT_EQ(core::Utf16ToWchar(std::u16string{0xD83D, 0xDE00}), std::wstring(1, wchar_t(0x1F600)));
  // Low before high is the wrong order, so the two do not pair and each is replaced.
  EXPECT_EQ(core::Utf16ToWchar(std::u16string{u'x', 0xDE00, 0xD83D}), L"x\ufffd\ufffd");
}


// The console's lists and the filter expressions order by UTF-16 code units: a character
// beyond U+FFFF (a surrogate pair) sorts before U+E000..U+FFFF, where UTF-8 byte order puts it
// after; upper case before lower case as in code-unit order, no locale.
TEST(Text, CompareUtf16Units) {
  struct Case { const char* name; std::string a; std::string b; int expected; };
  // U+10000 is D800 DC00 in UTF-16, and D800 is below E000, hence -1, although its first UTF-8
  // byte F0 is above EE.
  const Case cases[] = {
      {"U+10000 before U+E000", "\xF0\x90\x80\x80", "\xEE\x80\x80", -1},
      {"U+FFFD after U+10FFFF", "\xEF\xBF\xBD", "\xF4\x8F\xBF\xBF", 1},
      {"B before a", "B", "a", -1},
      {"equal", "abc", "abc", 0},
      {"prefix first", "ab", "abc", -1},
      {"empty first", "", "a", -1},
      {"ASCII prefix then beyond U+FFFF", "x\xF0\x9F\x98\x80", "x\xEE\x80\x80", -1},
      {"ASCII before non-ASCII", "z", "\xC3\xA9", -1},
      {"malformed byte as U+FFFD", "\xFF", "\xEF\xBF\xBD", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::CompareUtf16Units(c.a, c.b), c.expected);
    // Swapping the arguments must flip the sign exactly, as a sort needs; this also checks that
    // results are -1, 0 or 1 and not just any signed number.
    EXPECT_EQ(core::CompareUtf16Units(c.b, c.a), -c.expected);
  }
}

}  // namespace

namespace {

// Where cuts of UTF-8 text go: "a" 1 byte, "é" 2, "€" 3, "😀" 4, then malformed pieces.
TEST(Text, Utf8Boundaries) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t pos;
    std::size_t floor;
    std::size_t ceil;
  };
  const std::string valid = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // bytes 0, 1-2, 3-5, 6-9
  // Position 2 lies inside the character at bytes 1-2, so floor gives 1 and ceil 3; positions past
  // the end become the length, 10. A cut-short sequence such as E2 82 counts as one piece that is
  // not split, while stray continuation bytes and C0 are pieces of one byte, so every position
  // among them is a boundary.
  const Case cases[] = {
      {"at the start", valid, 0, 0, 0},
      {"on a character", valid, 3, 3, 3},
      {"inside 2 bytes", valid, 2, 1, 3},
      {"inside 3 bytes, first", valid, 4, 3, 6},
      {"inside 3 bytes, last", valid, 5, 3, 6},
      {"inside 4 bytes", valid, 9, 6, 10},
      {"at the end", valid, 10, 10, 10},
      {"past the end", valid, 99, 10, 10},
      {"stray continuation bytes", "a\x80\x80\x80\x80", 3, 3, 3},
      {"continuation after a complete character", "\xc3\xa9\x80", 2, 2, 2},
      {"a sequence cut short by the end", "a\xe2\x82", 2, 1, 3},
      {"a sequence cut short by another byte", "\xe2\x82xyz", 1, 0, 2},
      {"a lead byte that takes no continuation", "\xc0\x80", 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::Utf8FloorBoundary(c.text, c.pos), c.floor);
    EXPECT_EQ(core::Utf8CeilBoundary(c.text, c.pos), c.ceil);
  }
}

// The warning about a pattern over its matching budget shows at most 200 bytes of it, never
// half a character: the log line stays UTF-8.
TEST(Text, RegexBudgetWarningCutsThePatternOnACharacterBoundary) {
  brd_test::LogCapture log;
  // The three-byte character fills bytes 199 to 201, so a cut at 200 would split it and has to
  // move back to 199.
  const std::string pattern = std::string(199, 'p') + "\xe2\x82\xac(x+x+)+y";
  core::WarnRegexOverBudget(pattern, 10, 10);
  const std::string text = log.Text();
  EXPECT_NE(text.find(std::string(199, 'p') + "...\""), std::string::npos) << text;
  // AnsiToUtf8 leaves valid UTF-8 unchanged, so equality means that the log holds no broken
  // character.
  EXPECT_EQ(core::AnsiToUtf8(text), text);
}

}  // namespace
