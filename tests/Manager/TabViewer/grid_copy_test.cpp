// The grid's copies and the parser issue report as texts: CSV quoting, tab-separated rows, the
// back end's formatted copies with failing rows skipped, and the report's payload built from
// the back end's reply, the parser store and the grid's columns.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "Manager/TabViewer/grid_copy.h"
#include "options/layout_json.h"
#include "storage/parser_json.h"
#include "tests/Manager/TabViewer/scripted_viewer.h"

namespace {

namespace json = boost::json;
using brd_test::ScriptedViewer;

// The id is what the scripted viewer looks formats up by; the CSV and tab copies use the cells.
strg::GridMessage CopyRow(std::int64_t id, std::vector<std::string> cells) {
  strg::GridMessage row;
  row.i = id;
  row.c = std::move(cells);
  return row;
}

TEST(GridCopy, TemplatesAreTheFixedTexts) {
  // An edit that alters a template's length must be matched here.
  EXPECT_EQ(std::strlen(kJsonCopyTemplate), 124u);
  EXPECT_EQ(std::strlen(kTextCopyTemplate), 27u);
  EXPECT_EQ(std::strlen(kParserIssueTemplate), 148u);
}

TEST(GridCopy, CsvQuotesEveryCellButNotTheCaptions) {
  // The three rows cover inner quotes with an empty cell, a row without cells, and a comma with a
  // line break inside cells. Inner quotes are doubled, the row without cells becomes a blank line,
  // and an empty cell still gets its pair of quotes.
  const strg::GridMessage quoted = CopyRow(1, {"say \"hi\"", "plain", ""});
  const strg::GridMessage empty = CopyRow(2, {});
  const strg::GridMessage comma = CopyRow(3, {"a,b", "x\r\ny"});
  const std::vector<GridColumn> columns{{"Time \"UTC\"", 0}, {"Host", 1}, {"Text", 2}};
  EXPECT_EQ(CopyAsCsv(columns, {&quoted, &empty, &comma}),
            "Time \"UTC\",Host,Text\r\n"
            "\"say \"\"hi\"\"\",\"plain\",\"\"\r\n"
            "\r\n"
            "\"a,b\",\"x\r\ny\"\r\n");
  // With no rows the CSV still has its caption line, while the tab-separated copy has no captions
  // and is empty.
  EXPECT_EQ(CopyAsCsv(columns, {}), "Time \"UTC\",Host,Text\r\n");
  // Nothing is quoted or escaped here: the empty last cell leaves a trailing tab, and the line
  // break inside a cell splits that row over two lines.
  EXPECT_EQ(CopyAsTab({&quoted, &empty, &comma}),
            "say \"hi\"\tplain\t\r\n\r\na,b\tx\r\ny\r\n");
  EXPECT_EQ(CopyAsTab({}), "");
}

TEST(GridCopy, FormattedCopiesSkipRowsTheBackEndFailsOn) {
  ScriptedViewer viewer;
  std::vector<strg::GridMessage> rows;
  for (std::int64_t id = 1; id <= 5; ++id) {
    rows.push_back(CopyRow(id, {}));
    // The viewer answers an id without a format with an error, so row 3 fails and the rows after
    // it must still be copied.
    if (id != 3) viewer.formats[id] = "line " + std::to_string(id) + "\r\n";
  }
  // The pointers are taken only once rows is complete, because push_back may move the elements.
  std::vector<const strg::GridMessage*> selected;
  for (const auto& row : rows) selected.push_back(&row);
  EXPECT_EQ(CopyFormatted(viewer, selected, kJsonCopyTemplate),
            "line 1\r\nline 2\r\nline 4\r\nline 5\r\n");
  // Five requests for four lines: row 3 was asked for and then left out.
  ASSERT_EQ(viewer.formatted.size(), 5u);
  for (const auto& [id, format] : viewer.formatted) EXPECT_EQ(format, kJsonCopyTemplate) << id;
}

// A parser store that knows parser 12 only, and counts what it was asked.
class TwelveParsers : public IParsers {
 public:
  bool CanEditParsers() override { return false; }
  console::Result<console::ItemId> AddParser(const strg::Parser&) override { return Fail(); }
  console::Result<void> EditParser(const strg::Parser&) override { return Fail(); }
  console::Result<void> DeleteParser(console::ItemId) override { return Fail(); }
  console::Result<strg::Parser> LoadParser(console::ItemId id) override {
    // Recorded before the check, so a lookup that fails counts as asked too; the case with id 7
    // relies on it.
    asked.push_back(id);
    if (id != 12) return Fail();
    strg::Parser parser;
    parser.id = 12;
    parser.name = "twelve";
    return parser;
  }
  console::Result<std::map<console::ItemId, std::string>> EnumParserNames() override {
    return Fail();
  }
  console::Result<console::Counter> EnumParsersInUse(
      console::Counter, std::map<console::ItemId, std::int32_t>&) override {
    return Fail();
  }
  console::Result<console::Counter> LoadParsers(console::Counter,
                                                std::vector<strg::Parser>&) override {
    return Fail();
  }
  console::Result<console::Names> EnumInstalledParserNames() override { return Fail(); }
  console::Result<void> LoadInstalledParsers() override { return Fail(); }
  console::Result<strg::Parser> LoadInstalledParser(const std::string&) override {
    return Fail();
  }
  console::Result<void> SetDefaultParser(console::ItemId) override { return Fail(); }
  console::Result<console::ItemId> GetDefaultParser() override { return Fail(); }
  console::Result<std::string> ParseMessage(const strg::Parser&, const std::string&) override {
    return Fail();
  }
  console::Result<std::string> ExtractFields(const std::string&, const std::string&) override {
    return Fail();
  }

