#include "syslog/printer.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "storage/context_cfg.h"
#include "storage/index_intf.h"
#include "storage/message.h"
#include "storage/parser.h"
#include "syslog/detail_receive_time.h"
#include "syslog/enclosure.h"
#include "syslog/field_dictionary.h"
#include "syslog/originator.h"
#include "syslog/render_limit.h"
#include "tests/support/run_tool.h"
#include "tests/support/time_bounds.h"
#include "tests/support/memory_index.h"

namespace syslog {
namespace {

using brd_test::MemoryIndex;
using std::int64_t;

// 2024-03-05 14:07:09.123456 UTC.
constexpr int64_t kTime = 1709647629123456;

class PrinterTest : public ::testing::Test {
 protected:
  PrinterTest() : index_(date::locate_zone("Europe/Berlin")) {}

  // Loads a message of originator 1 and sets the given fields.
  void Load(Enclosure& enc, std::string text, std::map<std::string, std::string> fields = {},
            int64_t time = kTime, int originator = 1) {
    strg::Message m;
    m.time = time;
    m.text = std::move(text);
    m.originator = originator;
    m.severity = 3;
    m.facility = 4;
    enc.Load(m);
    for (const auto& [name, value] : fields) enc.Msg().SetFieldText(FieldKey(name), name, value);
  }
  static std::string Render(std::string_view tmpl, Enclosure& enc) {
    return Printer(tmpl, enc).Print();
  }

