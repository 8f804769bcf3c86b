/*
 * Exercises syslog::Preprocess, which cleans a text in place: it drops NUL bytes and the first
 * byte order mark, trims the end and converts to UTF-8 as the config asks. The cases compare whole
 * strings, and the last test also counts log lines.
 */
#include "syslog/preprocessor/preprocessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/log_capture.h"
#include "tests/support/run_tool.h"

namespace {

using syslog::PreprocessorConfig;

// The byte that the iconv tool makes of a UTF-8 letter in a single-byte Cyrillic charset.
std::string Cp1251Of(const std::string& utf8) {
  // The expected byte comes from a separate program, not from the converter under test.
  const brd_test::ToolResult r =
      brd_test::RunTool({"iconv", "-f", "UTF-8", "-t", "CP1251"}, std::chrono::seconds(10), utf8);
  EXPECT_EQ(r.exit_code, 0);
  return r.out;
}

TEST(Preprocessor, Table) {
  const std::string a_cyr = "\xD0\x90";  // U+0410, CP1251 0xC0
  const std::string a_1251 = Cp1251Of(a_cyr);
  // An ASSERT, because the "cp1251 byte" row below is built from this value.
  ASSERT_EQ(a_1251, "\xC0");
  const std::string bom = "\xEF\xBB\xBF";
  PreprocessorConfig utf8;
  PreprocessorConfig keep_trailing;
  keep_trailing.remove_trailing_symbols = false;
  PreprocessorConfig cyrillic;
  cyrillic.utf8 = false;
  cyrillic.locale = "CP1251";
  PreprocessorConfig no_bom_removal;
  no_bom_removal.remove_bom = false;

  struct Case {
    const char* name;
    std::string in;
    PreprocessorConfig config;
    std::string out;
  };
  // Strings with NUL bytes need an explicit length, or the constructor would stop at the first
  // one. Trimming ends at a high byte, so CR LF before "\xC3\xA9" stays, and a space is not
  // trimmed either. A leading mark overrides the configured charset: the bytes after it are taken
  // as UTF-8 and not converted again.
  const Case cases[] = {
      {"CR LF", "hello\r\n", utf8, "hello"},
      {"high byte stops trimming", std::string("x\r\n\xC3\xA9"), utf8, "x\r\n\xC3\xA9"},
      {"tab and NUL trimmed", std::string("x \t\0", 4), utf8, "x "},
      {"bom first", bom + "text", utf8, "text"},
      {"bom in the middle, only the first", "ab" + bom + "c" + bom + "d", utf8,
       "abc" + bom + "d"},
      {"bom alone stays", bom, utf8, bom},
      {"bom ending the text stays", "ab" + bom, keep_trailing, "ab" + bom},
      {"NUL bytes inside", std::string("a\0b\0c", 5), utf8, "abc"},
      {"trailing NUL without trimming", std::string("ab\n\0", 4), keep_trailing, "ab\n"},
      {"only NUL bytes", std::string(3, '\0'), keep_trailing, ""},
      {"cp1251 byte", "x" + a_1251 + "y", cyrillic, "x" + a_cyr + "y"},
      {"ascii never converted", "plain ascii", cyrillic, "plain ascii"},
      {"bom declares UTF-8", bom + "z" + a_cyr, cyrillic, "z" + a_cyr},
      {"bom kept when not removed", bom + "z", no_bom_removal, bom + "z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = c.in;
    syslog::Preprocess(text, c.config);
    EXPECT_EQ(text, c.out);
  }
}

// Plain ASCII is recognised eight bytes at a time: a NUL or a high byte at any offset, in
// the whole words or in the tail, must still reach the cleaning.
TEST(Preprocessor, NulAndHighBytesAtEveryOffset) {
  PreprocessorConfig cyrillic;
  cyrillic.utf8 = false;
  cyrillic.locale = "CP1251";
  const std::string plain = "0123456789abcdefghijk";  // 21 bytes: two words and a tail
  // Offsets 0 to 15 fall in the two whole words, 16 to 20 in the tail.
  for (std::size_t at = 0; at < plain.size(); ++at) {
    SCOPED_TRACE(at);
    std::string with_nul = plain;
    with_nul[at] = '\0';
    std::string expected = plain;
    expected.erase(at, 1);
    syslog::Preprocess(with_nul, PreprocessorConfig{});
    EXPECT_EQ(with_nul, expected);

    std::string with_high = plain;
    with_high[at] = '\xC0';  // CP1251 for U+0410
    std::string converted = plain;
    // One byte becomes two, so the text grows from 21 to 22 bytes.
    converted.replace(at, 1, "\xD0\x90");
    syslog::Preprocess(with_high, cyrillic);
    EXPECT_EQ(with_high, converted);
  }
  // 0x7F is the highest value without the top bit, so it must not count as a high byte.
  std::string untouched = plain + "\x01\x7F" + plain;  // control bytes inside are kept
  syslog::Preprocess(untouched, cyrillic);
  EXPECT_EQ(untouched, plain + "\x01\x7F" + plain);
}

// A failed conversion does not skip the rest of the cleaning: the newline still goes, and the byte
// 0xE9 stays as it came.
TEST(Preprocessor, UnknownCharsetKeepsTextAndReportsOnce) {
  // Must exist before the loop, or the single report would be missed.
  brd_test::LogCapture log;
  PreprocessorConfig config;
  config.utf8 = false;
  config.locale = "no-such-charset-7";
  for (int i = 0; i < 3; ++i) {
    std::string text = "caf\xE9\n";
    syslog::Preprocess(text, config);
    EXPECT_EQ(text, "caf\xE9");
  }
  const auto lines = log.Lines();
  const auto reported = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("[Preprocessor] Failed to convert buffer to UTF-8 (charset "
                     "'no-such-charset-7')") != std::string::npos;
  });
  EXPECT_EQ(reported, 1);
}

}  // namespace
