/*
 * Checks the text functions a template can apply to a value: escapers, cutting, defaults and regex
 * groups, together with the UTF-8 and regex helpers they relate to. Tables fix exact outputs, and
 * several escapers are also checked by a round trip, in which a reader of the target format must
 * return the original text. Those readers are JSON, CSV and URL libraries, the sqlite3 shell,
 * which must be installed, and two small parsers written here. Cutting and case conversion get
 * extra cases because a wrong byte boundary could split a character or swallow an escape.
 */
#include "syslog/modifiers.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <boost/url/decode_view.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "syslog/enclosure.h"
#include "syslog/message.h"
#include "syslog/printer.h"
#include "syslog/regex_util.h"
#include "tests/support/csv_reader.h"
#include "tests/support/run_tool.h"

namespace {

namespace pr = syslog::printer;
using namespace std::string_literals;

// Every byte value once, then a UTF-8 text with two- to four-byte sequences.
std::string AllBytes() {
  std::string s;
  // The counter is an int because an 8-bit one would wrap around before reaching 256 and the loop
  // would not end.
  for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}
const std::string kUnicode = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80";

TEST(Escapers, Table) {
  struct Case {
    const char* name;
    pr::KeywordFunc f;
    std::string in;
    std::string out;
  };
  // Inputs with a NUL carry the s suffix, since a plain literal would end at that byte. Literals
  // such as "\x9f" "e" are split because a hex escape would otherwise take the following "e" as
  // another digit.
  const Case cases[] = {
      {"sql quote", &pr::EscSQL, "it's", "it''s"},
      {"sql nul and backslash", &pr::EscSQL, "a\0b\\"s, "a\\0b\\\\"},
      {"sqlite quote", &pr::EscSQLite, "it's", "it''s"},
      {"sqlite keeps backslashes", &pr::EscSQLite, "C:\\Temp\\x", "C:\\Temp\\x"},
      {"sqlite nul", &pr::EscSQLite, "a\0b\\'"s, "a\\0b\\''"},
      {"csv doubles quotes only", &pr::EscCSV, "a,\"b\"", "a,\"\"b\"\""},
      {"csv without quotes unchanged", &pr::EscCSV, "a,b", "a,b"},
      {"csv2 quotes commas", &pr::EscCSV2, "a,b", "\"a,b\""},
      {"csv2 formula", &pr::EscCSV2, "=1+2", "\t=1+2"},
      {"csv2 formula and quoting", &pr::EscCSV2, "-1,5", "\"\t-1,5\""},
      {"csv2 plain", &pr::EscCSV2, "abc", "abc"},
      {"url", &pr::EscURL, "a b/\xc3\xbc", "a%20b%2F%C3%BC"},
      {"url unreserved unchanged", &pr::EscURL, "A-Z_a.z~09", "A-Z_a.z~09"},
      {"html", &pr::EscHTML, "<a href='x'>&", "&lt;a href=&#39;x&#39;&gt;&amp;"},
      {"html quote", &pr::EscHTML, "\"", "&quot;"},
      {"json", &pr::EscJSON, "A\x01\n\"\xc3\xa9", "A\\u0001\\n\\\"\xc3\xa9"},
      {"json named escapes", &pr::EscJSON, "\b\t\f\r\\\x1f", "\\b\\t\\f\\r\\\\\\u001f"},
      {"dblq", &pr::EscDBLQ, "a\"b\\", "a\\\"b\\\\"},
      {"fname", &pr::EscFNAME, "a/b:c*?.txt", "a_b_c__.txt"},
      {"fname keeps utf-8", &pr::EscFNAME, "\xc3\xa9\x7f|", "\xc3\xa9__"},
      {"fname dot", &pr::EscFNAME, ".", "_"},
      {"fname dot dot", &pr::EscFNAME, "..", "__"},
      {"fname three dots stay", &pr::EscFNAME, "...", "..."},
      {"cmd blank", &pr::EscCMD, "a b", "\"a b\""},
      {"cmd quote", &pr::EscCMD, "a\"b", "\"a\\\"b\""},
      {"cmd trailing backslash", &pr::EscCMD, "c:\\my dir\\", "\"c:\\my dir\\\\\""},
      {"cmd no blank unchanged", &pr::EscCMD, "a\\b", "a\\b"},
      {"cmd empty", &pr::EscCMD, "", ""},
      {"upper ascii", &pr::Upper, "aB1z", "AB1Z"},
      {"upper keeps latin-1 range", &pr::Upper,
       "stra\xc3\x9f"
       "e",
       "STRA\xc3\x9f"
       "E"},
      {"lower keeps latin-1 range", &pr::Lower,
       "\xc3\x80"
       "B",
       "\xc3\x80"
       "b"},
      {"upper beyond latin-1", &pr::Upper, "\xc4\x81\xd0\xb6x", "\xc4\x80\xd0\x96X"},
      {"lower beyond latin-1", &pr::Lower, "\xce\xa3Q", "\xcf\x83q"},
      {"upper keeps astral", &pr::Upper, "\xf0\x90\x90\xa8", "\xf0\x90\x90\xa8"},
      {"upper bad byte", &pr::Upper,
       "a\xff"
       "b",
       "A\xef\xbf\xbd"
       "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order of steps shows in "-1,5" through EscCSV2: the leading minus first gets a tab, then
    // the comma causes the quoting, so the tab ends up inside the quotes. EscCMD doubles a
    // backslash at the end of a quoted argument, as it would otherwise escape the closing quote.
    EXPECT_EQ(c.f(c.in), c.out);
  }
}

TEST(Escapers, KeywordsAreExact) {
  // Lookup compares the exact keyword, without trimming or ignoring case. "Upper" is the name of
  // the C++ function, not of the keyword, and finds nothing.
  EXPECT_EQ(pr::FindKeyword("EscHTML"), &pr::EscHTML);
  EXPECT_EQ(pr::FindKeyword("UPPER"), &pr::Upper);
  EXPECT_EQ(pr::FindKeyword("Upper"), nullptr);
  EXPECT_EQ(pr::FindKeyword(" UPPER"), nullptr);
  EXPECT_EQ(pr::FindKeyword(""), nullptr);
}

// An escaper placed before a case conversion stays effective: a stray lead byte in front of
// the escaped quote must not swallow the escape character.
TEST(Escapers, CaseConversionAfterEscapingKeepsTheEscape) {
  // The byte C3 asks for a continuation byte, and a quote is not one. The decoder must replace C3
  // alone and read the quote again as its own character; taking both would leave a single quote
  // and undo the doubling.
  EXPECT_EQ(pr::Upper(pr::EscSQL("\xc3'; drop")), "\xef\xbf\xbd''; DROP");
  // E2 82 is a three-byte sequence cut short, so the two bytes together become one replacement
  // character and the backslash after them stays.
  EXPECT_EQ(pr::Lower(pr::EscDBLQ("\xe2\x82\"")), "\xef\xbf\xbd\\\"");
}

TEST(Escapers, JsonOutputParsesBackAsTheText) {
  std::string control;
  for (int b = 0; b < 0x80; ++b) control += static_cast<char>(b);
  for (const std::string& text : {control, kUnicode, "\"\\\"\\"s, ""s}) {
    boost::system::error_code ec;
    // EscJSON returns only the inside of a string, so the quotes are added here. The first text
    // includes NUL, the quote and the backslash, and is compared with its full length.
    const boost::json::value v = boost::json::parse("\"" + pr::EscJSON(text) + "\"", ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(v.is_string());
    EXPECT_EQ(std::string(v.as_string()), text);
  }
}

// A minimal RFC 4180 reader, the way spreadsheet programs read a cell.
std::string ReadCsvCell(std::string_view cell) {
  // A cell is quoted only if it begins with a quote; otherwise its bytes are the value as they
  // stand.
  if (cell.empty() || cell[0] != '"') return std::string(cell);
  std::string out;
  for (std::size_t i = 1; i < cell.size(); ++i) {
    if (cell[i] == '"') {
      // Two quotes in a row stand for one, and the second is skipped so that it is not taken for
      // the closing quote: "a""b" reads as a"b.
      if (i + 1 < cell.size() && cell[i + 1] == '"') {
        out += '"';
        ++i;
      } else {
        // A single quote closes the cell, so it has to be the last byte. Text after it would mean
        // that a quote inside the value was not doubled.
        EXPECT_EQ(i + 1, cell.size()) << "text after the closing quote";
        return out;
      }
    } else {
      out += cell[i];
    }
  }
  // The loop ends this way only when no closing quote was found. The failure is recorded and the
  // partial text returned, so the caller's comparison still runs.
  ADD_FAILURE() << "unterminated cell";
  return out;
}

TEST(Escapers, Csv2ReadsBackAsOneTextCell) {
  for (const std::string text :
       {"a,b", "say \"hi\"", "two\nlines\r\n", "=SUM(A1)", "+1", "-2,5", "@x", "plain", ""}) {
    SCOPED_TRACE(text);
    const std::string cell = pr::EscCSV2(text);
    const bool formula =
        !text.empty() && std::string_view("=+-@").find(text[0]) != std::string::npos;
    // A cell that would start with a formula mark starts with a tab instead.
    EXPECT_EQ(ReadCsvCell(cell), formula ? "\t" + text : text);
    // Unquoted cells hold no separator or line break that would split the row.
    if (cell.empty() || cell[0] != '"') {
      EXPECT_EQ(cell.find_first_of(",\r\n\""), std::string::npos);
    }
  }
}

// A CSV line as the file exporter writes it, every cell through EscCSV2, read back by a real
// CSV reader: one row, each cell its text (after the tab that guards a leading formula mark).
TEST(Escapers, Csv2LineReadsBackWithACsvReader) {
  const std::vector<std::string> texts = {
      "plain",
      "",
      "a,b",
      "say \"hi\"",
      "\"",
      ",",
      "two\nlines",
      "cr\rinside",
      "crlf\r\nend\r\n",
      "=1+2",
      "+1",
      "-",
      "=SUM(A1,A2) formula with comma",
      "-rw-r--r-- 1 root \"root\", 42",
      "@admin said \"x\"",
      "+\"quoted\"\nand a line",
      "-2,5",
      kUnicode,
      "\xc3\xa9t\xc3\xa9, \"\xe2\x82\xac\"",
      "=\xf0\x9f\x98\x80,\r\n",
      "a = b, c - d",
      " leading and trailing blanks ",
  };
  syslog::Enclosure enclosure(nullptr);
  std::string tmpl;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string name = "cell" + std::to_string(i);
    // The texts travel as field values and only the field names stand in the template, so commas,
    // quotes and line breaks reach EscCSV2 as data. The template grows to
    // "{cell0|EscCSV2},{cell1|EscCSV2}" and so on.
    enclosure.Msg().SetFieldText(syslog::FieldKey(name), name, texts[i]);
    tmpl += (i == 0 ? "{" : ",{") + name + "|EscCSV2}";
  }
  const std::string line = syslog::Printer(tmpl, enclosure).Print() + "\r\n";
  const auto rows = brd_test::ReadCsv(line);
  ASSERT_TRUE(rows) << line;
  // The line breaks inside several texts must stay within their quoted cells; one that escaped
  // would show up here as a second row.
  ASSERT_EQ(rows->size(), 1u) << line;
  const std::vector<std::string>& cells = rows->front();
  // A comma that split a cell would change this count. The check must also stop the test, since
  // the loop below indexes cells by the position of the text.
  ASSERT_EQ(cells.size(), texts.size()) << line;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    const bool formula =
        !text.empty() && std::string_view("=+-@").find(text[0]) != std::string::npos;
    EXPECT_EQ(cells[i], formula ? "\t" + text : text) << "cell " << i;
  }
}

TEST(Escapers, UrlDecodesBack) {
  for (const std::string& text : {AllBytes(), kUnicode, "a b/c?d=e&f#g"s}) {
    const std::string enc = pr::EscURL(text);
    // The allowed set has no "+", so a blank can only appear as "%20".
    EXPECT_EQ(enc.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
              std::string::npos);
    boost::urls::decode_view decoded(enc);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), text);
  }
}

