// A previous-version storage.index made with the sqlite3 shell, opened read-only through the
// facade: what it maps (compared with what the import writes), the open rules, and that every
// write is refused without touching the file.

#include "storage/index_legacy.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "storage/index.h"
#include "storage/index_schema.h"
#include "storage/sqlite_stmt.h"
#include "tests/storage/storage_test_util.h"
#include "tests/support/log_capture.h"

namespace {

namespace fs = std::filesystem;
namespace errc = boost::system::errc;

// Runs old-format databases through strg::Index and checks what comes out. A test passes SQL text
// to the sqlite3 tool, which builds storage.index in a folder of its own, and
// OpenWithLegacyFallback then opens that folder with a caller's zone and a flag that allows the
// old file. Old parser references are turned into ids of the new numbering, so most expectations
// follow from the rows below. The change counter of an old file reads as 1, which is why loads
// with a known value of 1 return nothing new.
constexpr const char* kLegacyTableSql =
    "CREATE TABLE Settings(Name TEXT PRIMARY KEY,Value TEXT);"
    "CREATE TABLE Parsers(Indx INTEGER PRIMARY KEY,Type INTEGER,Name TEXT,Regexp TEXT,Config "
    "TEXT);"
    "CREATE TABLE Originators(Indx INTEGER PRIMARY KEY,Id TEXT,Name TEXT,Parser INTEGER,"
    "Description TEXT,Enabled INTEGER);"
    "CREATE TABLE Groups(Indx INTEGER PRIMARY KEY,Name TEXT,Description TEXT,Originators TEXT);";

// Default reference 5; originators on a user parser, the built-ins (short and long codes), the
// default, a missing parser and 0.
constexpr const char* kLegacyRows =
    "INSERT INTO Settings VALUES('timezone','Europe/Berlin');"
    "INSERT INTO Parsers VALUES(-10,5,'','','');"
    "INSERT INTO Parsers VALUES(5,0,'Mine','(?<code>\\d+)','');"
    "INSERT INTO Parsers VALUES(7,3,'Col','','{\"parser\":{\"name\":\"Json P\"}}');"
    "INSERT INTO Parsers VALUES(8,3,'Bad','','{not json');"
    "INSERT INTO Originators VALUES(3,'10.0.0.1','cef',-998,'d',1);"
    "INSERT INTO Originators VALUES(4,'10.0.0.2','std',-2,NULL,NULL);"
    "INSERT INTO Originators VALUES(5,'10.0.0.3','mine',5,'',1);"
    "INSERT INTO Originators VALUES(8,'10.0.0.6','default',-10,'',1);"
    "INSERT INTO Originators VALUES(9,'10.0.0.7','plain',-1,'',1);"
    "INSERT INTO Originators VALUES(10,'10.0.0.8','missing parser',42,'',0);"
    "INSERT INTO Originators VALUES(11,'10.0.0.9','zero',0,'',1);"
    "INSERT INTO Originators VALUES(57,'10.0.0.10','rfc',-1000,'',1);"
    "INSERT INTO Groups VALUES(2,'G','desc',' 9,3,, x,3');"
    "INSERT INTO Groups VALUES(4,'Empty','',NULL);";

// Binary mode keeps the bytes free of newline translation, so two results can be compared to prove
// that a database file did not change.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// GoogleTest builds a new fixture object for each test, so index_facade_ starts unopened every
// time. folder_ comes from the base class and serves as the main storage folder.
class IndexLegacyTest : public brd_test::StorageTest {
 protected:
  // The folder is created first because sqlite3 creates a missing database file but not its
  // directory. A failed ASSERT ends only this helper, not the calling test.
  void MakeLegacy(const fs::path& folder, const std::string& script) {
    fs::create_directories(folder);
    const brd_test::ToolResult r = brd_test::RunTool(
        {"sqlite3", "-batch", (folder / "storage.index").string()}, std::chrono::seconds(20),
        script);
    ASSERT_EQ(r.exit_code, 0) << script;
  }
  static bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Plays the caller's zone. It differs from the Europe/Berlin stored in kLegacyRows, so a test
  // can tell which of the two the index took.
  const date::time_zone* utc_ = date::locate_zone("UTC");
  strg::Index index_facade_;
};

TEST_F(IndexLegacyTest, OpensReadOnlyAndMapsTheOldRecords) {
  MakeLegacy(folder_, std::string(kLegacyTableSql) + kLegacyRows);
  ASSERT_TRUE(index_facade_.OpenWithLegacyFallback(folder_, utc_, true));
  EXPECT_TRUE(index_facade_.IsOpen());
  EXPECT_TRUE(index_facade_.IsLegacy());
  EXPECT_FALSE(index_facade_.IsWritable());
  EXPECT_EQ(index_facade_.GetStoragePath(), folder_);
  ASSERT_NE(index_facade_.GetTimeZone(), nullptr);
  EXPECT_EQ(index_facade_.GetTimeZone()->name(), "Europe/Berlin");
  // The old file stores this under the name timezone; the index answers for it under the name TZ.
  EXPECT_EQ(index_facade_.GetSetting("TZ").value(), "Europe/Berlin");
  EXPECT_EQ(index_facade_.GetChanges("Originators").value(), 1);

  // Converted rows in load order, then parser 1, then the built-ins above the largest id (7).
  std::vector<strg::Parser> parsers;
  // The returned 1 is the change counter, not the number of parsers. Passing 0 as the known
  // counter differs from it and so forces a load.
  ASSERT_EQ(index_facade_.LoadParsers(0, parsers).value(), 1);
  std::vector<std::pair<std::int64_t, std::string>> got;
  for (const auto& p : parsers) got.emplace_back(p.id, p.name);
  // Old parser 7 takes its name from the JSON config, not from its Name column 'Col'. Row 8 has
  // unreadable config and is dropped, which frees id 8 for the plain text built-in. Row -10 only
  // holds the default reference and is not listed.
  const std::vector<std::pair<std::int64_t, std::string>> want = {
      {5, "Mine"}, {7, "Json P"}, {1, "Standard IETF/BSD format"},
      {8, "Plain text (no parsing)"}, {9, "Common Event Format (CEF)"}};
  EXPECT_EQ(got, want);
  // Index 2 is parser 1, by the load order checked just above.
  ASSERT_EQ(parsers[2].sections.size(), 1u);
  EXPECT_EQ(parsers[2].sections[0].type, "header-rfc");
  for (const auto& p : parsers) EXPECT_EQ(p.stamp, 1) << p.name;

  std::vector<strg::Originator> originators;
  ASSERT_EQ(index_facade_.LoadOriginators(0, originators).value(), 1);
  std::vector<std::tuple<std::int64_t, std::int64_t, bool>> mapped;
  for (const auto& o : originators) mapped.emplace_back(o.index, o.parser, o.enabled);
  // Codes -998, -2, -1 and -1000 become 9, 1, 8 and 1. References -10, 42 (no such parser) and 0
  // all end at the default, parser 5. A NULL in Enabled reads as disabled, as originator 4 shows.
  const std::vector<std::tuple<std::int64_t, std::int64_t, bool>> want_originators = {
      {3, 9, true}, {4, 1, false}, {5, 5, true},  {8, 5, true},
      {9, 8, true}, {10, 5, false}, {11, 5, true}, {57, 1, true}};
  EXPECT_EQ(mapped, want_originators);
  EXPECT_EQ(originators[0].description, "d");
  EXPECT_EQ(originators[1].description, "");  // NULL reads as empty

  std::map<std::int64_t, std::int32_t> use;
  ASSERT_TRUE(index_facade_.CountParserUse(0, use));
  // Disabled originators count too: parser 5 is used by 5, 8, 10 and 11, and parser 1 by 4 and 57,
  // although 10 and 4 are disabled.
  EXPECT_EQ(use, (std::map<std::int64_t, std::int32_t>{{1, 2}, {5, 4}, {8, 1}, {9, 1}}));

  strg::OriginatorIndexMap indexes;
  ASSERT_TRUE(index_facade_.LoadOriginatorIndexes(0, indexes));
  EXPECT_EQ(indexes.at("10.0.0.1"), 3);
  EXPECT_EQ(indexes.at("10.0.0.2"), -1);  // disabled

  // The stored text is ' 9,3,, x,3'. Spaces are trimmed, the blank and the non-numeric entry are
  // skipped, the repeated 3 is merged, and the result is in ascending order.
  EXPECT_EQ(index_facade_.GetGroupOriginators("G").value(), (std::vector<std::int64_t>{3, 9}));
  EXPECT_TRUE(index_facade_.GetGroupOriginators("Empty").value().empty());
  // An unknown group is not an error; it gives the same empty list as a group whose Originators
  // column is NULL.
  EXPECT_TRUE(index_facade_.GetGroupOriginators("no such group").value().empty());
  EXPECT_EQ(index_facade_.EnumGroupNames().value(), (std::vector<std::string>{"G", "Empty"}));

  auto parser = index_facade_.LoadParser(0, 9);
  ASSERT_TRUE(parser);
  ASSERT_TRUE(*parser);
  EXPECT_EQ((*parser)->name, "Common Event Format (CEF)");
  EXPECT_FALSE(*index_facade_.LoadParser(1, 9));  // unchanged
  // An unknown id must be an error, because a successful but empty result already means that the
  // record is unchanged.
  EXPECT_EQ(index_facade_.LoadParser(0, 99).error(), strg::MakeSqliteError(12));
  auto originator = index_facade_.LoadOriginator(0, 3);
  ASSERT_TRUE(originator && *originator);
  EXPECT_EQ((*originator)->parser, 9);
  EXPECT_EQ(index_facade_.LoadOriginator(0, 99).error(), strg::MakeSqliteError(12));
}

// Two folders get the same rows: one is imported into a version-7 index, the other is read through
// the fallback. They must be separate, since a folder holding both files would open as version 7
// and the old mapping would not be exercised.
TEST_F(IndexLegacyTest, ListsWhatTheImportWrites) {
  const fs::path imported = brd_test::DataDir() / "imported";
  MakeLegacy(folder_, std::string(kLegacyTableSql) + kLegacyRows);
  MakeLegacy(imported, std::string(kLegacyTableSql) + kLegacyRows);
  ASSERT_TRUE(strg::CreateStorage(imported, "UTC"));
  strg::Index v7;
  ASSERT_TRUE(v7.Open(imported, utc_));
  ASSERT_TRUE(index_facade_.OpenWithLegacyFallback(folder_, utc_, true));

  struct Row {
    std::int64_t index;
    std::string id, name, parser_name, description;
    bool enabled;
    // The defaulted comparison covers every member, so a field added to Row takes part in the
    // EXPECT_EQ on the vectors.
    bool operator==(const Row&) const = default;
  };
  // The parser is compared by name, so the two indexes may number their parsers differently.
  // names.at throws if an originator points at a parser that EnumParserNames does not list.
  const auto rows = [](strg::Index& index) {
    std::vector<strg::Originator> originators;
    EXPECT_TRUE(index.LoadOriginators(0, originators));
    const auto names = index.EnumParserNames().value();
    std::vector<Row> out;
    for (const auto& o : originators)
      out.push_back({o.index, o.id, o.name, names.at(o.parser), o.description, o.enabled});
    // Sorting by index takes the load order of either index out of the comparison.
    std::sort(out.begin(), out.end(), [](const Row& a, const Row& b) { return a.index < b.index; });
    return out;
  };
  EXPECT_EQ(rows(index_facade_), rows(v7));

  // Originators are held in a std::set, so their stored order and repeats do not matter, and
  // sorting the tuples orders the groups by id.
  const auto groups = [](strg::Index& index) {
    std::vector<strg::Group> list;
    EXPECT_TRUE(index.LoadGroups(0, list));
    std::vector<std::tuple<std::int64_t, std::string, std::string, std::set<std::int64_t>>> out;
    for (const auto& g : list) out.emplace_back(g.id, g.name, g.description, g.originators);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(groups(index_facade_), groups(v7));
}

TEST_F(IndexLegacyTest, KnownCounterOneLeavesTheCallersListsAlone) {
  MakeLegacy(folder_, std::string(kLegacyTableSql) + kLegacyRows);
  ASSERT_TRUE(index_facade_.OpenWithLegacyFallback(folder_, utc_, true));
  // One default-made element in each list acts as a marker: a load that cleared or appended would
  // change the size from 1.
  std::vector<strg::Group> groups(1);
  std::vector<strg::Parser> parsers(1);
  std::vector<strg::Originator> originators(1);
  EXPECT_EQ(index_facade_.LoadGroups(1, groups).value(), 1);
  EXPECT_EQ(index_facade_.LoadParsers(1, parsers).value(), 1);
  EXPECT_EQ(index_facade_.LoadOriginators(1, originators).value(), 1);
  EXPECT_EQ(groups.size(), 1u);
  EXPECT_EQ(parsers.size(), 1u);
  EXPECT_EQ(originators.size(), 1u);
  // The value -1 does not match the counter, so the list is loaded. Size 2 shows that it is
  // replaced: appending the two groups to the marker would give 3.
  EXPECT_EQ(index_facade_.LoadGroups(-1, groups).value(), 1);
  EXPECT_EQ(groups.size(), 2u);
}

TEST_F(IndexLegacyTest, LegacyParserOneAndDefaultRules) {
  struct Case {
    const char* name;
    std::string rows;
    std::int64_t parser_of_originator_1;
  };
  // Without a usable default row, parser 0 wins if it exists, otherwise the smallest id. In the
  // third case that is 1 and not 3, because the standard parser is added as 1 before the choice.
  // In the last case parser 1 is added first, so the built-in that the default row names gets the
  // next free id, 2.
  const Case cases[] = {
      {"legacy parser 1 is kept", "INSERT INTO Parsers VALUES(1,0,'Own one','','');"
                                  "INSERT INTO Originators VALUES(1,'a','a',1,'',1);", 1},
      {"no default row, parser 0 exists", "INSERT INTO Parsers VALUES(0,0,'','','');"
                                          "INSERT INTO Originators VALUES(1,'a','a',-10,'',1);", 0},
      {"no default row, smallest id", "INSERT INTO Parsers VALUES(3,0,'p','','');"
                                      "INSERT INTO Originators VALUES(1,'a','a',77,'',1);", 1},
      {"default row names a missing parser", "INSERT INTO Parsers VALUES(-10,44,'','','');"
                                             "INSERT INTO Originators VALUES(1,'a','a',-10,'',1);", 1},
      {"default row is a built-in", "INSERT INTO Parsers VALUES(-10,-997,'','','');"
                                    "INSERT INTO Originators VALUES(1,'a','a',0,'',1);", 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter gives each case its own folder, so no script runs against tables that an earlier
    // case created.
    const fs::path folder = brd_test::DataDir() / ("case" + std::to_string(n++));
    MakeLegacy(folder, std::string(kLegacyTableSql) + c.rows);
    strg::Index index;
    ASSERT_TRUE(index.OpenWithLegacyFallback(folder, utc_, true));
    auto originator = index.LoadOriginator(0, 1);
    ASSERT_TRUE(originator && *originator);
    EXPECT_EQ((*originator)->parser, c.parser_of_originator_1);
  }
}

TEST_F(IndexLegacyTest, EveryWriteIsRefusedAndTheFileStaysAsItWas) {
  MakeLegacy(folder_, std::string(kLegacyTableSql) + kLegacyRows);
  // Taken before the first open, so that a change made merely by opening the file would show as
  // well.
  const std::string before = ReadBytes(folder_ / "storage.index");
  ASSERT_TRUE(index_facade_.OpenWithLegacyFallback(folder_, utc_, true));
  strg::Index& i = index_facade_;
  const auto ro = errc::make_error_code(errc::read_only_file_system);
  strg::Group group;
  group.name = "new";
  strg::Originator originator;
  originator.id = "x";
  strg::BlobHeader header;
  header.name = "b";
  struct Case {
    const char* name;
    boost::system::error_code error;
  };
  // The calls run while this array is being built; the loop below only compares the collected
  // errors. Group 2, parser 5 and originator 3 exist in kLegacyRows, so the refusal of those calls
  // cannot be put down to a missing record.
  const Case cases[] = {
      {"AddNamedItem", i.AddNamedItem("ViewPresets", "a", "{}").error()},
      {"UpdateNamedItem", i.UpdateNamedItem("ViewPresets", "a", "{}").error()},
      {"DeleteNamedItem", i.DeleteNamedItem("ViewPresets", "a").error()},
      {"AddNamedBlob", i.AddNamedBlob("FD", header, "x").error()},
      {"EditNamedBlob", i.EditNamedBlob("FD", header, "x").error()},
      {"DeleteNamedBlob", i.DeleteNamedBlob("FD", "b").error()},
      {"AddGroup", i.AddGroup(group).error()},
      {"UpdateGroup", i.UpdateGroup(group).error()},
      {"DeleteGroup", i.DeleteGroup(2).error()},
      {"AddParser", i.AddParser("p", "{}").error()},
      {"UpdateParser", i.UpdateParser(5, "p", "{}").error()},
      {"DeleteParser", i.DeleteParser(5).error()},
      {"AddOriginator", i.AddOriginator(originator).error()},
      {"UpdateOriginator", i.UpdateOriginator(originator).error()},
      {"SetOriginatorsParser", i.SetOriginatorsParser({3}, 5).error()},
      {"SetOriginatorsEnabled", i.SetOriginatorsEnabled({3}, false).error()},
      {"DeleteOriginator", i.DeleteOriginator(3).error()},
      {"SetSetting", i.SetSetting("timezone", "UTC").error()},
      {"SetSettingInt", i.SetSettingInt("x", 1).error()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error, ro);
  }
  // The implementation refuses too, not only the facade.
  strg::IndexLegacyImpl impl;
  // The implementation opens the same file while the facade still holds it, so the two readers
  // must be able to coexist.
  ASSERT_TRUE(impl.Open(folder_, utc_));
  EXPECT_EQ(impl.AddNamedItem("ViewPresets", "a", "{}").error(), ro);
  EXPECT_EQ(impl.DeleteGroup(2).error(), ro);
  EXPECT_EQ(impl.LoadNamedItem("ViewPresets", "a").error(), strg::MakeSqliteError(12));
  std::vector<strg::NamedItem> items(2);
  // Loading one named item fails, but loading the list succeeds with counter 1 and empties the
  // caller's vector, as the two elements put in beforehand show.
  EXPECT_EQ(impl.LoadNamedItems("ViewPresets", 0, items).value(), 1);
  EXPECT_TRUE(items.empty());
  impl.Close();
  EXPECT_FALSE(impl.IsOpen());
  index_facade_.Close();
  // Compared only after both readers are closed, so anything written on closing would be caught
  // too.
  EXPECT_EQ(ReadBytes(folder_ / "storage.index"), before);
}

TEST_F(IndexLegacyTest, OpenRules) {
  // The message names storage7.index even when an old storage.index lies in the folder and only
  // the flag forbids using it.
  const auto no_index_line = [](const fs::path& folder) {
    return "E [Main] No storage index in " + (folder / "storage7.index").string();
  };
  // Both files: only the version-7 index is used.
  const fs::path both = brd_test::DataDir() / "both";
  MakeLegacy(both, std::string(kLegacyTableSql) + kLegacyRows);
  // CreateStorage leaves the old file in place and adds the version-7 index next to it, which sets
  // up the choice tested below.
  ASSERT_TRUE(strg::CreateStorage(both, "UTC"));
  {
    strg::Index index;
    ASSERT_TRUE(index.OpenWithLegacyFallback(both, utc_, true));
    EXPECT_FALSE(index.IsLegacy());
    EXPECT_TRUE(index.IsWritable());
  }
  // A broken storage7.index is not passed over for the old file.
  const fs::path broken = brd_test::DataDir() / "broken";
  MakeLegacy(broken, std::string(kLegacyTableSql) + kLegacyRows);
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the index is opened.
  std::ofstream(broken / "storage7.index") << "not a database at all, not even close........";
  {
    strg::Index index;
    EXPECT_FALSE(index.OpenWithLegacyFallback(broken, utc_, true));
    EXPECT_FALSE(index.IsOpen());
  }
  // Only the old file, fallback not allowed; and neither file.
  const fs::path empty = brd_test::DataDir() / "empty";
  fs::create_directories(empty);
  // Both pairs must fail alike: an old file with the fallback forbidden, and an empty folder with
  // it allowed. The old file is made inside the loop, before log capture starts.
  for (const auto& [folder, allow] : {std::pair{folder_, false}, std::pair{empty, true}}) {
    if (folder == folder_) MakeLegacy(folder_, std::string(kLegacyTableSql) + kLegacyRows);
    brd_test::LogCapture log;
    strg::Index index;
    const auto r = index.OpenWithLegacyFallback(folder, utc_, allow);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), errc::make_error_code(errc::no_such_file_or_directory));
    EXPECT_TRUE(HasLine(log.Lines(), no_index_line(folder))) << folder;
  }
  // Blank and relative paths.
  {
    brd_test::LogCapture log;
    strg::Index index;
    EXPECT_EQ(index.OpenWithLegacyFallback("", utc_, true).error(),
              errc::make_error_code(errc::invalid_argument));
    EXPECT_EQ(index.OpenWithLegacyFallback("rel/folder", utc_, true).error(),
              errc::make_error_code(errc::invalid_argument));
    // Both paths give the same error code, so only the log lines tell a blank path from a relative
    // one.
    EXPECT_TRUE(HasLine(log.Lines(), "E [Main] Storage path is blank."));
    EXPECT_TRUE(HasLine(log.Lines(), "E [Main] Storage path is relative (not absolute)."));
  }
}

TEST_F(IndexLegacyTest, ForeignFiles) {
  struct Case {
    const char* name;
    std::string script;  // empty: a text file instead of a database
    bool ok;
  };
  // One of the three known tables is enough for the file to be accepted, as the Groups case shows.
  // A text file and a database with only other tables are both turned away.
  const Case cases[] = {
      {"not a database", "", false},
      {"database without the tables", "CREATE TABLE Other(x);", false},
      {"only a Groups table", "CREATE TABLE Groups(Indx INTEGER,Name TEXT,Description TEXT,"
                              "Originators TEXT);INSERT INTO Groups VALUES(1,'g','','1');", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = brd_test::DataDir() / ("foreign" + std::to_string(n++));
    if (c.script.empty()) {
      fs::create_directories(folder);
      std::ofstream(folder / "storage.index") << std::string(4096, 'x');
    } else {
      MakeLegacy(folder, c.script);
    }
    brd_test::LogCapture log;
    strg::Index index;
    const auto r = index.OpenWithLegacyFallback(folder, utc_, true);
    EXPECT_EQ(bool(r), c.ok);
    if (c.ok) {
      // The member id 1 is returned although this file has no Originators table, so group members
      // are not checked against existing originators.
      EXPECT_EQ(index.GetGroupOriginators("g").value(), std::vector<std::int64_t>{1});
      continue;
    }
    // Both rejected files end in the same error code and log line, whether SQLite cannot read the
    // file or merely finds none of the tables.
    EXPECT_EQ(r.error(), strg::MakeSqliteError(26)) << r.error().message();
    EXPECT_TRUE(HasLine(log.Lines(), "E [Main] " + folder.string() +
                                         " does not look like a Brindle legacy index "
                                         "(no Parsers/Originators/Groups table)."));
    EXPECT_FALSE(index.IsOpen());
  }
}

TEST_F(IndexLegacyTest, InvalidLegacyZoneKeepsTheCallersZone) {
  MakeLegacy(folder_, std::string(kLegacyTableSql) +
                          "INSERT INTO Settings VALUES('timezone','Mars/Olympus');");
  brd_test::LogCapture log;
  ASSERT_TRUE(index_facade_.OpenWithLegacyFallback(folder_, utc_, true));
  // The zones are compared by pointer: the index must hand back the very object the caller passed
  // in.
  EXPECT_EQ(index_facade_.GetTimeZone(), utc_);
  const auto lines = log.Lines();
  // Only the start and end of the line are matched, because the text in the parentheses gives the
  // reason and is not fixed here. Counting to exactly 1 also catches a warning logged twice.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.starts_with("W [Main] Legacy timezone 'Mars/Olympus' is "
                                                 "invalid (") &&
                                   l.ends_with("), using caller zone.");
                          }),
            1);
  // Parser 1 is there although the old file has no parser at all.
  EXPECT_EQ(index_facade_.EnumParserNames().value(),
            (std::map<std::int64_t, std::string>{{1, "Standard IETF/BSD format"}}));
}

}  // namespace
