/*
 * Pins the sections that read a syslog header or move the cursor: Sec_RfcHeader for both header
 * layouts, Sec_RfcSD for structured data, the legacy timestamp, and the skip and field-until
 * sections. The tables compare the fields and the exact text left at the cursor, because the next
 * section starts from there. Failure shows in two ways: the header and structured data sections
 * keep what they have read and let the parser go on, while Sec_FieldUntil, and Sec_SkipUntil with
 * a string, stop it. The null cursor is checked separately, since its text compares equal to an
 * empty one.
 */
#include "syslog/sections_header.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/syslog/model/section_test_util.h"

namespace syslog::parser {
namespace {

using brd_test::Fields;
using brd_test::Parsed;
using brd_test::RunSection;
using brd_test::RunSections;

struct HeaderCase {
  const char* name;
  std::string text;
  Fields fields;
  // An empty string here does not tell a null cursor from an empty one.
  std::string rest;
};

// Requires that the section never stops the parser, so a bad header shows only as fewer fields and
// a longer rest.
void CheckHeader(const Parser::Section& section, const HeaderCase& c) {
  SCOPED_TRACE(c.name);
  const Parsed p = RunSection(section, c.text);
  EXPECT_EQ(p.fields, c.fields);
  EXPECT_EQ(p.rest, c.rest);
  EXPECT_FALSE(p.stopped);
}

TEST(RfcHeader, Rfc5424Table) {
  // 255 bytes is the longest host name accepted; the 256-byte one ends the header, and the cursor
  // stays at its first byte.
  const std::string host255(255, 'h');
  const std::string host256(256, 'h');
  // A nil value "-" sets no field, and reading goes on with the next token. A token counts only
  // when a space follows it, so in "1 2024-01-02T03:04:05Z host" the word "host" stays at the
  // cursor. Timestamps of 18 and 33 bytes both fail, with the version already consumed. In the
  // malformed-parameter row "a:x" is set at once, but SD is not, because the element never closes.
  const HeaderCase cases[] = {
      {"example with structured data",
       R"(1 2003-10-11T22:14:15.003Z mymachine evntslog - ID47 [meta sequenceId="3" language="en"] An application event)",
       {{"TIMESTAMP", "2003-10-11T22:14:15.003Z"},
        {"HOSTNAME", "mymachine"},
        {"APPNAME", "evntslog"},
        {"MSGID", "ID47"},
        {"meta:sequenceId", "3"},
        {"meta:language", "en"},
        {"SD", R"([meta sequenceId="3" language="en"])"}},
       "An application event"},
      {"all tokens, nil structured data, spaces before the text",
       "1 2024-01-02T03:04:05+01:00 host app 123 ID -    text",
       {{"TIMESTAMP", "2024-01-02T03:04:05+01:00"},
        {"HOSTNAME", "host"},
        {"APPNAME", "app"},
        {"PROCID", "123"},
        {"MSGID", "ID"}},
       "text"},
      {"hostname of 255 bytes",
       "1 2024-01-02T03:04:05Z " + host255 + " app - - - m",
       {{"TIMESTAMP", "2024-01-02T03:04:05Z"}, {"HOSTNAME", host255}, {"APPNAME", "app"}},
       "m"},
      {"hostname of 256 bytes ends after TIMESTAMP",
       "1 2024-01-02T03:04:05Z " + host256 + " app - - - m",
       {{"TIMESTAMP", "2024-01-02T03:04:05Z"}},
       host256 + " app - - - m"},
      {"nil timestamp, the other fields still read",
       "1 - host app 42 ID7 - m",
       {{"HOSTNAME", "host"}, {"APPNAME", "app"}, {"PROCID", "42"}, {"MSGID", "ID7"}},
       "m"},
      {"nil timestamp with structured data",
       R"(1 - host app - - [t k="v"] m)",
       {{"HOSTNAME", "host"}, {"APPNAME", "app"}, {"t:k", "v"}, {"SD", R"([t k="v"])"}},
       "m"},
      {"every header value nil", "1 - - - - - - m", {}, "m"},
      {"nil timestamp and nothing behind it", "1 - ", {}, ""},
      {"nil timestamp without its space ends after the version", "1 -", {}, "-"},
      {"nil timestamp, host too long",
       "1 - " + host256 + " app - - - m",
       {},
       host256 + " app - - - m"},
      {"timestamp shorter than 19 bytes", "1 2024-01-02T03:04:0", {}, "2024-01-02T03:04:0"},
      {"timestamp of 33 bytes",
       "1 2024-01-02T03:04:05.1234567890123 h a - - - m",
       {},
       "2024-01-02T03:04:05.1234567890123 h a - - - m"},
      {"space where a token starts consumes it and ends",
       "1 2024-01-02T03:04:05Z  host app",
       {{"TIMESTAMP", "2024-01-02T03:04:05Z"}},
       "host app"},
      {"MSGID of 33 bytes",
       "1 2024-01-02T03:04:05Z h a p " + std::string(33, 'm') + " - x",
       {{"TIMESTAMP", "2024-01-02T03:04:05Z"},
        {"HOSTNAME", "h"},
        {"APPNAME", "a"},
        {"PROCID", "p"}},
       std::string(33, 'm') + " - x"},
      {"text ends inside the tokens",
       "1 2024-01-02T03:04:05Z host",
       {{"TIMESTAMP", "2024-01-02T03:04:05Z"}},
       "host"},
      {"escaped structured data values and two elements",
       R"(1 2024-01-02T03:04:05Z h a - - [a x="q\"uote" y="back\\slash" z=""][b w="]"] m)",
       {{"TIMESTAMP", "2024-01-02T03:04:05Z"},
        {"HOSTNAME", "h"},
        {"APPNAME", "a"},
        {"a:x", "q\"uote"},
        {"a:y", "back\\slash"},
        {"a:z", ""},
        {"b:w", "]"},
        // As received, escapes included: a forwarder passes it on unchanged.
        {"SD", R"([a x="q\"uote" y="back\\slash" z=""][b w="]"])"}},
       "m"},
      {"malformed parameter keeps what was read and the cursor before the element",
       R"(1 2024-01-02T03:04:05Z h a - - [a x="1" y=2] m)",
       {{"TIMESTAMP", "2024-01-02T03:04:05Z"}, {"HOSTNAME", "h"}, {"APPNAME", "a"}, {"a:x", "1"}},
       R"([a x="1" y=2] m)"},
  };
  for (const HeaderCase& c : cases) CheckHeader(Sec_RfcHeader(), c);
}