TEST(Escapers, HtmlLeavesNoMarkup) {
  const std::string out = pr::EscHTML(AllBytes() + "<script>alert('x')</script>\"");
  EXPECT_EQ(out.find_first_of("<>\"'"), std::string::npos);
  // Every "&" starts one of the five entities.
  for (std::size_t p = out.find('&'); p != std::string::npos; p = out.find('&', p + 1)) {
    // AllBytes holds "&" directly before the apostrophe. A forgotten "&" would therefore give
    // "&&#39;", whose first character begins none of the five entities.
    const std::string_view rest = std::string_view(out).substr(p);
    EXPECT_TRUE(rest.starts_with("&amp;") || rest.starts_with("&lt;") || rest.starts_with("&gt;") ||
                rest.starts_with("&quot;") || rest.starts_with("&#39;"))
        << rest.substr(0, 8);
  }
}

TEST(Escapers, FileNameIsOneSafeComponent) {
  for (const std::string& text :
       {AllBytes(), "../../etc/passwd"s, "."s, ".."s, "a\\..\\b"s, "C:\\x"s, "\0"s}) {
    const std::string out = pr::EscFNAME(text);
    // Each replaced byte becomes exactly one other byte, so the length is kept: "../../etc/passwd"
    // turns into ".._.._etc_passwd".
    EXPECT_EQ(out.size(), text.size());
    EXPECT_EQ(out.find('/'), std::string::npos);
    EXPECT_EQ(out.find('\\'), std::string::npos);
    EXPECT_EQ(out.find('\0'), std::string::npos);
    // Dots are ordinary inside a name, but a name of only one or two dots means a directory, so
    // the whole result is compared.
    EXPECT_NE(out, ".");
    EXPECT_NE(out, "..");
  }
}

