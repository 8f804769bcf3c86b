// The parsers list's and the parser issue report's rules without their windows: the merge of a
// reloaded parser list into the rows, the names of new and copied parsers, what a row offers,
// the refused deletes, and the report's text.

#include "Manager/shell/parser_list_rules.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace json = boost::json;
using console::ParserRow;
using console::ParserRows;

// Parser rows are built by hand and run through the merge, naming, delete and menu rules, then the
// issue report is compared as exact JSON text. The two helpers supply stored parsers and installed
// rows. In the merge and naming tests the same rows carry over from one call to the next, so the
// order of the steps matters there. The other tests are mostly independent tables.
strg::Parser NamedParser(std::int64_t id, const std::string& name) {
  strg::Parser parser;
  parser.id = id;
  parser.name = name;
  return parser;
}

// Installed rows are told apart by their type; the id is 0 for each of them here. The row is held
// through a unique_ptr, so its address stays the same when the vector grows.
void AddInstalledRow(ParserRows& rows, const std::string& name) {
  auto row = std::make_unique<ParserRow>();
  row->type = ParserRow::kInstalled;
  row->parser = NamedParser(0, name);
  rows.push_back(std::move(row));
}

// The merge returns one more than the highest number among stored names of the form "Parser N":
// with 4 and 1 it gives 5, although 2 is free. The installed "Parser 9" does not count. Nor does
// "Parser 02" in the second merge, which therefore returns 1 and not 3.
TEST(ParserListRulesTest, MergeKeepsRowsByIdAndInstalledRowsAsTheyAre) {
  ParserRows rows;
  AddInstalledRow(rows, "Parser 9");
  EXPECT_EQ(console::MergeStoredParsers(
                rows, {NamedParser(7, "Parser 4"), NamedParser(3, "Parser 1")}, {{7, 2}}),
            5);
  // ASSERT rather than EXPECT, because the lines below index rows[1] and rows[2] and must not run
  // on a shorter list.
  ASSERT_EQ(rows.size(), 3u);
  // The raw pointer is kept across the second merge to show that a row with a known id is updated
  // in place and not replaced by a new object.
  const ParserRow* kept = rows[1].get();
  EXPECT_EQ(kept->parser.id, 7);
  EXPECT_EQ(kept->uses, 2);
  EXPECT_TRUE(kept->InUse());
  EXPECT_EQ(rows[2]->uses, 0);  // absent from the in-use table
  EXPECT_FALSE(rows[2]->InUse());

  // A reload: 7 renamed in place, 3 gone, 8 new; the installed row is never renumbered from.
  EXPECT_EQ(
      console::MergeStoredParsers(rows, {NamedParser(7, "Mine"), NamedParser(8, "Parser 02")}, {}),
      1);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]->type, ParserRow::kInstalled);
  EXPECT_EQ(rows[0]->parser.name, "Parser 9");
  EXPECT_EQ(rows[1].get(), kept);
  EXPECT_EQ(kept->parser.name, "Mine");
  // The second merge gets an empty in-use table, so the count drops from 2 to 0; an old count is
  // not carried over.
  EXPECT_EQ(kept->uses, 0);
  EXPECT_EQ(rows[2]->parser.id, 8);
}

TEST(ParserListRulesTest, NewAndCopyNames) {
  const strg::Parser fresh = console::MakeNewParser(5);
  EXPECT_EQ(fresh.id, -1);
  EXPECT_EQ(fresh.name, "Parser 5");
  // Pins the length of the sample text, so an accidental edit of the constant shows up here.
  EXPECT_EQ(std::strlen(console::kNewParserExample), 98u);
  EXPECT_EQ(fresh.message_example, console::kNewParserExample);

  ParserRows rows;
  AddInstalledRow(rows, "X");
  EXPECT_EQ(console::DuplicateParserName("X", rows), "X - copy 1");
  // The merge serves only to put stored names beside the installed X. Copy 1 is then taken, and
  // "copy 07" does not push the next number up to 8.
  console::MergeStoredParsers(rows, {NamedParser(1, "X - copy 1"), NamedParser(2, "X - copy 07")},
                              {});
  EXPECT_EQ(console::DuplicateParserName("X", rows), "X - copy 2");
  // The copy of a copy numbers after its own name.
  EXPECT_EQ(console::DuplicateParserName("X - copy 1", rows), "X - copy 1 - copy 1");
}