  std::vector<console::ItemId> asked;

 private:
  // An error code converts to a Result of any value type, so one helper serves all the methods.
  static boost::system::error_code Fail() {
    return boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);
  }
};

TEST(ParserIssuePayload, Table) {
  strg::Parser twelve;
  twelve.id = 12;
  twelve.name = "twelve";
  const json::value twelve_json = json::value_from(twelve);
  struct Case {
    const char* name;
    std::optional<std::string> reply;  // the back end's text; nothing: formatting fails
    bool parser;                       // "parser" is parser 12 (else null)
    std::optional<std::string> msg;    // "msg" serialised; nothing: absent
    // The ids looked up in the parser store; empty when the reply holds no usable id and the store
    // must not be asked.
    std::vector<console::ItemId> asked;
  };
  // An id counts only if it is a string that parses as a number to its end: " +12" gives 12, while
  // "12a", the bare number 12 and a value beyond 64 bits give none. In an object, parser_id is
  // removed from "msg" whether usable or not. A reply that is not JSON is passed on as a string,
  // and JSON that is no object as it stands.
  const Case cases[] = {
      {"digits of a known parser", R"({"RAW_MESSAGE":"r","MESSAGE":"m","parser_id":"12"})", true,
       R"({"RAW_MESSAGE":"r","MESSAGE":"m"})", {12}},
      {"blanks and a sign", R"({"parser_id":" +12"})", true, "{}", {12}},
      {"a letter after the digits", R"({"A":"1","parser_id":"12a"})", false, R"({"A":"1"})", {}},
      {"empty id", R"({"parser_id":""})", false, "{}", {}},
      {"id of an unknown parser", R"({"parser_id":"7"})", false, "{}", {7}},
      {"id that is a number", R"({"parser_id":12})", false, "{}", {}},
      {"too large", R"({"parser_id":"99999999999999999999"})", false, "{}", {}},
      {"no id", R"({"MESSAGE":"m"})", false, R"({"MESSAGE":"m"})", {}},
      {"not json", "not {json", false, R"("not {json")", {}},
      {"json but no object", "[1,2]", false, "[1,2]", {}},
      {"formatting fails", std::nullopt, false, std::nullopt, {}},
  };
  view::Layout layout;
  layout.name = "L";
  layout.columns = {{"Time", "{TIME}"}, {"Hidden", "h"}, {"Text", "{MESSAGE}"}, {"Beyond", "b"}};
  // Two columns must be missing from the payload: "Hidden", whose last field is false, and
  // "Beyond", which points at cell 5 of a row with three cells.
  const std::vector<GridColumn> columns{
      {"Time", 0, true}, {"Hidden", 1, false}, {"Text", 2, true}, {"Beyond", 5, true}};
  const strg::GridMessage row = CopyRow(77, {"10:00", "h", "disk full"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Viewer and store are new for each case because both keep a record of their calls.
    ScriptedViewer viewer;
    if (c.reply) viewer.formats[77] = *c.reply;
    TwelveParsers parsers;
    const json::object payload = BuildParserIssuePayload(viewer, parsers, columns, row, layout);
    ASSERT_EQ(viewer.formatted.size(), 1u);
    EXPECT_EQ(viewer.formatted[0].second, kParserIssueTemplate);
    EXPECT_EQ(parsers.asked, c.asked);
    std::vector<std::string> keys;
    for (const auto& member : payload) keys.push_back(std::string(member.key()));
    std::vector<std::string> want_keys{"version", "parser", "msg", "columns", "layout"};
    // "msg" is the third key. When formatting fails it is left out altogether, whereas a missing
    // parser keeps its key with null.
    if (!c.msg) want_keys.erase(want_keys.begin() + 2);
    EXPECT_EQ(keys, want_keys);
    EXPECT_EQ(payload.at("version"), "7.0.2");
    EXPECT_EQ(payload.at("parser"), c.parser ? twelve_json : json::value(nullptr));
    if (c.msg) {
      EXPECT_EQ(json::serialize(payload.at("msg")), *c.msg);
    }
    // Comparing the serialised text checks the order of the columns as well, which comparing JSON
    // objects would ignore.
    EXPECT_EQ(json::serialize(payload.at("columns")), R"({"Time":"10:00","Text":"disk full"})");
    EXPECT_EQ(payload.at("layout"), json::value_from(layout));
  }
}

}  // namespace
