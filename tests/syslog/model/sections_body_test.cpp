/*
 * Pins how the CEF, name-value and CSV sections turn a text into fields. Each table row goes
 * through CheckBody, which runs one section on a fresh message and compares the whole field map,
 * so a surplus field fails a row just as a missing one does. The name-value and CSV rows also
 * require the cursor to stay put, while the CEF section moves it and has its own test for where it
 * lands. Malformed input shortens the result but never stops the parser in these rows.
 */
#include "syslog/sections_body.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/syslog/model/section_test_util.h"

namespace syslog::parser {
namespace {

using brd_test::Fields;
using brd_test::Parsed;
using brd_test::RunSection;

struct BodyCase {
  const char* name;
  std::string text;
  Fields fields;
};

// With moves_cursor set, the remaining text is simply not compared; nothing here asserts that the
// cursor really moved.
void CheckBody(const Parser::Section& section, const BodyCase& c, bool moves_cursor = false) {
  SCOPED_TRACE(c.name);
  const Parsed p = RunSection(section, c.text);
  EXPECT_EQ(p.fields, c.fields);
  EXPECT_FALSE(p.stopped);
  if (!moves_cursor) {
    EXPECT_EQ(p.rest, c.text);
  }
}

// These are the fields that the header "CEF:0|Vendor|Product|1.0|100|Login|5|" gives, so the two
// must change together. The number after "CEF:" yields no field.
const Fields kCefHeader = {{"deviceVendor", "Vendor"}, {"deviceProduct", "Product"},
                           {"deviceVersion", "1.0"},   {"deviceEventClassId", "100"},
                           {"name", "Login"},          {"agentSeverity", "5"}};

// Works on a copy, so kCefHeader stays as it is. The insert does not overwrite: an extension key
// equal to a header name would keep the header's value.
Fields WithHeader(const Fields& extension) {
  Fields all = kCefHeader;
  all.insert(extension.begin(), extension.end());
  return all;
}

TEST(CefBody, Table) {
  const std::string header = "CEF:0|Vendor|Product|1.0|100|Login|5|";
  // A value ends at the last space before the next unescaped equals sign, so "msg=two words
  // act=blocked" splits before "act". In "a=1=2 b=3" no space lies between "1" and the next equals
  // sign, so even "a" is lost, while the header fields stay. For deviceVersion, 32 plain bytes are
  // refused, yet 31 plus an escaped bar, 33 bytes in all, pass.
  const BodyCase cases[] = {
      {"escaped bar in the name keeps the backslash",
       R"(CEF:0|Vendor|Product|1.0|100|Log\|in|5|src=10.0.0.1)",
       {{"deviceVendor", "Vendor"},
        {"deviceProduct", "Product"},
        {"deviceVersion", "1.0"},
        {"deviceEventClassId", "100"},
        {"name", R"(Log\|in)"},
        {"agentSeverity", "5"},
        {"src", "10.0.0.1"}}},
      {"value with spaces runs to the last space before the next key",
       header + "src=10.0.0.1 msg=two words act=blocked",
       WithHeader({{"src", "10.0.0.1"}, {"msg", "two words"}, {"act", "blocked"}})},
      {"escaped equals sign stays in the value", header + R"(msg=a\=b c=d)",
       WithHeader({{"msg", R"(a\=b)"}, {"c", "d"}})},
      {"empty value stops the extension", header + "a=1 b= c=3", WithHeader({{"a", "1"}})},
      {"value without a space before the next equals sign stops", header + "a=1=2 b=3", kCefHeader},
      {"empty key stops", header + "=1 b=2", kCefHeader},
      {"no equals sign", header + "just text", kCefHeader},
      {"backslash as the last byte belongs to the value", header + R"(a=x\)",
       WithHeader({{"a", R"(x\)"}})},
      {"version 1",
       "CEF:1|V|P|2|id|n|9|",
       {{"deviceVendor", "V"},
        {"deviceProduct", "P"},
        {"deviceVersion", "2"},
        {"deviceEventClassId", "id"},
        {"name", "n"},
        {"agentSeverity", "9"}}},
      {"empty header fields set nothing",
       "CEF:0||P||||5|",
       {{"deviceProduct", "P"}, {"agentSeverity", "5"}}},
      {"deviceVersion of 32 bytes ends after deviceProduct",
       "CEF:0|V|P|" + std::string(32, 'v') + "|id|n|5|a=b",
       {{"deviceVendor", "V"}, {"deviceProduct", "P"}}},
      {"deviceVersion of 31 counted bytes plus an escape",
       "CEF:0|V|P|" + std::string(31, 'v') + "\\||id|n|5|",
       {{"deviceVendor", "V"},
        {"deviceProduct", "P"},
        {"deviceVersion", std::string(31, 'v') + "\\|"},
        {"deviceEventClassId", "id"},
        {"name", "n"},
        {"agentSeverity", "5"}}},
      {"header without its last bar",
       "CEF:0|V|P|1|id|n|5",
       {{"deviceVendor", "V"},
        {"deviceProduct", "P"},
        {"deviceVersion", "1"},
        {"deviceEventClassId", "id"},
        {"name", "n"}}},
      {"lone backslash at the end of a header field", "CEF:0|V\\", {}},
      {"not CEF", "CEF:2|V|P|1|id|n|5|", {}},
      {"too short", "CEF:0", {}},
  };
  for (const BodyCase& c : cases) CheckBody(Sec_CEFBody(), c, true);
}

// The extension is read into fields without being consumed: "a=b c=d" is still at the cursor
// afterwards. With nothing behind the last bar the cursor is the null part.
TEST(CefBody, CursorStopsAtTheExtension) {
  Parsed p = RunSection(Sec_CEFBody(), "CEF:0|Vendor|Product|1.0|100|Login|5|");
  EXPECT_EQ(p.fields, kCefHeader);
  EXPECT_TRUE(p.rest_null);
  p = RunSection(Sec_CEFBody(), "CEF:0|Vendor|Product|1.0|100|Login|5|a=b c=d");
  EXPECT_EQ(p.rest, "a=b c=d");
  // The cursor stays at the start of the field that failed: the ten bytes "CEF:0|V|P|" are
  // consumed, the overlong version is not.
  p = RunSection(Sec_CEFBody(), "CEF:0|V|P|" + std::string(32, 'v') + "|id|n|5|");
  EXPECT_EQ(p.rest, std::string(32, 'v') + "|id|n|5|");
}

TEST(NameValueFields, Table) {
  // RunSections fills its map with emplace, which keeps the first entry of a name, so "a=1 a=2"
  // gives "2" only if the later value does not merely follow the earlier one in msg.fields. Unlike
  // in the CEF extension, an empty value is a field of its own and does not end the reading.
  const BodyCase cases[] = {
      {"plain, quoted, empty and a lone word",
       "user=bob msg=\"two words\" empty= \t lone",
       {{"user", "bob"}, {"msg", "two words"}, {"empty", ""}}},
      {"escaped quote stays raw", R"(a="x\"y" b=1)", {{"a", R"(x\"y)"}, {"b", "1"}}},
      {"unterminated quoted value is dropped", "a=1 b=\"open", {{"a", "1"}}},
      {"equals sign at the end", "a=1 b=", {{"a", "1"}, {"b", ""}}},
      {"name that occurs twice keeps the later value", "a=1 a=2", {{"a", "2"}}},
      {"leading whitespace and line breaks", "\r\n a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
      {"quote inside an unquoted value", "a=x\"y", {{"a", "x\"y"}}},
      {"name without equals sign", "word another", {}},
      {"empty", "", {}},
  };
  for (const BodyCase& c : cases) CheckBody(Sec_NameValueFields(), c);
}

TEST(ExtractCsv, Table) {
  // Names are column positions, and an empty column sets no field but still counts: the first row
  // fills 001, 003 and 005. Quoted values are unescaped here, whereas the name-value section
  // leaves them raw.
  const BodyCase cases[] = {
      {"empty, quoted comma, empty quoted, doubled quote",
       R"(x,,"a,b","","say ""hi""")",
       {{"001", "x"}, {"003", "a,b"}, {"005", "say \"hi\""}}},
      {"one value without commas", "only", {{"001", "only"}}},
      {"backslash escapes", R"("a\"b\\c",d)", {{"001", "a\"b\\c"}, {"002", "d"}}},
      {"unquoted values keep spaces and quotes", R"( a ,b"c)", {{"001", " a "}, {"002", "b\"c"}}},
      {"text after a closing quote is skipped", R"("a" junk,b)", {{"001", "a"}, {"002", "b"}}},
      {"whitespace after a closing quote", "\"a\"  \t,b", {{"001", "a"}, {"002", "b"}}},
      {"unterminated quoted value runs to the end", R"(a,"b""c)", {{"001", "a"}, {"002", "b\"c"}}},
      {"trailing comma emits nothing", "a,", {{"001", "a"}}},
      {"closing quote at the end", R"("a")", {{"001", "a"}}},
      {"empty", "", {}},
  };
  for (const BodyCase& c : cases) CheckBody(Sec_ExtractCSV(), c);
}

TEST(ExtractCsv, ColumnNamesGrowPastThreeDigits) {
  std::string text;
  // The text ends in a comma, so the size check below also shows that no column 1002 appears.
  for (int i = 1; i <= 1001; ++i) text += std::to_string(i) + ",";
  const Parsed p = RunSection(Sec_ExtractCSV(), text);
  EXPECT_EQ(p.fields.size(), 1001u);
  EXPECT_EQ(p.fields.at("001"), "1");
  EXPECT_EQ(p.fields.at("999"), "999");
  EXPECT_EQ(p.fields.at("1000"), "1000");
  EXPECT_EQ(p.fields.at("1001"), "1001");
}

}  // namespace
}  // namespace syslog::parser