TEST(RfcHeader, LegacyTable) {
  // A timestamp that fails leaves no field and the whole text at the cursor. After "22:14:15",
  // 2024 is taken as a year but 1900 is not: it becomes the host name, and the tag then runs up to
  // the colon, spaces included, giving "host app". The tag "[4711]:" sets an empty APPNAME, while
  // a bare ":" sets none, though its colon is consumed as well.
  const HeaderCase cases[] = {
      {"example",
       "Oct 11 22:14:15 mymachine su: 'su root' failed",
       {{"TIMESTAMP", "Oct 11 22:14:15"}, {"HOSTNAME", "mymachine"}, {"APPNAME", "su"}},
       "'su root' failed"},
      {"tag with process id",
       "Oct 11 22:14:15 host sshd[4711]: x",
       {{"TIMESTAMP", "Oct 11 22:14:15"},
        {"HOSTNAME", "host"},
        {"APPNAME", "sshd"},
        {"PROCID", "4711"}},
       "x"},
      {"tag with only a process id",
       "Oct 11 22:14:15 host [4711]: x",
       {{"TIMESTAMP", "Oct 11 22:14:15"},
        {"HOSTNAME", "host"},
        {"APPNAME", ""},
        {"PROCID", "4711"}},
       "x"},
      {"lower-case month, milliseconds, space-padded day",
       "dec  4 01:02:03.456 host app: x",
       {{"TIMESTAMP", "dec  4 01:02:03.456"}, {"HOSTNAME", "host"}, {"APPNAME", "app"}},
       "x"},
      {"two-digit fraction fails the timestamp",
       "Oct 11 22:14:15.12 host app: x",
       {},
       "Oct 11 22:14:15.12 host app: x"},
      {"trailing year 2024 belongs to the timestamp",
       "Oct 11 22:14:15 2024 host app: x",
       {{"TIMESTAMP", "Oct 11 22:14:15 2024"}, {"HOSTNAME", "host"}, {"APPNAME", "app"}},
       "x"},
      {"trailing year 1900 is the host name",
       "Oct 11 22:14:15 1900 host app: x",
       {{"TIMESTAMP", "Oct 11 22:14:15"}, {"HOSTNAME", "1900"}, {"APPNAME", "host app"}},
       "x"},
      {"year before the month",
       "2024 Oct 11 22:14:15 host app: x",
       {{"TIMESTAMP", "2024 Oct 11 22:14:15"}, {"HOSTNAME", "host"}, {"APPNAME", "app"}},
       "x"},
      {"year after the day",
       "Oct 11 2024 22:14:15 host app: x",
       {{"TIMESTAMP", "Oct 11 2024 22:14:15"}, {"HOSTNAME", "host"}, {"APPNAME", "app"}},
       "x"},
      {"no tag separator",
       "Oct 11 22:14:15 host rest of text",
       {{"TIMESTAMP", "Oct 11 22:14:15"}, {"HOSTNAME", "host"}},
       "rest of text"},
      {"empty tag",
       "Oct 11 22:14:15 host : x",
       {{"TIMESTAMP", "Oct 11 22:14:15"}, {"HOSTNAME", "host"}},
       "x"},
      {"two spaces before the host",
       "Oct 11 22:14:15  host a: x",
       {{"TIMESTAMP", "Oct 11 22:14:15"}},
       "host a: x"},
      {"host without a space behind it",
       "Oct 11 22:14:15 host",
       {{"TIMESTAMP", "Oct 11 22:14:15"}},
       "host"},
      {"host of 256 bytes",
       "Oct 11 22:14:15 " + std::string(256, 'h') + " a: x",
       {{"TIMESTAMP", "Oct 11 22:14:15"}},
       std::string(256, 'h') + " a: x"},
      {"bad month", "Okt 11 22:14:15 host a: x", {}, "Okt 11 22:14:15 host a: x"},
      {"bad hour", "Oct 11 32:14:15 host a: x", {}, "Oct 11 32:14:15 host a: x"},
      {"empty text", "", {}, ""},
  };
  for (const HeaderCase& c : cases) CheckHeader(Sec_RfcHeader(), c);
}