  MemoryIndex index_;
};

TEST_F(PrinterTest, WorkedExamples) {
  index_.SetBlob("FD", 
      "codes", "lines before the first section are ignored\n#1\none\n#2\n\ntwo\n#\nunknown\n");
  index_.SetBlob("FD", "nodefault", "#a\nA\n");
  Enclosure enc(&index_);
  Load(enc, "login user=bob ok",
       {{"F", "aB"},
        {"E", ""},
        {"message", "field"},
        {"HOSTNAME", "host1"},
        {"id", "id 12-34"},
        {"code", "2"},
        {"other", "9"},
        {"a{b", "brace"},
        {" MESSAGE", "blank"},
        {"long", std::string(20000, 'x')},
        {"html", "<a href='x'>&"}});
  struct Case {
    const char* tmpl;
    std::string out;
  };
  const Case cases[] = {
      // literal text and reference syntax
      {"", ""},
      {"a{{b}}c", "a{b}c"},
      {"{{MESSAGE}}", "{MESSAGE}"},
      {"x}y", "x}y"},
      {"abc{", "abc{"},
      {"abc{MESSAGE", "abc{MESSAGE"},
      {"{F}x{B", "aBx{B"},
      {"{}", ""},
      {"{|UPPER}", ""},
      {"[{}]", "[]"},
      {"{a{b}", "brace"},
      {"{E|?{x}}", "{x}"},
      {"{E|?}}}", "}}"},
      {"{F|?{x}}", "aB"},
      // built-in and parsed fields
      {"{MESSAGE}", "login user=bob ok"},
      {"{RAW_MESSAGE}", "login user=bob ok"},
      {"{message}", "field"},
      {"{ MESSAGE}", "blank"},
      {"{PRIORITY}", "35"},
      {"{SEVERITY_NUM}", "3"},
      {"{FACILITY_NUM}", "4"},
      {"{SEVERITY}", "Error"},
      {"{FACILITY}", "security/authorization"},
      {"{ORIGINATOR_NAME}|{ORIGINATOR_ID}|{PARSER}|{PARSER_ID}", "router|10.0.0.1|plain|7"},
      {"{MISSING}", ""},
      // receive time in Europe/Berlin (UTC+1 on that date)
      {"{RECEIVED}", "2024-03-05T15:07:09.123456+0100"},
      {"{RECEIVED_UTC}", "2024-03-05T14:07:09.123456Z"},
      {"{RECEIVED_S}", "2024-03-05T15:07:09+0100"},
      {"{RECEIVED_UTC_MS}", "2024-03-05T14:07:09.123Z"},
      {"{RECEIVED|%d.%m.%Y %H:%M}", "05.03.2024 15:07"},
      {"{RECEIVED|%Y-%m-%dT%H:%M:%S%Ez}", "2024-03-05T15:07:09.123456+01:00"},
      {"{RECEIVED_UTC|%Q}", "1709647629123456"},
      {"{RECEIVED|%Q}", "1709651229000000"},
      {"{RECEIVED|UPPER}", "UPPER"},
      {"{RECEIVED_MS|%S}", "09.123"},
      {"{RECEIVED|%Z}", "CET"},
      {"{RECEIVEDX}", "2024-03-05T15:07:09.123456+0100"},
      {"{RECEIVED_S_UTC}", "2024-03-05T15:07:09+0100"},
      {"{RECEIVED|}", "2024-03-05T15:07:09.123456+0100"},
      // modifiers
      {"{F|Upper}", "aB"},
      {"{F| UPPER}", "aB"},
      {"{F||UPPER}", "AB"},
      {"{F|lower|UPPER}", "AB"},
      {"{F|UPPER|lower}", "ab"},
      {"{E|?none}", "none"},
      {"{F|?none}", "aB"},
      {"{E|?}", ""},
      {"{F|?n/a#1}", "aB"},
      {"{code|KB:}", "2"},
      {"{code|KB:codes}", "two"},
      {"{code|FD:codes}", "two"},
      {"{other|KB:codes}", "unknown"},
      {"{other|KB:nodefault}", ""},
      {"{code|KB:no such dictionary}", ""},
      {"{F|r/(a|B)/}", "a"},
      {"{F|r/(x|B)/}", "B"},
      {"{F|r/a|b/}", ""},
      {"{F|r/(a.)/|r/(B)/}", "B"},
      {"{F|r/(a/}", "aB"},
      {"{F|r/abc}", "aB"},
      {"{F|r/a|UPPER}", "aB"},
      {"{MESSAGE|r/user=(\\w+)/}", "bob"},
      {"{MESSAGE|r/user=(\\w+)/|UPPER}", "BOB"},
      {"{id|r/(\\d+)-(\\d+)/}", "1234"},
      {"{MESSAGE|5}", "login"},
      {"{MESSAGE|#2}", "ok"},
      {"{MESSAGE|6#4}", "user"},
      {"{html|EscHTML}", "&lt;a href=&#39;x&#39;&gt;&amp;"},
      {"{F|?{none}}", "aB"},
      {"{E|?{none}}", "{none}"},
      // enumerations
      {"{*|}", ""},
      {"{EVT_*|{FIELD_NAME},}", ""},
      {"{F|x*|y}", ""},
      {"{F*|{FIELD_NAME}={FIELD_VALUE|EscJSON};}", "F=aB;"},
      {"{H*|{OTHER}-}", "-"},
      {"{h*|<{FIELD_NAME|UPPER}:{FIELD_VALUE_X|UPPER}>}", "<html:<A HREF='X'>&>"},
      // the forwarder's line
      {"<{PRIORITY}>1 {RECEIVED|%Y-%m-%dT%H:%M:%S%Ez} {HOSTNAME|255|?-} {APPNAME|48|?-} "
       "{PROCID|128|?-} {MSGID|32|?-} {SD|?-} {MESSAGE}",
       "<35>1 2024-03-05T15:07:09.123456+01:00 host1 - - - - login user=bob ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(Render(c.tmpl, enc), c.out);
  }
  EXPECT_EQ(Render("{long|20}", enc).size(), 20u);
  EXPECT_EQ(Render("{long|123456}", enc).size(), 12345u);
  EXPECT_EQ(Render("{long|#12345}", enc).size(), 1234u);
}

// Modifiers that grow text compound: every EscSQL doubles the quotes, so a short reference
// could ask for gigabytes. A rendering stops at its bounds, quickly, with the text cut there and
// the breach reported to the scope.
TEST_F(PrinterTest, RenderingsStayWithinTheirBounds) {
  const auto repeat = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::string quotes = repeat("a'b", 33);  // 99 bytes, 33 of them quotes
  std::map<std::string, std::string> fields;
  for (int i = 0; i < 2000; ++i) fields.emplace("F" + std::to_string(10000 + i), "v");
  fields.emplace("DQ", repeat("a\"b", 33));
  using Breach = RenderLimit::Breach;
  using Clock = RenderLimit::Clock;
  struct Case {
    const char* name;
    std::string tmpl;
    RenderLimit::Bounds bounds;
    Breach breach;
    std::size_t size;  // the rendering's size when nothing breaks, else its most
  };
  const RenderLimit::Bounds defaults;
  const std::string sql24 = "{MESSAGE" + repeat("|EscSQL", 24) + "}";
  const Case cases[] = {
      {"twelve doublings fit", "{MESSAGE" + repeat("|EscSQL", 12) + "}", defaults, Breach::None,
       66 + 33 * 4096},
      {"24 doublings break the output bound", sql24, defaults, Breach::Output,
       kRenderOutputLimit},
      {"40 doublings too, as quickly", "{MESSAGE" + repeat("|EscSQL", 40) + "}", defaults,
       Breach::Output, kRenderOutputLimit},
      {"other escapers that compound", "{DQ" + repeat("|EscJSON|EscDBLQ", 14) + "}", defaults,
       Breach::Output, kRenderOutputLimit},
      {"cut short after growing, four times: the work bound",
       repeat("{MESSAGE" + repeat("|EscSQL", 18) + "|5}", 4), defaults, Breach::Work, 15},
      {"a field list repeating a long sub-template", "{*|" + std::string(10000, 'x') + "}",
       defaults, Breach::Output, kRenderOutputLimit},
      {"a smaller output bound", "{MESSAGE" + repeat("|EscSQL", 5) + "}",
       {.output = 1000}, Breach::Output, 1000},
      {"literal text counts too", std::string(1001, 'x'), {.output = 1000}, Breach::Output,
       1000},
      {"a deadline that has passed", "{MESSAGE|UPPER} and more",
       {.deadline = Clock::now() - std::chrono::seconds(1)}, Breach::Time, 0},
  };
  Enclosure enc(&index_);
  Load(enc, quotes, fields);
  const auto cpu_bound = std::chrono::seconds(2) * brd_test::kTimingSlowdown;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Printer printer(c.tmpl, enc);
    std::string out;
    // Processor time: a rendering that compounds without its bounds takes minutes of it, one
    // that keeps them a fraction of a second however busy the machine is.
    const auto t0 = brd_test::ThreadCpuTime();
    {
      RenderLimit limit(c.bounds);
      printer.PrintTo(out, 5);
      EXPECT_EQ(limit.Breached(), c.breach) << limit.Problem();
      EXPECT_EQ(limit.Problem().empty(), c.breach == Breach::None);
      if (c.breach != Breach::None) {
        // Stopped: whatever else the scope renders is left out.
        EXPECT_EQ(Render("{MESSAGE}", enc), "");
      }
    }
    EXPECT_LT(brd_test::ThreadCpuTime() - t0, cpu_bound);
    if (c.breach == Breach::None) {
      EXPECT_EQ(out.size(), c.size);
    } else {
      EXPECT_LE(out.size(), c.size);
    }
  }
  // Without a scope of its own each rendering is bounded by the defaults, and the next one
  // starts afresh.
  const auto t0 = brd_test::ThreadCpuTime();
  EXPECT_EQ(Render(sql24, enc).size(), kRenderOutputLimit);
  EXPECT_LT(brd_test::ThreadCpuTime() - t0, cpu_bound);
  EXPECT_EQ(Render("{MESSAGE|5}", enc), "a'ba'");
}

TEST_F(PrinterTest, MessageIsTheUnconsumedRest) {
  Enclosure enc(&index_);
  Load(enc, "<13>host: body");
  enc.Msg().message = {10, 4};
  EXPECT_EQ(Render("[{MESSAGE}] [{RAW_MESSAGE}] [{MESSAGE|UPPER}]", enc),
            "[body] [<13>host: body] [BODY]");
}

TEST_F(PrinterTest, EnumerationListsFieldsSortedByName) {
  Enclosure enc(&index_);
  Load(enc, "m", {{"B", "x"}, {"A", "1"}, {"AB", "\"q\""}, {"EVT_id", "4"}, {"EVT_b", "5"}});
  EXPECT_EQ(Render("{*|{FIELD_NAME}={FIELD_VALUE|EscJSON};}", enc),
            "A=1;AB=\\\"q\\\";B=x;EVT_b=5;EVT_id=4;");
  EXPECT_EQ(Render("{EVT_*|{FIELD_NAME} }", enc), "EVT_b EVT_id ");
  EXPECT_EQ(Render("{*|{OTHER}-}", enc), "-----");
  EXPECT_EQ(Render("{*|{{{FIELD_NAME}}}}", enc), "{A}{AB}{B}{EVT_b}{EVT_id}");
  // An unterminated reference is literal text; braces in the sub-template nest.
  EXPECT_EQ(Render("{*|{FIELD_NAME}", enc), "{*|{FIELD_NAME}");
  EXPECT_EQ(Render("{A*|x{FIELD_NAME}{{}}}", enc), "xA{}xAB{}");
  Load(enc, "no fields");
  EXPECT_EQ(Render("{*|{FIELD_NAME},}", enc), "");
}

TEST_F(PrinterTest, RendersTheMessageLoadedLast) {
  Enclosure enc(&index_);
  const Printer p("{MESSAGE}/{SEVERITY_NUM}", enc);  // compiled before any message
  Load(enc, "first");
  EXPECT_EQ(p.Print(), "first/3");
  Load(enc, "second");
  EXPECT_EQ(p.Print(), "second/3");
  // A message of an unknown originator is not loaded: the previous one stays.
  Load(enc, "third", {}, kTime, 99);
  EXPECT_EQ(Printer("{ORIGINATOR_NAME}", enc).Print(), "");
  Enclosure bare(nullptr);
  EXPECT_EQ(Render("[{ORIGINATOR_NAME}{PARSER_ID}{PARSER}{ORIGINATOR_ID}]", bare), "[]");
}

TEST_F(PrinterTest, DepthRule) {
  Enclosure enc(&index_);
  Load(enc, "m");
  const Printer p("x{MESSAGE}", enc);
  for (int depth : {1, 0, -3}) {
    std::string out = "keep";
    p.PrintTo(out, depth);
    EXPECT_EQ(out, "keep") << depth;
  }
  std::string out = "keep";
  p.PrintTo(out, 5);
  EXPECT_EQ(out, "keepxm");
  out.clear();
  p.PrintTo(out, 2);
  EXPECT_EQ(out, "xm");
}

TEST_F(PrinterTest, TemplateDictionaryEntries) {
  index_.SetBlob("FD", "tpl", "#err\n{SEVERITY}: {MESSAGE|UPPER}\n#\n[{code}]");
  // An entry that applies its own dictionary again: the nesting stops at the depth limit.
  index_.SetBlob("FD", "loop", "#x\n<{F|KBX:loop}>");
  Enclosure enc(&index_);
  Load(enc, "disk full", {{"kind", "err"}, {"code", "7"}, {"F", "x"}});
  EXPECT_EQ(Render("{kind|KBX:tpl}", enc), "Error: DISK FULL");
  EXPECT_EQ(Render("{code|FDX:tpl}", enc), "[7]");
  EXPECT_EQ(Render("{code|KBX:}", enc), "7");
  EXPECT_EQ(Render("{code|KBX:missing}", enc), "");
  EXPECT_EQ(Render("{F|KBX:loop}", enc), "<<<>>>");
  std::string deep;
  Printer("{F|KBX:loop}", enc).PrintTo(deep, 1000);  // a large depth still ends
  EXPECT_EQ(deep.size(), 2u * 998u);
}

// A dictionary whose entry applies that same dictionary renders to the depth limit, and the
// dictionary and its compiled entries are freed with the enclosure: the entry's modifier does
// not own the dictionary it was compiled into.
TEST_F(PrinterTest, SelfApplyingDictionaryIsFreedWithTheEnclosure) {
  index_.SetBlob("FD", "d", "#v\n{x|KBX:d}\n#\n[{x|KBX:d}]");
  std::weak_ptr<syslog::FieldDictionary> dictionary;
  {
    Enclosure enc(&index_);
    Load(enc, "m", {{"x", "v"}});
    EXPECT_EQ(Render("{x|KBX:d}", enc), "");
    Load(enc, "m", {{"x", "other"}});
    EXPECT_EQ(Render("{x|KBX:d}", enc), "[[[]]]");
    dictionary = enc.GetFieldDictionary("d");
    ASSERT_FALSE(dictionary.expired());
  }
  EXPECT_TRUE(dictionary.expired());
}

TEST_F(PrinterTest, ComputedFieldsNestToTheDepthLimit) {
  index_.SetBlob("FD", "d", "#k\n<{LOOP}>");
  Enclosure enc(&index_);
  strg::ContextCfg cfg;
  cfg.fields = {{"SELF", "{SELF}"}, {"X3", "{X3}x"}, {"LOOP", "{G|KBX:d}"}, {"TWICE", "{X3}{X3}"}};
  enc.SetContext(cfg);
  Load(enc, "m", {{"G", "k"}});
  EXPECT_EQ(Render("[{SELF}]", enc), "[]");
  EXPECT_EQ(Render("{X3}", enc), "xxx");
  // A value the depth limit cut short is not stored: each reference renders it at its own
  // depth, one level lower inside TWICE.
  EXPECT_EQ(Render("{TWICE}", enc), "xxxx");
  // A cycle through a computed field and a template-valued dictionary entry ends too.
  EXPECT_EQ(Render("{LOOP}", enc), "<>");
  // Enumerations list the computed fields as well; computing them all starts one level higher
  // (depth 5), so self-references nest once more, and what is computed there is stored.
  Load(enc, "m", {{"G", "k"}});
  EXPECT_EQ(Render("{*|{FIELD_NAME}={FIELD_VALUE};}", enc),
            "G=k;LOOP=<<>>;SELF=;TWICE=xxxxxxxx;X3=xxxx;");
}

// A computed field first reached where the depth limit leaves it empty is not stored empty for
// the rest of the message: whichever comes first, a reference from the top renders it whole.
TEST_F(PrinterTest, AValueCutByTheDepthLimitIsNotKept) {
  Enclosure enc(&index_);
  strg::ContextCfg cfg;
  cfg.fields = {{"C1", "{C2}"}, {"C2", "{C3}"}, {"C3", "{C4}"}, {"C4", "[{MESSAGE}]"}};
  enc.SetContext(cfg);
  struct Case {
    const char* tmpl;
    const char* out;
  };
  // C1 is four levels above C4's message: the depth limit leaves it empty at the top.
  const Case cases[] = {{"{C4}|{C1}", "[hello]|[hello]"},
                        {"{C1}|{C4}", "|[hello]"},
                        {"{C2}|{C4}|{C1}", "[hello]|[hello]|[hello]"},
                        {"{C1}|{C2}|{C3}|{C4}", "|[hello]|[hello]|[hello]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    Load(enc, "hello");
    EXPECT_EQ(Render(c.tmpl, enc), c.out);
    EXPECT_EQ(Render("{C4}", enc), "[hello]");
  }
  // Nor is a value rendered by a scope a bound has stopped.
  Load(enc, "hello");
  {
    RenderLimit limit({.parts = 1});
    Render("{C4}", enc);
    EXPECT_TRUE(limit.Stopped());
  }
  EXPECT_EQ(Render("{C4}", enc), "[hello]");
}

TEST_F(PrinterTest, DictionaryEditsReachCompiledTemplates) {
  index_.SetBlob("FD", "codes", "#1\none");
  Enclosure enc(&index_);
  Load(enc, "m", {{"code", "1"}});
  const Printer kb("{code|KB:codes}", enc);
  const Printer kbx("{code|KBX:codes}", enc);
  EXPECT_EQ(kb.Print(), "one");
  EXPECT_EQ(kbx.Print(), "one");
  index_.SetBlob("FD", "codes", "#1\n{MESSAGE}-eins");
  enc.Refresh();
  EXPECT_EQ(kb.Print(), "{MESSAGE}-eins");
  EXPECT_EQ(kbx.Print(), "m-eins");
}

TEST_F(PrinterTest, TimeRoundingTiesToEven) {
  Enclosure enc(&index_);
  const int64_t base = kTime / 1000000 * 1000000;  // 14:07:09.000000
  struct Case {
    int64_t micros;
    const char* tmpl;
    const char* out;
  };
  const Case cases[] = {
      {base + 500000, "{RECEIVED_S|%S}", "10"},   // 09.5 -> 10
      {base + 1500000, "{RECEIVED_S|%S}", "10"},  // 10.5 -> 10
      {base + 499999, "{RECEIVED_S|%S}", "09"},
      {base + 123500, "{RECEIVED_MS|%S}", "09.124"},  // .1235 -> .124
      {base + 124500, "{RECEIVED_MS|%S}", "09.124"},  // .1245 -> .124
      {base + 999999, "{RECEIVED_UTC_MS|%T}", "14:07:10.000"},
      {base + 500000, "{RECEIVED|%Q}", "1709651230000000"},
      {base + 500000, "{RECEIVED_UTC|%Q}", "1709647629500000"},
      {-1, "{RECEIVED_UTC}", "1969-12-31T23:59:59.999999Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    Load(enc, "m", {}, c.micros);
    EXPECT_EQ(Render(c.tmpl, enc), c.out);
  }
}

// The local times agree with the system's own date command for the same zone, across both
// daylight-saving changes.
TEST_F(PrinterTest, LocalTimesAgreeWithTheDateCommand) {
  Enclosure enc(&index_);
  const Printer p("{RECEIVED_S|%Y-%m-%dT%H:%M:%S%z %Z}", enc);
  for (int64_t seconds :
       {int64_t{1709647629}, int64_t{1711846799}, int64_t{1711846800}, int64_t{1720000000},
        int64_t{1729990799}, int64_t{1729990800}, int64_t{0}, int64_t{4102444800}}) {
    SCOPED_TRACE(seconds);
    const brd_test::ToolResult r =
        brd_test::RunTool({"env", "TZ=Europe/Berlin", "date", "-d", "@" + std::to_string(seconds),
                           "+%Y-%m-%dT%H:%M:%S%z %Z"});
    ASSERT_EQ(r.exit_code, 0);
    Load(enc, "m", {}, seconds * 1000000);
    EXPECT_EQ(p.Print() + "\n", r.out);
  }
}

// Times beyond the calendar's years have no text; only the plain UTC count is printed.
TEST_F(PrinterTest, ExtremeTimesRenderWithoutFailing) {
  Enclosure enc(&index_);
  const Printer p("{RECEIVED}|{RECEIVED_S}|{RECEIVED_UTC_MS}|{RECEIVED|%Q}|{RECEIVED_UTC|%Q}", enc);
  for (int64_t t : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
    Load(enc, "m", {}, t);
    const std::string out = p.Print();
    EXPECT_EQ(out, "||||" + std::to_string(t));
  }
}

TEST_F(PrinterTest, NoTimeZone) {
  MemoryIndex no_zone(nullptr);
  Enclosure enc(&no_zone);
  Load(enc, "m");
  EXPECT_EQ(Render("[{RECEIVED}][{RECEIVED|%Q}][{RECEIVED_S}]", enc), "[][][]");
  EXPECT_EQ(Render("{RECEIVED_UTC}", enc), "2024-03-05T14:07:09.123456Z");
  EXPECT_EQ(Render("{RECEIVED_UTC|%Q}", enc), "1709647629123456");
}

TEST_F(PrinterTest, PartsAndMoves) {
  Enclosure enc(&index_);
  Load(enc, "m", {{"A", "1"}});
  EXPECT_EQ(Printer("", enc).PartCount(), 0u);
  EXPECT_EQ(Printer("a{{b", enc).PartCount(), 1u);
  Printer many("{A}-{A}-{A}-{A}-{A}", enc);
  EXPECT_EQ(many.PartCount(), 9u);
  Printer moved(std::move(many));
  EXPECT_EQ(moved.Print(), "1-1-1-1-1");
  Printer few("<{A}>", enc);
  Printer target("x", enc);
  target = std::move(few);
  EXPECT_EQ(target.Print(), "<1>");
}

}  // namespace
}  // namespace syslog

namespace syslog::detail {
namespace {

// The printer formats the common conversions itself; the text must be the library's own.
TEST(ReceiveTime, FastFormattingMatchesTheLibrary) {
  const char* formats[] = {
      "%FT%T%z", "%FT%TZ", "%Y-%m-%dT%H:%M:%S%Ez", "%d.%m.%Y %H:%M", "%Z|%z|%%|%S",
      "plain",   "",       "%F %a %b %j",          "100%",           "%E",
      "%Ey"};
  const date::time_zone* zones[] = {nullptr, date::locate_zone("Europe/Berlin"),
                                    date::locate_zone("America/St_Johns"),
                                    date::locate_zone("Asia/Kolkata")};
  const std::int64_t times[] = {0,
                                -1,
                                1709647629123456,
                                1711846799999999,
                                1729990800000500,
                                -2208988800000000 - 1,
                                253402300799999999,
                                4102444800500000,
                                -62135596800000000,
                                900'000'000'000'000'000,
                                -900'000'000'000'000'000};
  for (const char* format : formats)
    for (const date::time_zone* zone : zones)
      for (std::int64_t t : times)
        for (TimePrecision p :
             {TimePrecision::Seconds, TimePrecision::Milliseconds, TimePrecision::Microseconds}) {
          SCOPED_TRACE(std::string(format) + " " + (zone ? std::string(zone->name()) : "UTC") +
                       " " + std::to_string(t) + " " + std::to_string(static_cast<int>(p)));
          std::string fast = "x", library = "x";
          AppendReceiveTime(fast, t, zone, p, format);
          AppendReceiveTimeWithLibrary(library, t, zone, p, format);
          EXPECT_EQ(fast, library);
        }
}

}  // namespace
}  // namespace syslog::detail