TEST(ParserListRulesTest, DeleteRefusals) {
  ParserRow row;
  row.parser.id = 4;
  struct Case {
    const char* name;
    std::int32_t uses;
    std::optional<std::int64_t> default_id;
    std::optional<std::uint32_t> refusal;
  };
  // An empty refusal means the delete may go ahead. The row's id is 4, so a default_id of 4 makes
  // it the default. In the last case both reasons hold and the in-use code 10456 is returned. With
  // no known default, only the use count can refuse.
  const Case cases[] = {
      {"free", 0, 9, std::nullopt},
      {"default unknown", 0, std::nullopt, std::nullopt},
      {"in use", 3, 9, 10456u},
      {"the default", 0, 4, 10464u},
      {"in use and the default: uses first", 1, 4, 10456u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    row.uses = c.uses;
    EXPECT_EQ(console::ParserDeleteRefusal(row, c.default_id), c.refusal);
  }
  EXPECT_EQ(console::DeleteParserQuestion("P"),
            "Are you sure you want to delete the items listed below?\r\n\r\nParser: P");
}

TEST(ParserListRulesTest, MenuAndButtonsFollowTheRow) {
  ParserRow stored;
  ParserRow installed;
  installed.type = ParserRow::kInstalled;
  struct Case {
    const char* name;
    const ParserRow* row;
    bool is_default;
    bool read_only;
    std::vector<int> menu;
    console::ParserListButtons buttons;
  };
  // Command 3031 appears only for a stored row that is not the default, and 3030 only for a stored
  // row that can be changed. Read-only leaves just 3029 on a row and nothing on empty space. No
  // menu begins or ends with 0, so when 3031 goes the 0 after it goes too.
  const Case cases[] = {
      {"stored", &stored, false, false, {3031, 0, 3029, 3028, 3030, 0, 3027}, {true, true, true}},
      {"stored default", &stored, true, false, {3029, 3028, 3030, 0, 3027}, {true, true, true}},
      {"stored read-only", &stored, false, true, {3029}, {false, true, false}},
      {"installed", &installed, false, false, {3029, 3028, 0, 3027}, {true, true, false}},
      {"installed read-only", &installed, false, true, {3029}, {false, true, false}},
      {"empty space", nullptr, false, false, {3027}, {false, false, false}},
      {"empty space read-only", nullptr, false, true, {}, {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::ParserListMenu(c.row, c.is_default, c.read_only), c.menu);
    // The default flag is not passed here, so the default parser gets the same buttons as any
    // stored row; ParserDeleteRefusal is what turns its delete down.
    const console::ParserListButtons b = console::ParserListButtonStates(c.row, c.read_only);
    EXPECT_EQ(b.duplicate, c.buttons.duplicate);
    EXPECT_EQ(b.open, c.buttons.open);
    EXPECT_EQ(b.remove, c.buttons.remove);
  }
  const std::string help = console::ParsersHelpText();
  EXPECT_EQ(help.rfind("Syslog parsers break down", 0), 0u);
  // These two searches pin the blank lines between paragraphs by matching text on both sides of
  // each break.
  EXPECT_NE(help.find("fields).\n\nTo use parsers"), std::string::npos);
  EXPECT_NE(help.find("customized one.\n\nDo you want to open the online user guide?\n"),
            std::string::npos);
}

TEST(ParserIssueReportTest, AnswersFollowTheBodyTrimmedAndBlankOnesLeftOut) {
  const json::object body =
      json::parse(R"({"message":"m","fields":{"a":1},"layout":"L"})").as_object();
  struct Case {
    const char* name;
    console::ParserIssueAnswers answers;
    const char* text;
  };
  const Case cases[] = {
      {"all three",
       {"  Router X 1.2 ", "\tdate wrong\r\n", "a@b.example"},
       R"({"message":"m","fields":{"a":1},"layout":"L","originator":"Router X 1.2",)"
       R"("comments":"date wrong","email":"a@b.example"})"},
      {"blank comments and e-mail",
       {"R", "   ", " \n "},
       R"({"message":"m","fields":{"a":1},"layout":"L","originator":"R"})"},
      {"only an e-mail",
       {"R", "", "e"},
       R"({"message":"m","fields":{"a":1},"layout":"L","originator":"R","email":"e"})"},
      {"unicode kept",
       {"Zürich ✓", "", ""},
       "{\"message\":\"m\",\"fields\":{\"a\":1},\"layout\":\"L\",\"originator\":\"Z\xC3\xBCrich "
       "\xE2\x9C\x93\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::ParserIssueReportText(body, c.answers), c.text);
  }
  // A body that already carries the names: the answers replace them, last and in order.
  const json::object clash =
      json::parse(R"({"email":"old","x":1,"originator":"old","y":2})").as_object();
  // The old e-mail goes even though no new one is given. The remaining members must keep their
  // order: Boost.JSON's plain erase moves the last member into the gap, which would put y before
  // x.
  EXPECT_EQ(console::ParserIssueReportText(clash, {"new", "", ""}),
            R"({"x":1,"y":2,"originator":"new"})");
  EXPECT_TRUE(console::TrimAnswers({" \t\r\n\v\f ", "", ""}).originator.empty());
}

TEST(ParserIssueReportTest, RememberedEmail) {
  struct Case {
    const char* preference;
    const char* email;
  };
  // The preference may be any JSON value. Everything except an object with a string under "email"
  // gives an empty address, not an exception.
  const Case cases[] = {
      {R"({"email":"me@x.example"})", "me@x.example"},
      {R"({"email":5})", ""},
      {R"(["me@x.example"])", ""},
      {"null", ""},
      {R"({})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preference);
    EXPECT_EQ(console::ParserIssueEmail(json::parse(c.preference)), c.email);
  }
  // Writes the same shape that the first case above reads back.
  EXPECT_EQ(json::serialize(console::ParserIssueEmailPreference("a@b")), R"({"email":"a@b"})");
}

}  // namespace