// The SQL text of a literal built from outside input stays one literal: the sqlite3 shell
// returns the input as the one value of one row and the table is still there.
TEST(Escapers, SqlLiteralStaysOneValue) {
  // None of the texts has a backslash. EscSQL doubles it, while SQLite treats it as a plain
  // character in a literal and would return two.
  for (const std::string text : {"it's", "x'); DROP TABLE t; --", "''''", "a\nb'"}) {
    SCOPED_TRACE(text);
    const brd_test::ToolResult r =
        brd_test::RunTool({"sqlite3", ":memory:",
                           "CREATE TABLE t(v); INSERT INTO t VALUES('" + pr::EscSQL(text) +
                               "'); SELECT count(*) FROM t; SELECT v FROM t;"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // The count comes first and must be 1, then the value follows on its own line or lines. A
    // literal that ended early would give a syntax error, another count or a missing table.
    EXPECT_EQ(r.out, "1\n" + text + "\n");
  }
}

// Splits a command line the way the C runtime of the started program does: 2n backslashes
// before a quote give n and toggle quoting, 2n+1 give n and a literal quote.
std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::string arg;
  // in_arg is kept apart from the text in arg, so that a pair of quotes with nothing between them
  // still counts as an argument.
  bool in_arg = false, quoted = false;
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    // White space ends an argument only outside quotes. Several blanks in a row add nothing,
    // because in_arg is already false after the first.
    if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\v')) {
      if (in_arg) args.push_back(std::exchange(arg, {}));
      in_arg = false;
      ++i;
      continue;
    }
    in_arg = true;
    if (c == '\\') {
      std::size_t n = 0;
      while (i < line.size() && line[i] == '\\') ++n, ++i;
      // Backslashes are special only in front of a quote, so the whole run is counted before
      // deciding. A run followed by anything else is copied unchanged.
      if (i < line.size() && line[i] == '"') {
        arg.append(n / 2, '\\');
        // An odd count makes the quote literal, and it is consumed here. With an even count the
        // quote stays in place and the next pass toggles quoting: two backslashes and a quote give
        // one backslash and then close the argument.
        if (n % 2 == 1) {
          arg += '"';
          ++i;
        }
      } else {
        arg.append(n, '\\');
      }
    } else if (c == '"') {
      quoted = !quoted;
      ++i;
    } else {
      arg += c;
      ++i;
    }
  }
  // The last argument has no blank after it to end it, so it is added here.
  if (in_arg) args.push_back(arg);
  return args;
}