// The three spaces behind the nil structured data are skipped as well, so nothing is left. The
// null check is needed because the table compares only text.
TEST(RfcHeader, ConsumingEverythingLeavesTheNullCursor) {
  const Parsed p = RunSection(Sec_RfcHeader(), "1 2024-01-02T03:04:05Z h a - - -   ");
  EXPECT_EQ(p.rest, "");
  EXPECT_TRUE(p.rest_null);
}

TEST(RfcSD, Table) {
  // Parameters become fields as they are read, but SD covers only closed elements, and the cursor
  // stands behind the last of those. In the row with [a x="1"][b y="2" both "a:x" and "b:y" are
  // set, yet SD holds just the first element and the second is still at the cursor. Parameters of
  // an element without SD-ID set no field, though its text is part of SD. The space after a nil
  // value stays here; Sec_RfcHeader is what skips it.
  const HeaderCase cases[] = {
      {"nil", "- text", {}, " text"},
      {"empty element and element without SD-ID", R"([][ x="1"] text)",
       {{"SD", R"([][ x="1"])"}}, " text"},
      {"SD-ID with an equals sign ends the rule", R"([a=b x="1"] text)", {}, R"([a=b x="1"] text)"},
      {"quote in the SD-ID ends the rule", R"([a"b x="1"])", {}, R"([a"b x="1"])"},
      {"bracket in a parameter name ends the rule",
       R"([a x="1"][b y]="2"])",
       {{"a:x", "1"}, {"SD", R"([a x="1"])"}},
       R"([b y]="2"])"},
      {"text ends after a complete parameter",
       R"([a x="1"][b y="2")",
       {{"a:x", "1"}, {"b:y", "2"}, {"SD", R"([a x="1"])"}},
       R"([b y="2")"},
      {"text ends inside a value", R"([a x="1)", {}, R"([a x="1)"},
      {"value ends in a backslash", R"([a x="1\)", {}, R"([a x="1\)"},
      {"whitespace before the bracket", "[a x=\"1\"\t ]x",
       {{"a:x", "1"}, {"SD", "[a x=\"1\"\t ]"}}, "x"},
      {"not an element", "text", {}, "text"},
      {"same parameter twice keeps the later value", R"([a x="1" x="2"])",
       {{"a:x", "2"}, {"SD", R"([a x="1" x="2"])"}}, ""},
  };
  for (const HeaderCase& c : cases) CheckHeader(Sec_RfcSD(), c);
}

// Differs from Sec_RfcHeader, which sets no TIMESTAMP when the legacy time cannot be read. On
// failure the value is empty and the cursor does not move.
TEST(FieldTimestampLegacy, SetsTheFieldEvenWhenItFails) {
  Parsed p = RunSection(Sec_FieldTimestampLegacy(), "Jan  1 00:00:00 rest");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(p.fields, (Fields{{"TIMESTAMP", "Jan  1 00:00:00"}}));
  EXPECT_EQ(p.rest, "rest");
  p = RunSection(Sec_FieldTimestampLegacy(), "not a time");
  EXPECT_EQ(p.fields, (Fields{{"TIMESTAMP", ""}}));
  EXPECT_EQ(p.rest, "not a time");
}

// Carries the section itself, since each row builds its own. The two flags default to false, so
// only rows that empty the cursor or stop the parser name them.
struct SkipCase {
  const char* name;
  Parser::Section section;
  std::string text;
  std::string rest;
  bool rest_null = false;
  bool stops = false;
};

TEST(SkipSections, Table) {
  // An argument of one character and a longer one follow different rules. Skipping "-" removes the
  // whole run, but "ab" on "ababc" is removed once, leaving "abc". Searching for ":" leaves it at
  // the cursor, and its absence empties the cursor; searching for "::" consumes it, and its
  // absence leaves the cursor alone and stops the parser.
  const SkipCase cases[] = {
      {"one character skips its run", Sec_SkipSymbols("-"), "---abc", "abc"},
      {"one character absent", Sec_SkipSymbols("-"), "abc", "abc"},
      {"spaces up to the end", Sec_SkipSymbols(" "), "   ", "", true},
      {"string skipped once", Sec_SkipSymbols("ab"), "ababc", "abc"},
      {"string not at the cursor", Sec_SkipSymbols("ab"), "xab", "xab"},
      {"until character stays at the cursor", Sec_SkipUntil(":"), "abc:def", ":def"},
      {"until character absent empties the cursor", Sec_SkipUntil(":"), "abc", "", true},
      {"until string consumed", Sec_SkipUntil("::"), "a::b::c", "b::c"},
      {"until string at the end", Sec_SkipUntil("::"), "a::", "", true},
      {"until string absent stops", Sec_SkipUntil("::"), "a:b", "a:b", false, true},
      {"until string longer than the text stops", Sec_SkipUntil("abcd"), "abc", "abc", false, true},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = RunSection(c.section, c.text);
    EXPECT_EQ(p.rest, c.rest);
    EXPECT_EQ(p.rest_null, c.rest_null);
    EXPECT_EQ(p.stopped, c.stops);
    EXPECT_TRUE(p.fields.empty());
  }
}

// The timestamp section works as a probe: it sets TIMESTAMP even when it fails, so the field's
// presence proves that it ran on the emptied cursor.
TEST(SkipUntil, OnlyAStringStopsTheSectionsBehindIt) {
  Parsed p = RunSections({Sec_SkipUntil("#"), Sec_FieldTimestampLegacy()}, "abc");
  EXPECT_EQ(p.sections_run, 2);
  EXPECT_EQ(p.fields.count("TIMESTAMP"), 1u);
  p = RunSections({Sec_SkipUntil("##"), Sec_FieldTimestampLegacy()}, "abc");
  // The count includes the section that returned false, so 1 means that the one behind it was not
  // called.
  EXPECT_EQ(p.sections_run, 1);
  EXPECT_TRUE(p.stopped);
  EXPECT_TRUE(p.fields.empty());
}

struct FieldUntilCase {
  const char* name;
  std::string until;
  // Zero and negative values both mean no limit.
  int max_len;
  std::string text;
  bool ok;
  Fields fields;
  std::string rest;
};

TEST(FieldUntil, Table) {
  // The limit works differently for the two kinds of delimiter. In "abc|rest" the bar is at offset
  // 3 and a limit of 3 accepts it; in "abc||rest" the string is at offset 3 too, but needs a limit
  // of 4. A match consumes the delimiter. A failure sets no field, keeps the cursor and stops the
  // parser.
  const FieldUntilCase cases[] = {
      {"bar at the limit", "|", 3, "abc|rest", true, {{"f", "abc"}}, "rest"},
      {"bar beyond the limit", "|", 2, "abc|rest", false, {}, "abc|rest"},
      {"string at the limit fails", "||", 3, "abc||rest", false, {}, "abc||rest"},
      {"string within the limit", "||", 4, "abc||rest", true, {{"f", "abc"}}, "rest"},
      {"no limit", "|", 0, "abcdefgh|r", true, {{"f", "abcdefgh"}}, "r"},
      {"negative limit is no limit", "|", -5, "abcdefgh|r", true, {{"f", "abcdefgh"}}, "r"},
      {"negative limit is no limit for a string", "||", -5, "abc||r", true, {{"f", "abc"}}, "r"},
      {"character first gives an empty field", "|", 3, "|rest", true, {{"f", ""}}, "rest"},
      {"character absent", "|", 0, "abc", false, {}, "abc"},
      {"string absent", "||", 0, "abc|", false, {}, "abc|"},
      {"empty text", "|", 0, "", false, {}, ""},
  };
  for (const FieldUntilCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = RunSection(Sec_FieldUntil(c.until, "f", c.max_len), c.text);
    EXPECT_EQ(p.stopped, !c.ok);
    EXPECT_EQ(p.fields, c.fields);
    EXPECT_EQ(p.rest, c.rest);
  }
}

}  // namespace
}  // namespace syslog::parser
