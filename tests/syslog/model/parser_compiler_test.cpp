/*
 * Feeds parser definitions to CompileParser and checks what the resulting section functions do to
 * message text. Most tests build a definition with Definition, compile it against an Enclosure
 * without an index, run the sections in order and compare the parsed fields and the unread rest.
 * One test goes through an index and Enclosure loading instead. The logger tests take their input
 * from the real tool, so they run a child process and briefly redirect this process's standard
 * error. The fuzz tests check no particular fields, only that ExpectSound's invariants hold after
 * any input.
 */
#include "syslog/parser_compiler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "storage/parser.h"
#include "syslog/enclosure.h"
#include "syslog/parser.h"
#include "tests/support/run_tool.h"
#include "tests/support/memory_index.h"
#include "tests/syslog/model/section_test_util.h"

namespace syslog {
namespace {

using brd_test::Fields;
using brd_test::Parsed;
using brd_test::RunSections;

// The name and stamp are fixed values so that a test can check they are carried into the compiled
// parser. The context stays at its default.
strg::Parser Definition(std::vector<strg::Parser::Section> sections) {
  strg::Parser def;
  def.name = "test";
  def.stamp = 42;
  def.sections = std::move(sections);
  return def;
}

// One table row: a single definition entry, the text it is run on, and what must come out.
struct CompileCase {
  const char* name;
  std::string type;
  std::string params;
  std::size_t sections;  // compiled sections: 1, or 0 when the entry is dropped
  std::string text;
  Fields fields;
  // What remains as the message body after the run. Body sections read fields without consuming
  // the text: body-csv on "a,b" sets 001 and 002 and still leaves "a,b". For a dropped entry it is
  // the whole text.
  std::string rest;
};

TEST(CompileParser, SectionTypesAndParams) {
  // The max_len rows pin down how odd limits are read. With 2.9 the three characters of "abc" are
  // too many, so no field is set and nothing is consumed. The text "2" does not count as a limit,
  // or "abc" would be refused as well. 1e300 fits no integer type and must still let "abc"
  // through.
  const CompileCase cases[] = {
      {"skip-spaces", "skip-spaces", "", 1, "   x", {}, "x"},
      {"header-rfc",
       "header-rfc",
       "",
       1,
       "Oct 11 22:14:15 h a: x",
       {{"TIMESTAMP", "Oct 11 22:14:15"}, {"HOSTNAME", "h"}, {"APPNAME", "a"}},
       "x"},
      {"header-rfc-sd", "header-rfc-sd", "", 1, R"([a b="c"]x)", {{"a:b", "c"}, {"SD", R"([a b="c"])"}}, "x"},
      {"field-timestamp-legacy",
       "field-timestamp-legacy",
       "",
       1,
       "Oct 11 22:14:15 x",
       {{"TIMESTAMP", "Oct 11 22:14:15"}},
       "x"},
      {"body-cef",
       "body-cef",
       "",
       1,
       "CEF:0|V||||||a=b",
       {{"deviceVendor", "V"}, {"a", "b"}},
       "a=b"},
      {"body-name-value", "body-name-value", "", 1, "a=b", {{"a", "b"}}, "a=b"},
      {"body-csv", "body-csv", "", 1, "a,b", {{"001", "a"}, {"002", "b"}}, "a,b"},
      {"skip-symbols", "skip-symbols", R"({"symbols":"ab"})", 1, "abx", {}, "x"},
      {"skip-until", "skip-until", R"({"until":":"})", 1, "a:b", {}, ":b"},
      {"field-until",
       "field-until",
       R"({"until":"|","name":"f","max_len":3})",
       1,
       "abc|d",
       {{"f", "abc"}},
       "d"},
      {"field-until with a fractional limit",
       "field-until",
       R"({"until":"|","name":"f","max_len":2.9})",
       1,
       "abc|d",
       {},
       "abc|d"},
      {"field-until with a text limit is unlimited",
       "field-until",
       R"({"until":"|","name":"f","max_len":"2"})",
       1,
       "abc|d",
       {{"f", "abc"}},
       "d"},
      {"field-until with a huge limit",
       "field-until",
       R"({"until":"|","name":"f","max_len":1e300})",
       1,
       "abc|d",
       {{"f", "abc"}},
       "d"},
      {"unknown type", "header-RFC", "", 0, "x", {}, "x"},
      {"empty type", "", "", 0, "x", {}, "x"},
      {"skip-symbols without params", "skip-symbols", "", 0, "x", {}, "x"},
      {"skip-symbols with empty symbols", "skip-symbols", R"({"symbols":""})", 0, "x", {}, "x"},
      {"skip-symbols with a number", "skip-symbols", R"({"symbols":5})", 0, "x", {}, "x"},
      {"skip-until with broken JSON", "skip-until", R"({"until":":")", 0, "x", {}, "x"},
      {"skip-until with an array", "skip-until", R"([":"])", 0, "x", {}, "x"},
      {"field-until without name", "field-until", R"({"until":"|"})", 0, "x", {}, "x"},
      {"field-until without until", "field-until", R"({"name":"f"})", 0, "x", {}, "x"},
  };
  Enclosure enclosure(nullptr);
  for (const CompileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parser = CompileParser(Definition({{c.type, c.params}}), enclosure);
    // A definition whose only entry is dropped still compiles to a parser, one with no sections,
    // rather than to null.
    ASSERT_NE(parser, nullptr);
    ASSERT_EQ(parser->sections.size(), c.sections);
    const Parsed p = RunSections(parser->sections, c.text);
    EXPECT_EQ(p.fields, c.fields);
    EXPECT_EQ(p.rest, c.rest);
  }
}

// The bogus second entry is dropped without disturbing its neighbours, so four entries give three
// sections in their old order. On "[x] bob a=1 b=2" the first removes "[x] ", the second takes
// "bob" and its blank, and the third reads the pairs. The two-character "] " is skipped too,
// whereas the one-character ":" in the table above stays in the rest.
TEST(CompileParser, KeepsOrderNameStampAndContext) {
  Enclosure enclosure(nullptr);
  strg::Parser def = Definition({{"skip-until", R"({"until":"] "})"},
                                 {"bogus", ""},
                                 {"field-until", R"({"until":" ","name":"user"})"},
                                 {"body-name-value", ""}});
  const auto parser = CompileParser(def, enclosure);
  EXPECT_EQ(parser->name, "test");
  EXPECT_EQ(parser->stamp, 42);
  EXPECT_TRUE(parser->valid);
  // The definition sets no context of its own, yet the compiled parser must have one.
  ASSERT_NE(parser->context, nullptr);
  ASSERT_EQ(parser->sections.size(), 3u);
  const Parsed p = RunSections(parser->sections, "[x] bob a=1 b=2");
  EXPECT_EQ(p.fields, (Fields{{"user", "bob"}, {"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(p.rest, "a=1 b=2");
}

// "x,y" holds no "||", so field-until stops the run and body-csv never adds 001 and 002. The
// second text runs through the same compiled parser, which shows that a stop belongs to one run
// and leaves nothing behind in the parser.
TEST(CompileParser, StoppingSectionEndsTheRun) {
  Enclosure enclosure(nullptr);
  const auto parser = CompileParser(
      Definition({{"field-until", R"({"until":"||","name":"a"})"}, {"body-csv", ""}}), enclosure);
  Parsed p = RunSections(parser->sections, "x,y");
  EXPECT_TRUE(p.stopped);
  EXPECT_TRUE(p.fields.empty());
  p = RunSections(parser->sections, "x||y,z");
  EXPECT_EQ(p.fields, (Fields{{"a", "x"}, {"001", "y"}, {"002", "z"}}));
}

TEST(CompileParser, EnclosureParsesEachLoadedMessageWithItsOriginatorsParser) {
  brd_test::MemoryIndex index;
  index.ParserDefinition().sections = {
      {"header-rfc", ""}, {"skip-until", R"({"until":":: "})"}, {"body-name-value", ""}};
  index.ParserDefinition().context.extractor = R"(user=(?<who>\w+))";
  Enclosure enclosure(&index);
  std::string value;
  auto field = [&](const char* name) {
    // GetField leaves the value alone when the field is missing. Resetting it before each call
    // keeps an earlier field's value from passing as this one's.
    value = "<unset>";
    enclosure.Msg().GetField(FieldKey(name), name, value);
    return value;
  };

  brd_test::LoadMessage(enclosure, "1 2024-01-02T03:04:05Z gw app - - - login:: user=bob a=1");
  EXPECT_EQ(field("HOSTNAME"), "gw");
  EXPECT_EQ(field("APPNAME"), "app");
  EXPECT_EQ(field("user"), "bob");
  EXPECT_EQ(field("a"), "1");
  EXPECT_EQ(field("who"), "bob");

  // The skip stops the sections behind it; the context's extractor still runs.
  brd_test::LoadMessage(enclosure, "1 2024-01-02T03:04:05Z gw2 app - - - user=eve");
  EXPECT_EQ(field("HOSTNAME"), "gw2");
  // The first message had set user to "bob", so this also shows that loading a message clears the
  // fields of the one before.
  EXPECT_EQ(field("user"), "<unset>");
  EXPECT_EQ(field("who"), "eve");
}

// ---- real headers from util-linux logger ----------------------------------------------------

// Runs logger with --no-act --stderr and returns the line it would have sent. logger writes
// the line to its standard error, which the tool runner does not capture, so the test points
// its own standard error at a file for the duration of the run.
std::string LoggerLine(std::vector<std::string> args) {
  // These options name a UDP target, but --no-act keeps anything from being sent there. The
  // caller's arguments follow them, ending with the message text.
  std::vector<std::string> argv = {"logger", "--no-act",  "--stderr", "-d",
                                   "-n",     "127.0.0.1", "-P",       "9"};
  argv.insert(argv.end(), args.begin(), args.end());
  // A writable array, because mkstemp replaces the X characters in place with the name it chose.
  char path[] = "/tmp/brd-logger-XXXXXX";
  const int file = ::mkstemp(path);
  // The empty line makes the callers' header checks fail.
  if (file < 0) return {};
  // Text still buffered must reach the real standard error before the descriptor is switched; the
  // second flush below does the same for the file before switching back. The redirection covers
  // the whole process, so anything written to standard error in between would end up in the
  // returned line.
  std::fflush(stderr);
  // Keeps the original standard error open under another number, so that it can be put back after
  // the run.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  const brd_test::ToolResult run = brd_test::RunTool(argv, std::chrono::seconds(10));
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string line;
  // The child wrote through a descriptor sharing this one's file offset, which now stands at the
  // end. Without the seek to 0 the first read would return nothing.
  char buf[4096];
  ::lseek(file, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(file, buf, sizeof buf)) > 0;) line.append(buf, std::size_t(n));
  ::close(file);
  std::filesystem::remove(path);
  // ASSERT_EQ cannot be used in a function that returns a value. The check comes after the
  // clean-up, so a failing run still restores standard error and removes the file.
  EXPECT_EQ(run.exit_code, 0);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// The collector stores a message without its "<PRI>".
std::string WithoutPriority(const std::string& line) {
  // "<13>1 2024..." becomes "1 2024...". A line without a leading "<" or without any ">" is
  // returned unchanged.
  if (line.empty() || line[0] != '<') return line;
  const std::size_t close = line.find('>');
  return close == std::string::npos ? line : line.substr(close + 1);
}

std::string HostName() {
  // One byte less than the array is offered, so the last byte stays zero and the name is
  // terminated even if it was cut.
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

TEST(LoggerHeaders, Rfc5424) {
  const std::string line =
      LoggerLine({"--rfc5424", "-t", "myapp", "--id=4711", "--msgid", "ID47", "--sd-id",
                  "meta@32473", "--sd-param", R"(sequenceId="3")", "--sd-param",
                  R"(language="en\"GB")", "An application event"});
  // 13 is logger's default priority user.notice: facility 1 times 8 plus severity 5. Searching
  // backwards from position 0 can match only at the start of the line.
  ASSERT_EQ(line.rfind("<13>1 ", 0), 0u) << line;
  Enclosure enclosure(nullptr);
  const auto parser = CompileParser(Definition({{"header-rfc", ""}}), enclosure);
  Parsed p = RunSections(parser->sections, WithoutPriority(line));
  EXPECT_TRUE(
      std::regex_match(p.fields["TIMESTAMP"],
                       std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}(Z|[+-]\d\d:\d\d))")))
      << p.fields["TIMESTAMP"];
  const std::string host = HostName();
  // Either the full host name or its part before the first dot will do. Without a dot, find
  // returns npos and substr keeps the whole name, so both sides are the same.
  EXPECT_TRUE(p.fields["HOSTNAME"] == host ||
              p.fields["HOSTNAME"] == host.substr(0, host.find('.')))
      << p.fields["HOSTNAME"];
  EXPECT_EQ(p.fields["APPNAME"], "myapp");
  EXPECT_EQ(p.fields["PROCID"], "4711");
  EXPECT_EQ(p.fields["MSGID"], "ID47");
  // A structured data parameter is stored under its element's ID and its own name, joined by a
  // colon. The value has its escapes removed, while SD below keeps them.
  EXPECT_EQ(p.fields["meta@32473:sequenceId"], "3");
  EXPECT_EQ(p.fields["meta@32473:language"], "en\"GB");
  EXPECT_EQ(p.fields.count("timeQuality:tzKnown"), 1u);
  // The elements as sent, escapes included, for templates that pass them on.
  const std::string& sd = p.fields["SD"];
  EXPECT_EQ(sd.rfind("[timeQuality ", 0), 0u) << sd;
  EXPECT_TRUE(sd.ends_with(R"([meta@32473 sequenceId="3" language="en\"GB"])")) << sd;
  EXPECT_NE(line.find(sd), std::string::npos) << "not the text as received: " << sd;
  EXPECT_EQ(p.rest, "An application event");
}

// With notq logger adds no timeQuality element, and no ID or message ID is given, so those header
// places hold "-". Such a place must leave its field unset, not set to "-". Hence the checks with
// count, which tell a missing field from an empty one.
TEST(LoggerHeaders, Rfc5424WithNilFields) {
  const std::string line = LoggerLine({"--rfc5424=notq", "-t", "app", "hello there"});
  Enclosure enclosure(nullptr);
  const auto parser = CompileParser(Definition({{"header-rfc", ""}}), enclosure);
  Parsed p = RunSections(parser->sections, WithoutPriority(line));
  EXPECT_EQ(p.fields.count("TIMESTAMP"), 1u) << line;
  EXPECT_EQ(p.fields["APPNAME"], "app");
  EXPECT_EQ(p.fields.count("PROCID"), 0u);
  EXPECT_EQ(p.fields.count("MSGID"), 0u);
  EXPECT_EQ(p.rest, "hello there");
}

TEST(LoggerHeaders, Rfc3164) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string appname;
    const char* procid;  // null: not set
  };
  const Case cases[] = {
      {"tag with pid", {"--rfc3164", "-t", "sshd", "--id=4711", "Accepted key"}, "sshd", "4711"},
      {"tag alone", {"--rfc3164", "-t", "su", "Accepted key"}, "su", nullptr},
  };
  Enclosure enclosure(nullptr);
  // The same header-rfc section as in the RFC 5424 tests: it has to recognise the older form from
  // the text itself.
  const auto parser = CompileParser(Definition({{"header-rfc", ""}}), enclosure);
  const std::string host = HostName();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = LoggerLine(c.args);
    Parsed p = RunSections(parser->sections, WithoutPriority(line));
    // The day is padded with a blank, not a zero, so "Oct  1" must match as well as "Oct 11".
    EXPECT_TRUE(std::regex_match(p.fields["TIMESTAMP"],
                                 std::regex(R"([A-Z][a-z]{2} [ 1-3]\d \d\d:\d\d:\d\d)")))
        << line;
    // This format carries only the short host name, so the full name is not accepted here.
    EXPECT_EQ(p.fields["HOSTNAME"], host.substr(0, host.find('.')));
    EXPECT_EQ(p.fields["APPNAME"], c.appname);
    if (c.procid) {
      EXPECT_EQ(p.fields["PROCID"], c.procid);
    } else {
      EXPECT_EQ(p.fields.count("PROCID"), 0u);
    }
    EXPECT_EQ(p.rest, "Accepted key");
  }
}

// ---- malformed, truncated and random input --------------------------------------------------

// Every part the message holds must lie inside its buffer, the cursor inside the stored text,
// and the field table must stay sorted by unique key.
void ExpectSound(const Message& msg, const std::string& context) {
  // An empty part passes whatever its offset, the null offset included. The offset is widened
  // before the addition, so the sum cannot wrap in a narrower type and look small.
  auto inside = [&](MessagePart part, std::size_t size) {
    if (part.length == 0) return true;
    return part.offset != MessagePart::kNullOffset &&
           std::size_t(part.offset) + part.length <= size;
  };
  ASSERT_TRUE(inside(msg.message, msg.raw.length)) << context;
  // Field names and values are offsets into the stored text, whereas the message part above is
  // measured against the raw length.
  for (std::size_t i = 0; i < msg.fields.size(); ++i) {
    ASSERT_TRUE(inside(msg.fields[i].name, msg.text.size())) << context;
    ASSERT_TRUE(inside(msg.fields[i].value, msg.text.size())) << context;
    if (i > 0) {
      // Strictly less, so this one comparison rules out both wrong order and duplicate keys.
      ASSERT_LT(msg.fields[i - 1].key, msg.fields[i].key) << context;
    }
  }
}

const char* const kSamples[] = {
    R"(1 2003-10-11T22:14:15.003Z mymachine evntslog - ID47 [meta sequenceId="3" la\]ng="e\"n"][x y="1"] An event)",
    "1 2024-01-02T03:04:05+01:00 host app 123 ID - text",
    "2024 Oct 11 22:14:15.123 mymachine sshd[4711]: Accepted",
    "Oct 11 2024 22:14:15 host [1]: x",
    "Oct 11 22:14:15 1999 host su: x",
    R"(CEF:0|Ven\|dor|Product|1.0|100|Lo\\gin|5|src=10.0.0.1 msg=two words\= act=blocked end=\)",
    R"(user=bob msg="two \"words\"" empty= lone a="open)",
    R"(x,,"a,b","","say ""hi""","un\"term)",
    "a||b|c::d e",
};

// Types that read params appear more than once, to cover one-character and longer strings and
// limits that are positive, negative or absent. Every entry must compile to one section, as the
// prefix test asserts.
const std::vector<strg::Parser::Section> kAllTypes = {
    {"header-rfc", ""},
    {"header-rfc-sd", ""},
    {"field-timestamp-legacy", ""},
    {"body-cef", ""},
    {"body-name-value", ""},
    {"body-csv", ""},
    {"skip-spaces", ""},
    {"skip-symbols", R"({"symbols":"1"})"},
    {"skip-symbols", R"({"symbols":"1 2"})"},
    {"skip-until", R"({"until":"["})"},
    {"skip-until", R"({"until":"::"})"},
    {"field-until", R"({"until":"|","name":"f","max_len":3})"},
    {"field-until", R"({"until":"||","name":"g","max_len":-1})"},
    {"field-until", R"({"until":" ","name":"h"})"},
};

TEST(ParserFuzz, EveryPrefixOfEverySampleThroughEverySection) {
  Enclosure enclosure(nullptr);
  for (const strg::Parser::Section& type : kAllTypes) {
    const auto parser = CompileParser(Definition({type}), enclosure);
    ASSERT_EQ(parser->sections.size(), 1u) << type.type;
    for (const std::string sample : kSamples) {
      // Both ends count: the 11 characters of "a||b|c::d e" give 12 texts, from empty to complete,
      // including cuts in the middle of "||" and "::".
      for (std::size_t len = 0; len <= sample.size(); ++len) {
        Message msg;
        msg.Reset(std::string_view(sample).substr(0, len), 0, 7, 23);
        // The result is ignored, since the message must be sound whether the section succeeded or
        // stopped.
        parser->sections[0](msg);
        ExpectSound(msg, type.type + " " + type.params + " on " + sample.substr(0, len));
      }
    }
  }
}

TEST(ParserFuzz, RandomDefinitionsAndTexts) {
  // Bounded by time and count, so the run stays short on a slow machine; fixed seed, so a
  // failure repeats.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::mt19937 rng(20261214);
  const std::string alphabet = "[]=\"\\|:- ,.T0129ZCEFafnO\t\n";
  // Params are paired with types at random, so many entries are broken or do not fit and get
  // dropped. The name "001" is also what body-csv calls its first column, which puts the rule of
  // unique keys to the test.
  const std::vector<std::string> params = {"",
                                           "{}",
                                           "null",
                                           "[",
                                           R"({"symbols":"-"})",
                                           R"({"symbols":"\"]"})",
                                           R"({"until":"="})",
                                           R"({"until":"\\"})",
                                           R"({"until":"] "})",
                                           R"({"until":"|","name":"n","max_len":0})",
                                           R"({"until":",","name":"001","max_len":2})",
                                           R"({"until":"=\"","name":"q"})"};
  const std::vector<std::string> types = {
      "header-rfc", "header-rfc-sd", "field-timestamp-legacy", "body-cef",   "body-name-value",
      "body-csv",   "skip-spaces",   "skip-symbols",           "skip-until", "field-until",
      "nonsense"};
  Enclosure enclosure(nullptr);
  // One message serves all runs, so leftovers that Reset failed to clear would show up too.
  Message msg;
  int runs = 0;
  for (; runs < 2'000'000 && std::chrono::steady_clock::now() < deadline; ++runs) {
    std::vector<strg::Parser::Section> sections(1 + rng() % 4);
    // A braced list is evaluated from left to right, so the type is always drawn before the params
    // and the seed gives the same sequence with any compiler.
    for (auto& s : sections) s = {types[rng() % types.size()], params[rng() % params.size()]};
    const auto parser = CompileParser(Definition(sections), enclosure);
    for (int t = 0; t < 20; ++t) {
      std::string text = kSamples[rng() % std::size(kSamples)];
      const int edits = int(rng() % 6);
      // Edits can empty the text, and the modulo in the loop would then divide by zero.
      for (int e = 0; e < edits && !text.empty(); ++e) {
        const std::size_t at = rng() % text.size();
        switch (rng() % 4) {
          case 0:
            text[at] = alphabet[rng() % alphabet.size()];
            break;
          case 1:
            // Near the end fewer characters may be left than asked for; erase then removes just
            // those.
            text.erase(at, 1 + rng() % 8);
            break;
          case 2:
            text.insert(at, 1, alphabet[rng() % alphabet.size()]);
            break;
          case 3:
            text.resize(at);
            break;
        }
      }
      // About one text in eight is replaced entirely by 0 to 63 arbitrary bytes, zero bytes and
      // invalid UTF-8 among them.
      if (rng() % 8 == 0) {
        text.resize(rng() % 64);
        for (char& c : text) c = char(rng() % 256);
      }
      msg.Reset(text, 0, 7, 23);
      // Sections run in order until one returns false. If all were dropped, the freshly reset
      // message is checked as it is.
      for (const Parser::Section& section : parser->sections)
        if (!section(msg)) break;
      ExpectSound(msg, text);
      // A failed ASSERT inside ExpectSound returns only from that function, so the loop has to ask
      // for it and end the test here.
      if (HasFatalFailure()) return;
    }
  }
  // The time limit could otherwise let a very slow run pass having tested next to nothing. Each
  // run is one definition with 20 texts, so more than 2000 texts are required.
  EXPECT_GT(runs, 100);
}

}  // namespace
}  // namespace syslog