TEST(Escapers, CommandArgumentParsesBackAsOneArgument) {
  for (const std::string text : {"a b", "a\"b", "c:\\my dir\\", "\\\"x\\\\\" y", "tab\there",
                                 "line\nbreak", "\"", "plain", "x\\y"}) {
    SCOPED_TRACE(text);
    const std::vector<std::string> args = SplitCommandLine("prog " + pr::EscCMD(text) + " next");
    // "next" guards the end of the argument. If a trailing backslash escaped the closing quote,
    // the quoted part would run on, take in " next" and leave two arguments.
    ASSERT_EQ(args.size(), 3u);
    // In the fourth text a backslash stands before a quote. To come back as both, they must be
    // written as three backslashes and a quote, and the two backslashes before the later quote
    // need five.
    EXPECT_EQ(args[1], text);
  }
}

TEST(Modifiers, CuttingTable) {
  struct Case {
    const char* token;
    bool substring;
    std::string out;
  };
  // A count alone keeps that many leading bytes, "#N" the last N, "N#" drops the first N, and
  // "N#M" drops N and then keeps up to M: "2#3" gives "cde". Ranges beyond the end are clipped, so
  // "6#5" gives "gh". Tokens that do not parse, such as "7x#2", leave the value whole, while a
  // missing or zero count after "#" gives an empty text.
  const Case cases[] = {
      {"3", false, "abc"},
      {"0", false, ""},
      {"20", false, "abcdefgh"},
      {"#3", true, "fgh"},
      {"2#", true, "cdefgh"},
      {"2#3", true, "cde"},
      {"6#5", true, "gh"},
      {"8#", true, ""},
      {"9#", true, ""},
      {"#0", true, ""},
      {"#", true, ""},
      {"2#0", true, ""},
      {"x#1", true, "abcdefgh"},
      {"ab#1", true, "abcdefgh"},
      {"7x#2", true, "abcdefgh"},
      {"123456#1", true, "abcdefgh"},
      {"9#9", true, ""},
      {"#12", true, "abcdefgh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    const pr::Modifier m = c.substring ? pr::Substring(c.token) : pr::LimitLength(c.token);
    EXPECT_EQ(m("abcdefgh", 4), c.out);
  }
  const std::string big(20000, 'x');
  // The text is longer than the number that is read, so the result's length shows how many digits
  // were taken: five from "123456" here, and four from "#12345" below.
  EXPECT_EQ(pr::LimitLength("123456")(big, 4).size(), 12345u);
  EXPECT_EQ(pr::Substring("#12345")(big, 4).size(), 1234u);
  EXPECT_EQ(pr::Substring("0#1000000")(big, 4).size(), 20000u);  // M stops at 6 digits
}

// Counts are bytes, and a cut never splits a character: the result holds the whole characters
// inside the byte range. "a" 1 byte, "é" 2, "€" 3, "😀" 4, "z" 1: bytes 0, 1-2, 3-5, 6-9, 10.
TEST(Modifiers, CuttingKeepsWholeCharacters) {
  const std::string value = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";
  const std::string e = "\xc3\xa9", euro = "\xe2\x82\xac", smile = "\xf0\x9f\x98\x80";
  struct Case {
    const char* token;
    bool substring;
    std::string out;
  };
  // A character counts only if all its bytes lie in the range. "2#4" covers bytes 2 to 5: byte 2
  // is the tail of the 2-byte character and is dropped, bytes 3 to 5 are the whole 3-byte one.
  // "6#3" covers bytes 6 to 8, part of the 4-byte character, and gives nothing.
  const Case cases[] = {
      {"1", false, "a"},
      {"2", false, "a"},  // inside the 2-byte character
      {"3", false, "a" + e},
      {"4", false, "a" + e},  // inside the 3-byte character
      {"5", false, "a" + e},
      {"6", false, "a" + e + euro},
      {"8", false, "a" + e + euro},  // inside the 4-byte character
      {"9", false, "a" + e + euro},
      {"10", false, "a" + e + euro + smile},
      {"#1", true, "z"},
      {"#2", true, "z"},  // would start inside the 4-byte character
      {"#4", true, "z"},
      {"#5", true, smile + "z"},
      {"#6", true, smile + "z"},
      {"#9", true, euro + smile + "z"},
      {"#10", true, e + euro + smile + "z"},
      {"1#", true, e + euro + smile + "z"},
      {"2#", true, euro + smile + "z"},
      {"4#", true, smile + "z"},
      {"9#", true, "z"},
      {"1#1", true, ""},
      {"1#2", true, e},
      {"2#4", true, euro},
      {"3#6", true, euro},
      {"4#7", true, smile + "z"},
      {"6#3", true, ""},
      {"0#10", true, "a" + e + euro + smile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    const pr::Modifier m = c.substring ? pr::Substring(c.token) : pr::LimitLength(c.token);
    EXPECT_EQ(m(value, 4), c.out);
  }
  // Every cut of a valid text is valid UTF-8: decoding gives no replacement character.
  for (const std::string& text : {value, kUnicode, "\xe4\xb8\xad\xe6\x96\x87"s + smile + smile}) {
    // Counts run from 0 to one past the length, so cuts fall on each byte position, at the end and
    // beyond it.
    for (int n = 0; n <= static_cast<int>(text.size()) + 1; ++n) {
      for (int m = 1; m <= 5; ++m) {
        const std::string forms[] = {std::to_string(n), "#" + std::to_string(n),
                                     std::to_string(n) + "#",
                                     std::to_string(n) + "#" + std::to_string(m)};
        for (const std::string& token : forms) {
          const bool substring = token.find('#') != std::string::npos;
          const pr::Modifier f = substring ? pr::Substring(token) : pr::LimitLength(token);
          const std::string out = f(text, 4);
          SCOPED_TRACE(token + " of " + text);
          // The source texts contain no replacement character, so one found here would come from a
          // split character.
          EXPECT_EQ(core::Utf8ToWide(out).find(u'\xfffd'), std::u16string::npos);
          // The result must also be one continuous piece of the source, which rules out dropping a
          // character from the middle. An empty result is found at position 0 and passes.
          EXPECT_NE(text.find(out), std::string::npos);
        }
      }
    }
  }
  // Malformed text stays as it was around the cut: a stray continuation byte is one character.
  EXPECT_EQ(pr::LimitLength("2")("\x80\x80\x80", 4), "\x80\x80");
  // A stray continuation byte at the start of the tail must not be skipped as the rest of a split
  // character, because no lead byte comes before it.
  EXPECT_EQ(pr::Substring("#1")("ab\x80", 4), "\x80");
  EXPECT_EQ(pr::LimitLength("2")("a\xe2\x82", 4), "a");  // a character cut short by the end
}

TEST(Modifiers, DefaultAndNull) {
  // The default replaces an empty value only; any other text passes through, as it does with
  // NullFunc.
  EXPECT_EQ(pr::DefaultValue("none")("", 4), "none");
  EXPECT_EQ(pr::DefaultValue("none")("v", 4), "v");
  EXPECT_EQ(pr::NullFunc()("v", 4), "v");
}

TEST(Modifiers, RegexGroups) {
  struct Case {
    const char* pattern;
    std::string in;
    std::string out;
  };
  // The result joins the groups in order with nothing between them, so "12" and "34" give "1234".
  // A group that took no part adds nothing: in "(x)|(y)" only the second one contributes.
  const Case cases[] = {
      {"user=(\\w+)", "login user=bob ok", "bob"},
      {"(\\d+)-(\\d+)", "id 12-34", "1234"},
      {"(x)|(y)", "y", "y"},
      {"abc", "abc", ""},  // no groups: always empty
      {"(z)", "abc", ""},  // no match
      {"(?i)(stra\xc3\x84"
       "e)",
       "STRA\xc3\xa4"
       "E",
       "STRA\xc3\xa4"
       "E"},                                                   // non-ASCII caseless
      {"^(\\w+)", "\xc3\xa9t\xc3\xa9!", "\xc3\xa9t\xc3\xa9"},  // \w knows letters
      {"(.)$", "a\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},       // "." is one character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto re = syslog::CompileWideRegex(c.pattern);
    // Checked with an assertion because the next line dereferences the result, which would be
    // invalid after a failed compile.
    ASSERT_TRUE(re);
    EXPECT_EQ(pr::RegexGroups(*re)(c.in, 4), c.out);
  }
}

TEST(RegexHelpers, LimitsAndFailures) {
  EXPECT_FALSE(syslog::CompileWideRegex("(a"));
  auto any = syslog::CompileWideRegex("a");
  ASSERT_TRUE(any);
  // Exactly the longest text that is still searched; one more letter is added further down.
  std::wstring text(65536, L'a');
  EXPECT_TRUE(syslog::RegexContains(text, **any));
  EXPECT_TRUE(
      syslog::RegexMatchesAll(std::wstring(3, L'a'), *syslog::CompileWideRegex("a+").value()));
  // "aa" matches at the start, but RegexMatchesAll needs the match to reach the end of the text.
  EXPECT_FALSE(syslog::RegexMatchesAll(L"aab", *syslog::CompileWideRegex("a+").value()));
  // Limits count UTF-16 code units: 32768 astral characters take 65536, one more is too many.
  std::wstring astral(32768, static_cast<wchar_t>(0x1F600));
  // 32768 characters at two units each make 65536, and the added "a" makes 65537, one over the
  // limit. The wide string itself is only 32769 elements long, so its size alone would not show
  // this.
  EXPECT_TRUE(syslog::RegexContains(astral + L"a", **any) == false);
  // Dropping one astral character frees two units: 32767 * 2 + 1 = 65535, so the text is searched
  // and the "a" at its end is found.
  EXPECT_TRUE(syslog::RegexContains(astral.substr(1) + L"a", **any));
  text += L'a';
  core::RegexSpans m;
  EXPECT_FALSE(syslog::RegexSearch(text, m, **any));
  EXPECT_FALSE(syslog::RegexContains(text, **any));
  EXPECT_FALSE(syslog::RegexMatchesAll(text, **any));
  // A catastrophic pattern makes the matcher give up: no match rather than an exception.
  auto bad = syslog::CompileWideRegex("(a*)*(b|c)*d");
  // The pattern itself is valid and compiles; the failure comes only later, while matching.
  ASSERT_TRUE(bad);
  EXPECT_FALSE(syslog::RegexContains(std::wstring(5000, L'a'), **bad));
}

TEST(Utf8ToWide, Vectors) {
  struct Case {
    const char* name;
    std::string in;
    std::u16string out;
  };
  // The four-byte case is U+1F600: less 0x10000 it is 0xF600, whose upper ten bits 0x3D give D83D
  // and lower ten 0x200 give DE00. Malformed input gives one replacement per rejected piece. E2 82
  // is a correct beginning and counts once, while in ED A0 80 the second byte is already not
  // allowed after ED, so each of the three bytes counts.
  const Case cases[] = {
      {"two bytes", "\xc3\xa9", u"\u00e9"},
      {"four bytes", "\xf0\x9f\x98\x80", {0xD83D, 0xDE00}},
      {"missing continuation keeps the next byte", "\xc3\x41",
       u"\uFFFD"
       "A"},
      {"encoded surrogate", "\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"cut at the end", "\xe2\x82", u"\uFFFD"},
      {"overlong", "\xc0\xaf", u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"bad lead byte",
       "a\xff"
       "b",
       u"a\uFFFD"
       "b"},
      {"nul kept", "a\0"s, u"a\0"s},
      {"empty", "", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::Utf8ToWide(c.in), c.out);
  }
  // The way back is exact only for valid text; malformed bytes have become U+FFFD by then and
  // cannot be restored.
  EXPECT_EQ(core::WideToUtf8(core::Utf8ToWide(kUnicode)), kUnicode);
}

}  // namespace
