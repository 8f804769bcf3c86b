/*
 * Checks the JSON readers and writers of view layouts, tabs, requests and presets, mostly by
 * comparing whole records. Reader tables go through CheckReader, which parses a text and expects a
 * given record, where {} means that nothing in the input was taken. Writers are held to exact text
 * or key order, and python3 confirms that the output is valid JSON. CheckRoundTrip then joins both
 * directions. The Full... builders supply the sample records that several tests share, so changing
 * one of them also changes the expected texts.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "options/layout_json.h"
#include "options/preset_json.h"
#include "options/request_json.h"
#include "options/tab_json.h"
#include "storage/context_cfg_json.h"
#include "storage/filter_rules_json.h"
#include "storage/request_range_json.h"
#include "tests/support/run_tool.h"

namespace {

namespace json = boost::json;
using view::Layout;

template <class T>
std::string Write(const T& record) {
  return json::serialize(json::value_from(record));
}

// The parser throws on malformed text, so a case must be valid JSON. What the tables exercise is
// well-formed input of the wrong kind or range.
template <class T>
T Read(const char* text) {
  return json::value_to<T>(json::parse(text));
}

// Failure text of a reader case.
template <class T>
std::string Describe(const T& record) {
  // Both sides of a failure are shown through the writer, so a member that it leaves out does not
  // appear. A tab holding a layout name and an embedded layout, for example, prints the name
  // alone.
  return Write(record);
}

// One reader case: the input text and the record it must give.
template <class T>
struct Case {
  const char* name;
  const char* text;
  // An empty initializer here stands for a default record, which is how a case says that the
  // reader ignored the value.
  T want;
};

template <class T>
void CheckReader(const std::vector<Case<T>>& cases) {
  for (const Case<T>& c : cases) {
    SCOPED_TRACE(c.name);
    const T got = Read<T>(c.text);
    // The comparison relies on the record's own operator==, so a field missing from that operator
    // would go unchecked in every table.
    EXPECT_TRUE(got == c.want) << "got " << Describe(got) << "\nwant " << Describe(c.want);
  }
}

// A record written and read back through its text, as it travels over the API.
template <class T>
void CheckRoundTrip(const T& record) {
  // Going through text matters: numbers come back in the kinds the parser picks, not in those the
  // writer stored.
  const T back = json::value_to<T>(json::parse(Write(record)));
  EXPECT_TRUE(back == record) << Write(record) << "\nread back as\n" << Write(back);
}

// python3's own JSON module must accept the text and keep its keys in order.
void ExpectValidJson(const std::string& text) {
  // json.tool escapes non-ASCII characters by default, so the sample records must stay ASCII for
  // the comparison below to hold. The newline added there is the one the tool prints after its
  // output.
  const auto r = brd_test::RunTool({"python3", "-m", "json.tool", "--compact"},
                                   std::chrono::seconds(30), text);
  EXPECT_EQ(r.exit_code, 0) << text;
  EXPECT_EQ(r.out, text + "\n");
}

// A default column has empty texts, a width of 100 and is resizable, so cases that change one
// member repeat the other values here.
Layout::Column MakeColumn(std::string name, std::string format, std::uint32_t width,
                          bool resizable) {
  Layout::Column c;
  c.name = std::move(name);
  c.format = std::move(format);
  c.width = width;
  c.resizable = resizable;
  return c;
}

// The colours come first because most cases set only them. The defaults seen in the reader cases
// are 0 for the front and 0xFFFFFF for the back.
Layout::Color MakeColor(std::uint32_t front, std::uint32_t back, std::string name = {},
                        std::string filter = {}) {
  Layout::Color c;
  c.name = std::move(name);
  c.filter = std::move(filter);
  c.color_front = front;
  c.color_back = back;
  return c;
}

// A default record has position 1 and size 300, which is why the case that reads only position 0
// expects MakeDetails(0, 300).
Layout::Details MakeDetails(std::int32_t position, std::uint32_t size,
                            std::vector<Layout::DetailsPart> parts = {}, std::string style = {}) {
  Layout::Details d;
  d.position = position;
  d.size = size;
  d.parts = std::move(parts);
  d.style = std::move(style);
  return d;
}

// Quotes, a backslash and markup are put in on purpose, so that escaping is exercised. The exact
// text test spells this record out, and the tab tests embed it, so an edit here needs the same
// edit in that expected text.
Layout FullLayout() {
  Layout l;
  l.name = "Errors";
  l.description = "Errors \"and\" worse";
  l.details =
      MakeDetails(2, 420, {{"Head", "<b>{host}</b>", ""}, {"Raw", "<pre>{msg}</pre>", "sev<3"}},
                  "b{color:red}");
  l.fit_columns = false;
  l.columns = {MakeColumn("Time", "{time}", 160, false), MakeColumn("Host", "{host}", 100, true)};
  l.colors = {MakeColor(0x0000FF, 0xE0E0E0, "Errors", "sev<=3")};
  l.filter.min_severity = 0;
  l.filter.max_severity = 3;
  l.filter.group = "Routers";
  l.filter.originators = {"10.0.0.1"};
  l.filter.filter = "host=\"r1\"";
  l.context.extractor = "(?<user>\\w+)";
  l.context.extractor_msg = "user bob";
  l.context.fields = {{"who", "{user}"}};
  l.context.collections = {{"site", "Sites", "{host}"}};
  return l;
}

TEST(ViewLayoutJson, ColumnReader) {
  // A width is taken when it is a whole number from 1 to 10000, in integer or floating form: 250.0
  // gives 250 and 1e0 gives 1. Anything else, such as 250.5, 0 or 10001, leaves the default of 100
  // instead of being rounded or clamped.
  CheckReader<Layout::Column>({
      {"not an object", "[1]", {}},
      {"null", "null", {}},
      {"all keys", R"({"name":"Host","format":"{host}","width":250,"resizable":false})",
       MakeColumn("Host", "{host}", 250, false)},
      {"width 250.0 is 250", R"({"width":250.0})", MakeColumn("", "", 250, true)},
      {"width 250.5 kept", R"({"width":250.5})", {}},
      {"width 0 kept", R"({"width":0})", {}},
      {"width 10001 kept", R"({"width":10001})", {}},
      {"width -5 kept", R"({"width":-5})", {}},
      {"width bounds", R"({"width":10000})", MakeColumn("", "", 10000, true)},
      {"width 1", R"({"width":1e0})", MakeColumn("", "", 1, true)},
      {"width as text", R"({"width":"250"})", {}},
      {"width beyond 64 bits", R"({"width":18446744073709551615})", {}},
      {"wrong kinds", R"({"name":1,"format":null,"resizable":"no"})", {}},
  });
}

TEST(ViewLayoutJson, ColorReader) {
  // Colours use the whole unsigned 32-bit range, but only in integer form, so 255.0 is ignored
  // where a width of 250.0 is taken. 4294967297 is 2^32 + 1: cut to 32 bits it would turn into 1,
  // and the case expects the default instead.
  CheckReader<Layout::Color>({
      {"not an object", "7", {}},
      {"all keys", R"({"name":"n","filter":"f","color_front":255,"color_back":0})",
       MakeColor(255, 0, "n", "f")},
      {"front -1 kept", R"({"color_front":-1})", {}},
      {"front 4294967296 kept", R"({"color_front":4294967296})", {}},
      {"front 4294967297 kept, not cut to 32 bits", R"({"color_front":4294967297})", {}},
      {"back 4294967296 kept", R"({"color_back":4294967296})", {}},
      {"back -1 kept", R"({"color_back":-1})", {}},
      {"front 4294967295 taken", R"({"color_front":4294967295})", MakeColor(0xFFFFFFFF, 0xFFFFFF)},
      {"back as text kept", R"({"color_back":"255"})", {}},
      {"back as floating kept", R"({"color_back":255.0})", {}},
      {"back 0 taken", R"({"color_back":0})", MakeColor(0, 0)},
  });
}

TEST(ViewLayoutJson, DetailsReaders) {
  CheckReader<Layout::DetailsPart>({
      {"not an object", R"("x")", {}},
      {"all keys",
       R"({"name":"n","format":"<b>{msg}</b>","filter":"f"})",
       {"n", "<b>{msg}</b>", "f"}},
      {"wrong kinds", R"({"name":[],"format":{},"filter":false})", {}},
  });
  // Position accepts 0 to 2, and size accepts 0. The 7 inside parts is not dropped: it becomes a
  // default part, so the list keeps the length of the array.
  CheckReader<Layout::Details>({
      {"not an object", "true", {}},
      {"all keys", R"({"style":"p{}","size":0,"position":2,"parts":[{"name":"a"},7]})",
       MakeDetails(2, 0, {{"a", "", ""}, {}}, "p{}")},
      {"position 3 kept", R"({"position":3})", {}},
      {"position -1 kept", R"({"position":-1})", {}},
      {"position 0 taken", R"({"position":0})", MakeDetails(0, 300)},
      {"size too large kept", R"({"size":4294967296})", {}},
      {"size as floating kept", R"({"size":10.0})", {}},
      {"parts not an array kept", R"({"parts":{"name":"a"}})", {}},
  });
}

TEST(ViewLayoutJson, LayoutReader) {
  // The leading {} is the default column that the element 7 turns into. Elements of the wrong kind
  // keep their place, so later columns do not shift.
  Layout two_columns;
  two_columns.columns = {{}, MakeColumn("Host", "", 100, true)};
  Layout with_colors;
  with_colors.colors = {{}, MakeColor(1, 2)};
  Layout named;
  named.name = "X";
  named.fit_columns = false;
  Layout filtered;
  filtered.filter.min_severity = 2;
  filtered.filter.group = "G";
  filtered.details.size = 5;
  filtered.context.extractor = "e";
  // Each key is read on its own: in the bad key case the name and fit_columns are taken while
  // description and columns stay at their defaults. Severities 9 and -1 are ignored as well,
  // leaving 0 and 7.
  CheckReader<Layout>({
      {"not an object", "[]", {}},
      {"columns of any elements", R"({"columns":[7,{"name":"Host"}]})", two_columns},
      {"colors of any elements", R"({"colors":[null,{"color_front":1,"color_back":2}]})",
       with_colors},
      {"one bad key does not spoil the others",
       R"({"version":"6","name":"X","description":5,"fit_columns":false,"columns":{}})", named},
      {"nested objects",
       R"({"filter":{"min_severity":2,"group":"G"},"details":{"size":5},
           "context":{"extractor":"e"}})",
       filtered},
      {"nested of wrong kinds", R"({"filter":[1],"details":"d","context":3})", {}},
      {"filter severities out of range", R"({"filter":{"min_severity":9,"max_severity":-1}})", {}},
  });
}

TEST(ViewLayoutJson, WritesExactText) {
  const std::string text = Write(FullLayout());
  // Key order is part of the expectation. Colours are written as decimal numbers, so 0xE0E0E0
  // appears as 14737632. The piece with the extractor uses the delimiter j because its text
  // contains a closing parenthesis followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(text, R"({"version":"7","name":"Errors","description":"Errors \"and\" worse",)"
                  R"("fit_columns":false,"columns":[)"
                  R"({"name":"Time","format":"{time}","width":160,"resizable":false},)"
                  R"({"name":"Host","format":"{host}","width":100,"resizable":true}],)"
                  R"("colors":[{"name":"Errors","filter":"sev<=3","color_front":255,)"
                  R"("color_back":14737632}],)"
                  R"("details":{"style":"b{color:red}","size":420,"position":2,"parts":[)"
                  R"({"name":"Head","format":"<b>{host}</b>","filter":""},)"
                  R"({"name":"Raw","format":"<pre>{msg}</pre>","filter":"sev<3"}]},)"
                  R"j("context":{"extractor":"(?<user>\\w+)","extractor_msg":"user bob",)j"
                  R"("fields":[{"field":"who","value":"{user}"}],)"
                  R"("collections":[{"name":"site","collection":"Sites","selector":"{host}"}]},)"
                  R"("filter":{"version":"7","min_severity":0,"max_severity":3,"group":"Routers",)"
                  R"("filter":"host=\"r1\"","originators":["10.0.0.1"]}})");
  ExpectValidJson(text);
  // A default layout still writes every key, with empty lists and texts included.
  EXPECT_EQ(Write(Layout{}),
            R"({"version":"7","name":"","description":"","fit_columns":true,"columns":[],)"
            R"("colors":[],"details":{"style":"","size":300,"position":1,"parts":[]},)"
            R"("context":{"extractor":"","extractor_msg":"","fields":[],"collections":[]},)"
            R"("filter":{"version":"7","min_severity":0,"max_severity":7,"group":"","filter":"",)"
            R"("originators":[]}})");
}

TEST(ViewLayoutJson, RoundTrip) {
  CheckRoundTrip(Layout{});
  CheckRoundTrip(FullLayout());
  const Layout full = FullLayout();
  // The nested records are also checked alone, so a failure points to the record at fault rather
  // than to the whole layout.
  for (const auto& c : full.columns) CheckRoundTrip(c);
  for (const auto& c : full.colors) CheckRoundTrip(c);
  // All 32 bits set for the front and zero for the back cover both ends of the colour range in one
  // record.
  CheckRoundTrip(MakeColor(0xFFFFFFFF, 0));
  CheckRoundTrip(full.details);
  for (const auto& p : full.details.parts) CheckRoundTrip(p);
}

TEST(ViewLayoutJson, DetailsPartsReadAsAnArray) {
  // The message formatting request carries a bare array of sections.
  const auto parts = json::value_to<std::vector<Layout::DetailsPart>>(
      json::parse(R"([{"name":"a","format":"{msg}"},1])"));
  // The size is asserted first because the lines below index the vector. The element 1 counts as a
  // default part.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_TRUE(parts[0] == (Layout::DetailsPart{"a", "{msg}", ""}));
  EXPECT_TRUE(parts[1] == Layout::DetailsPart{});
}

// The layout is left at its default so that each caller can choose between a name and an embedded
// layout. The id is odd and lies above 2^53, so a double could not hold it exactly, and a detour
// through floating point would show.
view::Tab FullTab() {
  view::Tab t;
  t.id = 17123456789012345;
  t.name = "Routers";
  t.description = "all routers";
  t.max_rows = 4294967295u;
  t.ascending = false;
  t.auto_refresh = 60;
  t.autoscroll = true;
  t.filter.min_severity = 1;
  t.filter.max_severity = 6;
  t.range.type = 4;
  t.range.last_num = 3;
  t.range.last_type = 1;
  // This is a local time without a zone, so the written text is 2026-03-01T07:00:00 on a machine
  // in any time zone.
  t.range.from = std::chrono::local_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{7};
  return t;
}

TEST(ViewTabJson, Reader) {
  view::Tab errors_by_name;
  errors_by_name.layout_name = "Errors";
  view::Tab installed;
  installed.layout_name = "#Default";
  view::Tab embedded;
  embedded.layout.name = "X";
  view::Tab scalars;
  scalars.id = 42;
  scalars.name = "n";
  scalars.description = "d";
  scalars.max_rows = 0;
  scalars.ascending = false;
  scalars.auto_refresh = 4294967295;
  scalars.autoscroll = true;
  view::Tab refresh60;
  refresh60.auto_refresh = 60;
  // The minimum of 5 above the maximum of 2 is deliberate: the reader checks each bound alone and
  // neither swaps nor rejects the pair.
  view::Tab filtered;
  filtered.filter.min_severity = 5;
  filtered.filter.max_severity = 2;
  filtered.range.type = 3;
  // A text under "layout" fills layout_name, an object fills the embedded layout, and other kinds
  // leave both at their defaults. The counters take only integers that fit 32 unsigned bits, 0
  // included, so a max_rows of 100.0 is ignored.
  CheckReader<view::Tab>({
      {"not an object", R"("tab")", {}},
      {"layout by name", R"({"layout":"Errors"})", errors_by_name},
      {"installed layout by name", R"({"layout":"#Default"})", installed},
      {"layout embedded", R"({"layout":{"name":"X","columns":[]}})", embedded},
      {"layout of another kind", R"({"layout":5})", {}},
      {"layout null", R"({"layout":null})", {}},
      {"scalars",
       R"({"id":42,"name":"n","description":"d","max_rows":0,"ascending":false,
           "auto_refresh":4294967295,"autoscroll":true})",
       scalars},
      {"auto_refresh 60", R"({"auto_refresh":60})", refresh60},
      {"max_rows too large", R"({"max_rows":4294967296})", {}},
      {"max_rows negative", R"({"max_rows":-5})", {}},
      {"max_rows floating", R"({"max_rows":100.0})", {}},
      {"auto_refresh too large", R"({"auto_refresh":4294967296})", {}},
      {"auto_refresh negative", R"({"auto_refresh":-1})", {}},
      {"id as text", R"({"id":"5"})", {}},
      {"id floating", R"({"id":5.0})", {}},
      {"id beyond 64 bits", R"({"id":18446744073709551615})", {}},
      {"filter and range", R"({"filter":{"min_severity":5,"max_severity":2},"range":{"type":3}})",
       filtered},
      {"filter and range of wrong kinds", R"({"filter":"f","range":[1]})", {}},
      {"version ignored", R"({"version":"7"})", {}},
  });
}

TEST(ViewTabJson, WritesLayoutByNameOrEmbedded) {
  view::Tab by_name = FullTab();
  by_name.layout_name = "Errors";
  const std::string text = Write(by_name);
  EXPECT_EQ(text,
            R"({"id":17123456789012345,"name":"Routers","description":"all routers",)"
            R"("max_rows":4294967295,"ascending":false,"auto_refresh":60,"autoscroll":true,)"
            R"("filter":{"version":"7","min_severity":1,"max_severity":6,"group":"","filter":"",)"
            R"("originators":[]},)"
            R"("range":{"type":4,"last_num":3,"last_type":1,"from":"2026-03-01T07:00:00"},)"
            R"("layout":"Errors"})");
  ExpectValidJson(text);

  view::Tab embedded = FullTab();
  embedded.layout = FullLayout();
  const std::string embedded_text = Write(embedded);
  // The layout is the last key, so everything before it must be the same in both forms. Reusing
  // that prefix keeps the check on the one part that differs, and the closing brace is added back
  // by hand.
  const std::string prefix = text.substr(0, text.find(R"("layout":)"));
  EXPECT_EQ(embedded_text, prefix + R"("layout":)" + Write(FullLayout()) + "}");
  ExpectValidJson(embedded_text);

  // The range has no "from" or "until" here, while the full tab above writes "from" alone: an end
  // left at its default is not written.
  EXPECT_EQ(Write(view::Tab{}),
            R"({"id":-1,"name":"","description":"","max_rows":10000,"ascending":true,)"
            R"("auto_refresh":0,"autoscroll":false,)"
            R"("filter":{"version":"7","min_severity":0,"max_severity":7,"group":"","filter":"",)"
            R"("originators":[]},"range":{"type":1,"last_num":1,"last_type":2},)"
            R"("layout":)" +
                Write(Layout{}) + "}");
}

TEST(ViewTabJson, RoundTrip) {
  CheckRoundTrip(view::Tab{});
  view::Tab by_name = FullTab();
  by_name.layout_name = "#Default";
  CheckRoundTrip(by_name);
  view::Tab embedded = FullTab();
  embedded.layout = FullLayout();
  CheckRoundTrip(embedded);
}

// Every member away from its default, the filter's and the range's too, in both layout forms.
TEST(ViewTabJson, RoundTripWithEveryFieldSet) {
  view::Tab t = FullTab();
  t.filter.group = "Core";
  t.filter.originators = {"10.0.0.1", "fw-1"};
  t.filter.filter = R"({MESSAGE} CONTAINS "denied")";
  t.range.type = 100;
  // The end is derived from the start set in FullTab, giving 2026-03-02T19:00:00, and both ends
  // must survive the trip.
  t.range.until = t.range.from + std::chrono::hours{36};
  t.layout = FullLayout();
  CheckRoundTrip(t);
  ExpectValidJson(Write(t));
  // The embedded layout has to be cleared before the name is set. The writer would put out the
  // name alone, and the tab read back would then differ from this one by its missing layout.
  t.layout = Layout{};
  t.layout_name = "#Errors";
  CheckRoundTrip(t);
}

TEST(ViewTabJson, ReadNeverKeepsBothLayoutForms) {
  // A tab that carries both (built in memory) is written by name, and reads back with the name
  // alone.
  view::Tab both;
  both.layout_name = "Errors";
  both.layout = FullLayout();
  // CheckRoundTrip cannot be used here, since the record read back is meant to differ from the one
  // written.
  const auto back = json::value_to<view::Tab>(json::parse(Write(both)));
  EXPECT_EQ(back.layout_name, "Errors");
  EXPECT_TRUE(back.layout == Layout{});
}

TEST(ViewRequestJson, Reader) {
  // A request with no range has the smallest and largest 64-bit integers as its ends, so an open
  // end needs no separate flag.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  auto make = [](std::uint32_t max_msgs, std::int64_t from, std::int64_t until) {
    view::Request r;
    r.max_msgs = max_msgs;
    r.from = from;
    r.until = until;
    return r;
  };
  view::Request full = make(500, 1700000000000000, 1700003600000000);
  full.filter.max_severity = 3;
  // The trailing {} in both lists is what the elements 8 and "x" of the input turn into.
  full.columns = {MakeColumn("Host", "{host}", 120, true), {}};
  full.colors = {MakeColor(255, 0), {}};
  full.context.extractor = "x";
  full.layout_filter.filter = "{FACILITY_NUM} = 4";
  full.layout_filter.min_severity = 1;
  view::Request layout_only;
  layout_only.layout_filter.group = "Firewalls";
  // max_msgs accepts a whole floating number, so 500.0 gives 500, but the time ends accept
  // integers only and 1.5e15 is ignored. 4294967297.0 would become 1 if cut to 32 bits, and
  // 9223372036854775808 is one past the largest end. Both leave the default.
  CheckReader<view::Request>({
      {"not an object", "null", {}},
      {"no range is open at both ends", "{}", make(0, kMin, kMax)},
      {"max_msgs 500.0 is 500", R"({"max_msgs":500.0})", make(500, kMin, kMax)},
      {"max_msgs 4294967295", R"({"max_msgs":4294967295})", make(4294967295u, kMin, kMax)},
      {"max_msgs -1 kept", R"({"max_msgs":-1})", {}},
      {"max_msgs 4294967296 kept", R"({"max_msgs":4294967296})", {}},
      {"max_msgs 4294967297 kept", R"({"max_msgs":4294967297.0})", {}},
      {"max_msgs 1.5 kept", R"({"max_msgs":1.5})", {}},
      {"max_msgs as text kept", R"({"max_msgs":"5"})", {}},
      {"from floating kept", R"({"from":1.5e15})", {}},
      {"until beyond 64 bits kept", R"({"until":9223372036854775808})", {}},
      {"ends at the limits", R"({"from":-9223372036854775808,"until":9223372036854775807})",
       make(0, kMin, kMax)},
      {"all keys",
       R"({"max_msgs":500,"from":1700000000000000,"until":1700003600000000,
           "filter":{"max_severity":3},"columns":[{"name":"Host","format":"{host}","width":120},8],
           "colors":[{"color_front":255,"color_back":0},"x"],"context":{"extractor":"x"},
           "layout_filter":{"min_severity":1,"filter":"{FACILITY_NUM} = 4"}})",
       full},
      {"layout filter alone", R"({"layout_filter":{"group":"Firewalls"}})", layout_only},
      {"lists and objects of wrong kinds",
       R"({"filter":1,"columns":{"name":"a"},"colors":"c","context":[],"layout_filter":"x"})",
       {}},
  });
}

// The console's writer: every member in the order the server's reader documents, each in its
// record's own form, and the server's reader gives the same request back.
TEST(ViewRequestJson, WriterEmitsEveryMemberInOrder) {
  view::Request r;
  r.max_msgs = 250;
  r.from = 1700000000000001;
  r.until = 1700003600000000;
  r.filter.min_severity = 2;
  r.filter.originators = {"fw1"};
  r.columns = {MakeColumn("Time", "{time}", 150, false), MakeColumn("Text", "{msg}", 400, true)};
  r.colors = {MakeColor(0x0000FF, 0xFFFFFF, "errors", "severity<=3")};
  r.context.extractor = "(?<user>\\w+)";
  r.layout_filter.filter = "{FACILITY_NUM} = 4 or {FACILITY_NUM} = 10";
  const std::string text = Write(r);
  // Boost.JSON objects keep keys in the order of insertion, so iterating the parsed text gives the
  // order in which they were written.
  const json::object o = json::parse(text).as_object();
  std::vector<std::string> keys;
  for (const auto& kv : o) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"max_msgs", "from", "until", "filter", "columns",
                                             "colors", "context", "layout_filter"}));
  // The parsed side can hold signed integers where the built side holds unsigned ones. Boost.JSON
  // compares such numbers by value, so the difference in kind does not fail these checks.
  EXPECT_EQ(o.at("filter"), json::value_from(r.filter));
  EXPECT_EQ(o.at("columns"), json::value_from(r.columns));
  EXPECT_EQ(o.at("colors"), json::value_from(r.colors));
  EXPECT_EQ(o.at("context"), json::value_from(r.context));
  EXPECT_EQ(o.at("layout_filter"), json::value_from(r.layout_filter));
  ExpectValidJson(text);
  CheckRoundTrip(r);
  // Open ends travel as the extreme integers.
  CheckRoundTrip(view::Request{});
  // as_int64 throws for any other kind, so this also shows that the lower limit is written as an
  // integer and not as a floating number.
  EXPECT_EQ(json::parse(Write(view::Request{})).at("from").as_int64(),
            std::numeric_limits<std::int64_t>::min());
}


// The "every key" reader case spells out these values, and the equality test changes them one at a
// time, so all three have to be edited together.
view::Preset FullPreset() {
  view::Preset p;
  p.name = "Firewall drops";
  p.description = "Denied \"in\" and out";
  p.range.type = 3;
  p.range.last_num = 30;
  p.range.last_type = 1;
  p.filter.min_severity = 1;
  p.filter.max_severity = 4;
  p.filter.group = "Edge";
  p.filter.originators = {"fw-1", "10.0.0.1"};
  p.filter.filter = R"({MESSAGE} CONTAINS "DROP")";
  p.layout = "#Default";
  p.max_rows = 4294967295u;
  p.ascending = false;
  p.autoscroll = true;
  p.auto_refresh = 4294967295u;
  return p;
}

TEST(ViewPresetJson, Reader) {
  // Builds a default preset with one change applied, so a case states only the member its text
  // should set.
  auto with = [](auto change) {
    view::Preset p;
    change(p);
    return p;
  };
  const view::Preset defaults;
  // max_rows starts at 1 here, so 0 leaves the default of 10000, whereas a tab takes 0. Floating
  // forms such as 1e3 are ignored even when whole. An auto_refresh of 0 equals the default, so
  // that case adds max_rows 20 to show that the object was read.
  CheckReader<view::Preset>({
      {"empty object", "{}", defaults},
      {"array", R"([{"name":"a"}])", defaults},
      {"string", R"("preset")", defaults},
      {"null", "null", defaults},
      {"max_rows 0", R"({"max_rows":0})", defaults},
      {"max_rows -5", R"({"max_rows":-5})", defaults},
      {"max_rows 4294967296", R"({"max_rows":4294967296})", defaults},
      {"max_rows 10000.0", R"({"max_rows":10000.0})", defaults},
      {"max_rows 1e3", R"({"max_rows":1e3})", defaults},
      {"max_rows as text", R"({"max_rows":"500"})", defaults},
      {"max_rows beyond 64 bits", R"({"max_rows":18446744073709551615})", defaults},
      {"max_rows 1", R"({"max_rows":1})", with([](auto& p) { p.max_rows = 1; })},
      {"max_rows 4294967295", R"({"max_rows":4294967295})",
       with([](auto& p) { p.max_rows = 4294967295u; })},
      {"auto_refresh -1", R"({"auto_refresh":-1})", defaults},
      {"auto_refresh 4294967296", R"({"auto_refresh":4294967296})", defaults},
      {"auto_refresh 0", R"({"auto_refresh":0,"max_rows":20})",
       with([](auto& p) { p.max_rows = 20; })},
      {"auto_refresh 4294967295", R"({"auto_refresh":4294967295})",
       with([](auto& p) { p.auto_refresh = 4294967295u; })},
      {"ascending as a number", R"({"ascending":1})", defaults},
      {"ascending false", R"({"ascending":false})", with([](auto& p) { p.ascending = false; })},
      {"autoscroll as text", R"({"autoscroll":"true"})", defaults},
      {"autoscroll true", R"({"autoscroll":true})", with([](auto& p) { p.autoscroll = true; })},
      {"texts of other kinds", R"({"name":1,"description":null,"layout":["x"]})", defaults},
      {"range and filter of other kinds", R"({"range":"last","filter":[0]})", defaults},
      {"version and unknown keys ignored", R"({"version":"6","colour":"red"})", defaults},
      {"every key",
       R"({"version":"7","name":"Firewall drops","description":"Denied \"in\" and out",
           "max_rows":4294967295,"ascending":false,"autoscroll":true,"auto_refresh":4294967295,
           "filter":{"min_severity":1,"max_severity":4,"group":"Edge",
                     "originators":["fw-1","10.0.0.1"],"filter":"{MESSAGE} CONTAINS \"DROP\""},
           "layout":"#Default","range":{"type":3,"last_num":30,"last_type":1}})",
       FullPreset()},
  });
}

TEST(ViewPresetJson, DefaultsAreThoseOfANewTab) {
  // The expected values are literals and no tab is built for comparison, so a change to the tab's
  // defaults has to be repeated here by hand.
  const view::Preset p;
  EXPECT_EQ(p.range.type, 1);
  EXPECT_EQ(p.range.last_num, 1u);
  EXPECT_EQ(p.range.last_type, 2);
  EXPECT_EQ(p.max_rows, 10000u);
  EXPECT_TRUE(p.ascending);
  EXPECT_FALSE(p.autoscroll);
  EXPECT_EQ(p.auto_refresh, 0u);
  EXPECT_TRUE(p.filter == strg::FilterRules{});
}

TEST(ViewPresetJson, WrittenTextReadsBackEqual) {
  CheckRoundTrip(view::Preset{});
  CheckRoundTrip(FullPreset());
  // FullPreset leaves both ends of the range unset, so this copy is what covers them. The count of
  // seconds is the local time 2026-03-01T07:00:00, and the end is two hours later.
  view::Preset range_with_ends = FullPreset();
  range_with_ends.range.type = 100;
  range_with_ends.range.from = std::chrono::local_seconds{std::chrono::seconds{1772348400}};
  range_with_ends.range.until = range_with_ends.range.from + std::chrono::hours{2};
  CheckRoundTrip(range_with_ends);

  const std::string text = Write(FullPreset());
  // rfind with a start position of 0 can match only at the beginning, so this checks that the text
  // starts with the version.
  EXPECT_EQ(text.rfind(R"({"version":"7",)", 0), 0u) << text;
  const json::object o = json::parse(text).as_object();
  std::vector<std::string> keys;
  for (const auto& kv : o) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "name", "description", "max_rows",
                                             "ascending", "autoscroll", "auto_refresh", "filter",
                                             "layout", "range"}));
  ExpectValidJson(text);
}

// Equality is every field: the editor skips storing a preset that compares equal, so a change
// in any one of them must show.
TEST(ViewPresetJson, EqualityNoticesEveryField) {
  using Change = void (*)(view::Preset&);
  // The lambdas capture nothing, which lets them convert to the plain function pointer type. Each
  // must set a value that FullPreset does not already have, or the check below would fail:
  // ascending, for instance, is false there and becomes true.
  const std::pair<const char*, Change> changes[] = {
      {"name case", [](view::Preset& p) { p.name = "firewall drops"; }},
      {"description", [](view::Preset& p) { p.description += " "; }},
      {"layout", [](view::Preset& p) { p.layout = "Default"; }},
      {"range", [](view::Preset& p) { p.range.last_num = 31; }},
      {"filter severity", [](view::Preset& p) { p.filter.max_severity = 5; }},
      {"originators in another order",
       [](view::Preset& p) { std::swap(p.filter.originators[0], p.filter.originators[1]); }},
      {"originator dropped", [](view::Preset& p) { p.filter.originators.pop_back(); }},
      {"filter text", [](view::Preset& p) { p.filter.filter += " "; }},
      {"max_rows", [](view::Preset& p) { p.max_rows = 100; }},
      {"ascending", [](view::Preset& p) { p.ascending = true; }},
      {"autoscroll", [](view::Preset& p) { p.autoscroll = false; }},
      {"auto_refresh", [](view::Preset& p) { p.auto_refresh = 5; }},
  };
  // Without this line, an operator that reports every pair as different would pass the whole loop.
  EXPECT_TRUE(FullPreset() == FullPreset());
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // A fresh copy for each case keeps changes from piling up, so an inequality can come only from
    // the member named in the trace.
    view::Preset other = FullPreset();
    change(other);
    EXPECT_FALSE(other == FullPreset());
  }
}

}  // namespace
