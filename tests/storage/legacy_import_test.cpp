/*
 * Checks how strg::CreateStorage carries an old storage.index found in the storage folder over
 * into the new index. The storage tests write the old database with the sqlite3 shell, call
 * CreateStorage on the same folder, then query the new index and, in some cases, compare the
 * captured log. The old file has to exist before CreateStorage runs, because the import is part of
 * creating the index. The last two tests skip the database and call the conversion and id mapping
 * functions directly, which reaches inputs that are awkward to set up through a whole import.
 */
#include "storage/legacy_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "storage/index_schema.h"
#include "storage/sqlite_stmt.h"
#include "tests/storage/storage_test_util.h"
#include "tests/support/log_capture.h"

namespace {

using brd_test::Sqlite;

// The old schema without any rows, so that a test can append its own INSERT statements and run
// both as one script. The missing-table test spells out a shorter schema instead, because it needs
// Groups to be absent.
constexpr const char* kLegacyTables =
    "CREATE TABLE Settings(Name TEXT PRIMARY KEY,Value TEXT);"
    "CREATE TABLE Parsers(Indx INTEGER PRIMARY KEY,Type INTEGER,Name TEXT,Regexp TEXT,Config "
    "TEXT);"
    "CREATE TABLE Originators(Indx INTEGER PRIMARY KEY,Id TEXT,Name TEXT,Parser INTEGER,"
    "Description TEXT,Enabled INTEGER);"
    "CREATE TABLE Groups(Indx INTEGER PRIMARY KEY,Name TEXT,Description TEXT,Originators TEXT);";

class LegacyImportTest : public brd_test::StorageTest {
 protected:
  // Writes storage.index with the sqlite3 shell, the script on its standard input.
  void MakeLegacy(const std::string& script) {
    // The folder may be gone at this point: DefaultResolution deletes it before each of its cases,
    // and the shell does not create parent directories.
    std::filesystem::create_directories(folder_);
    const brd_test::ToolResult r = brd_test::RunTool(
        {"sqlite3", "-batch", (folder_ / "storage.index").string()}, std::chrono::seconds(20),
        script);
    // A fatal assertion returns from this helper, not from the calling test, so the script is
    // printed to show which setup went wrong.
    ASSERT_EQ(r.exit_code, 0) << script;
  }
  static bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(LegacyImportTest, ImportsTimeZoneParsersOriginatorsAndGroups) {
  // Each row stands for one rule. Parser -10 marks the default, and its Type 5 points at parser 5.
  // Parser 1 clashes with an id of the new index, parser 6 with a name, and parser 8 holds broken
  // JSON. Parser 7 mixes two usable sections, 3 and the string "5", with an unknown type 9 and a
  // section without a type. The originators point at built-ins, at an imported parser and at
  // skipped ones.
  MakeLegacy(std::string(kLegacyTables) +
             "INSERT INTO Settings VALUES('timezone','Europe/Berlin');"
             "INSERT INTO Parsers VALUES(-10,5,'','','');"
             "INSERT INTO Parsers VALUES(1,0,'Taken id','','');"
             "INSERT INTO Parsers VALUES(5,0,'Mine','(?<code>\\d+)','');"
             "INSERT INTO Parsers VALUES(6,0,'Standard IETF/BSD format','','');"
             "INSERT INTO Parsers VALUES(7,3,'Col','','{\"parser\":{\"name\":\"Json P\","
             "\"context\":{\"extractor\":\"x\",\"fields\":[{\"field\":\"F\",\"value\":\"v\"},"
             "{\"value\":\"no name\"}]},"
             "\"sections\":[{\"type\":3},{\"type\":9},{\"name\":\"no type\"},"
             "{\"type\":\"5\",\"params\":\"p\"}]}}');"
             "INSERT INTO Parsers VALUES(8,3,'Bad','','{not json');"
             "INSERT INTO Originators VALUES(3,'10.0.0.1','cef',-998,'d',1);"
             "INSERT INTO Originators VALUES(4,'10.0.0.2','std',-2,NULL,NULL);"
             "INSERT INTO Originators VALUES(5,'10.0.0.3','mine',5,'',1);"
             "INSERT INTO Originators VALUES(6,'10.0.0.4','ignored parser',6,'',1);"
             "INSERT INTO Originators VALUES(7,'10.0.0.5','taken parser',1,'',0);"
             "INSERT INTO Originators VALUES(8,'10.0.0.6','default',-10,'',1);"
             "INSERT INTO Originators VALUES(9,'10.0.0.7','plain',-1,'',1);"
             "INSERT INTO Originators VALUES(57,'10.0.0.8','rfc',-1000,'',1);"
             "INSERT INTO Groups VALUES(2,'G','desc',' 3,1,, x,3');"
             "INSERT INTO Groups VALUES(4,'Odd','',' +2,-1,9z,99999999999999999999,,');");
  // Capturing has to start before CreateStorage, since the import writes its lines during that
  // call.
  brd_test::LogCapture log;
  ASSERT_TRUE(strg::CreateStorage(folder_, "UTC"));

  // DefaultParser sorts before TZ, so the 5 comes first. The imported zone replaces the UTC given
  // to CreateStorage.
  EXPECT_EQ(Sqlite(index_, "SELECT Value FROM Settings WHERE Name IN ('TZ','DefaultParser') "
                           "ORDER BY Name;"),
            "5\nEurope/Berlin\n");
  // 1 is the new index's own; 6 loses to its name; 8 and 9 are the built-ins in use.
  EXPECT_EQ(Sqlite(index_, "SELECT Id,Name,Changes FROM Parsers ORDER BY Id;"),
            "1|Standard IETF/BSD format|1\n5|Mine|1\n7|Json P|1\n8|Plain text (no parsing)|1\n"
            "9|Common Event Format (CEF)|1\n");
  // The old Regexp column ends up as the extractor in the JSON text. Its single backslash is
  // doubled there by JSON escaping, and doubled once more by the C++ literal.
  EXPECT_TRUE(Sqlite(index_, "SELECT Parser FROM Parsers WHERE Id=5;")
                  .starts_with("{\"version\":\"7\",\"name\":\"Mine\",\"description\":\"\","
                               "\"message_example\":\"\",\"context\":{\"extractor\":"
                               "\"(?<code>\\\\d+)\""));
  const std::string json_parser = Sqlite(index_, "SELECT Parser FROM Parsers WHERE Id=7;");
  EXPECT_NE(json_parser.find("\"extractor\":\"x\""), std::string::npos);
  EXPECT_NE(json_parser.find("\"F\""), std::string::npos);
  EXPECT_EQ(json_parser.find("no name"), std::string::npos);  // a field without a name is dropped
  // Of the four legacy sections two survive, in their old order: type 3 becomes field-until with
  // default params for HOSTNAME, and "5", accepted although it is a string, becomes
  // body-name-value and keeps its own params. Type 9 and the section without a type are dropped
  // without failing the parser.
  EXPECT_NE(json_parser
                .find("\"sections\":[{\"type\":\"field-until\",\"params\":\"{\\\"name\\\":"
                      "\\\"HOSTNAME\\\",\\\"until\\\":\\\" \\\",\\\"max_len\\\":255}\"},"
                      "{\"type\":\"body-name-value\",\"params\":\"p\"}]"),
            std::string::npos);
  const std::string cef = Sqlite(index_, "SELECT Parser FROM Parsers WHERE Id=9;");
  EXPECT_NE(cef.find("\"description\":\"Migrated built-in parser from Brindle 6\""),
            std::string::npos);
  EXPECT_NE(cef.find("{\"type\":\"field-timestamp-legacy\",\"params\":\"\"},{\"type\":\"field-"
                     "until\""),
            std::string::npos);
  EXPECT_NE(cef.find("{\"type\":\"body-cef\",\"params\":\"\"}]"), std::string::npos);

  // Built-in -998 maps to 9, -2 and -1000 to 1, and -1 to 8, while 5 stays 5. References to 6, 1
  // and -10 fall back to the default, 5; keeping 1 would silently attach the originator to the new
  // index's own parser. A NULL description and a NULL Enabled arrive as '' and 0, and quote() is
  // there to tell '' from NULL.
  EXPECT_EQ(Sqlite(index_,
                   "SELECT Indx,Id,Name,Parser,quote(Description),Enabled,Changes FROM "
                   "Originators ORDER BY Indx;"),
            "3|10.0.0.1|cef|9|'d'|1|1\n"
            "4|10.0.0.2|std|1|''|0|1\n"
            "5|10.0.0.3|mine|5|''|1|1\n"
            "6|10.0.0.4|ignored parser|5|''|1|1\n"
            "7|10.0.0.5|taken parser|5|''|0|1\n"
            "8|10.0.0.6|default|5|''|1|1\n"
            "9|10.0.0.7|plain|8|''|1|1\n"
            "57|10.0.0.8|rfc|1|''|1|1\n");
  // The collector's next originator comes after the imported ones.
  EXPECT_EQ(Sqlite(index_,
                   "INSERT INTO Originators(Id,Name,Parser,Changes) VALUES('new','n',1,1);"
                   "SELECT last_insert_rowid();"),
            "58\n");
  // The comma list becomes a sorted JSON array without duplicates: ' 3,1,, x,3' gives [1,3]. In
  // the second group ' +2' reads as 2 and '9z' as 9, whereas the number too large for 64 bits and
  // the empty items are left out.
  EXPECT_EQ(Sqlite(index_, "SELECT Id,Name,Description,Originators,Changes FROM Groups;"),
            "2|G|desc|[1,3]|1\n4|Odd||[-1,2,9]|1\n");

  const auto lines = log.Lines();
  for (const std::string& line : {
           std::string("I [Main] Importing legacy storage index: ") +
               (folder_ / "storage.index").string(),
           std::string("I [Main] Imported timezone from legacy index: Europe/Berlin"),
           std::string("W [Main] Skipping legacy parser Indx=1 (id already exists); originators "
                       "will use DefaultParser when remapped."),
           std::string("W [Main] Skipping legacy parser Indx=8 (conversion failed)."),
           std::string("I [Main] Materialized built-in parser -998 as Id=9 (Common Event "
                       "Format (CEF))."),
           std::string("I [Main] Legacy DefaultParser resolved to Id=5."),
           std::string("I [Main] Imported 8 originators from legacy index."),
           std::string("I [Main] Imported 2 groups from legacy index."),
           std::string("I [Main] Legacy storage index import completed."),
       }) {
    EXPECT_TRUE(HasLine(lines, line)) << line;
  }
  // The import leaves the old index in place.
  EXPECT_TRUE(std::filesystem::exists(folder_ / "storage.index"));
}

// Covers how the Type of the legacy row -10 turns into the DefaultParser setting, and which
// parsers exist afterwards.
TEST_F(LegacyImportTest, DefaultResolution) {
  struct Case {
    const char* rows;
    const char* default_parser;
    const char* parsers;
  };
  // Without a row -10 the default is parser 1. Types -1 and -999 both create the plain text
  // built-in as 2, and -2 means parser 1 itself. Unknown values such as -5 or 4 fall back to 1, as
  // does 3 when that parser was skipped for its name. In the last case parser 3 is imported first,
  // so the built-in gets 4, not the free id 2.
  const Case cases[] = {
      {"", "1", "1\n"},
      {"INSERT INTO Parsers VALUES(-10,-1,'','','');", "2", "1\n2\n"},
      {"INSERT INTO Parsers VALUES(-10,-999,'','','');", "2", "1\n2\n"},
      {"INSERT INTO Parsers VALUES(-10,-2,'','','');", "1", "1\n"},
      {"INSERT INTO Parsers VALUES(-10,-5,'','','');", "1", "1\n"},
      {"INSERT INTO Parsers VALUES(-10,4,'','','');", "1", "1\n"},
      {"INSERT INTO Parsers VALUES(-10,3,'','','');"
       "INSERT INTO Parsers VALUES(3,0,'Standard IETF/BSD format','','');",
       "1", "1\n"},
      {"INSERT INTO Parsers VALUES(-10,-997,'','','');"
       "INSERT INTO Parsers VALUES(3,0,'Three','','');",
       "4", "1\n3\n4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    // Each case needs an empty folder, or the index made by the previous case would still be
    // there.
    std::filesystem::remove_all(folder_);
    MakeLegacy(std::string(kLegacyTables) + c.rows);
    ASSERT_TRUE(strg::CreateStorage(folder_, "UTC"));
    EXPECT_EQ(Sqlite(index_, "SELECT Value FROM Settings WHERE Name='DefaultParser';"),
              std::string(c.default_parser) + "\n");
    EXPECT_EQ(Sqlite(index_, "SELECT Id FROM Parsers ORDER BY Id;"), c.parsers);
  }
}

// An unknown zone name is no reason to fail: creation succeeds, the zone passed by the caller
// stays, and a warning names both zones.
TEST_F(LegacyImportTest, InvalidTimeZoneKeepsTheNewOne) {
  MakeLegacy(std::string(kLegacyTables) + "INSERT INTO Settings VALUES('timezone','Mars/Base');");
  brd_test::LogCapture log;
  ASSERT_TRUE(strg::CreateStorage(folder_, "Europe/Berlin"));
  EXPECT_EQ(Sqlite(index_, "SELECT Value FROM Settings WHERE Name='TZ';"), "Europe/Berlin\n");
  const auto lines = log.Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("W [Main] Legacy timezone 'Mars/Base' is invalid (") &&
           line.ends_with("), keeping 'Europe/Berlin'.");
  }));
}

TEST_F(LegacyImportTest, MissingTableFailsWholeAndLeavesNoIndex) {
  // Parsers and originators would import; the missing Groups table undoes them all.
  MakeLegacy(
      "CREATE TABLE Settings(Name TEXT PRIMARY KEY,Value TEXT);"
      "CREATE TABLE Parsers(Indx INTEGER PRIMARY KEY,Type INTEGER,Name TEXT,Regexp TEXT,Config "
      "TEXT);"
      "CREATE TABLE Originators(Indx INTEGER PRIMARY KEY,Id TEXT,Name TEXT,Parser INTEGER,"
      "Description TEXT,Enabled INTEGER);"
      "INSERT INTO Parsers VALUES(5,0,'Mine','','');"
      "INSERT INTO Originators VALUES(3,'10.0.0.1','a',5,'',1);");
  auto created = strg::CreateStorage(folder_, "UTC");
  ASSERT_FALSE(created);
  // 1 is SQLite's generic error code, which it reports when a statement names a table that does
  // not exist.
  EXPECT_EQ(created.error(), strg::MakeSqliteError(1));
  EXPECT_FALSE(std::filesystem::exists(index_));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "storage.index"));
}

// The same Parser object is passed to each call, so the checks for an empty description and empty
// sections also show that nothing from an earlier conversion remains. Arguments follow the column
// order of the legacy table: Indx, Type, Name, Regexp, Config.
TEST_F(LegacyImportTest, ConvertLegacyParser) {
  strg::Parser p;
  ASSERT_TRUE(strg::ConvertLegacyParser(0, 0, "", "", "", p));
  EXPECT_EQ(p.id, 0);
  EXPECT_EQ(p.stamp, 1);
  EXPECT_EQ(p.name, "Default Parser From 6.2");
  EXPECT_EQ(p.description, "Migrated from Brindle 6.2");
  ASSERT_EQ(p.sections.size(), 1u);
  EXPECT_EQ(p.sections[0].type, "header-rfc");

  // With no name given, one is built from the id: 12 becomes "Imported parser 12". Only id 0 gets
  // the fixed default name and description checked above.
  ASSERT_TRUE(strg::ConvertLegacyParser(12, 1, "", "re", "", p));
  EXPECT_EQ(p.name, "Imported parser 12");
  EXPECT_EQ(p.description, "");
  EXPECT_EQ(p.context.extractor, "re");

  // Type 3 takes its content from the JSON config. A missing name there falls back to the Name
  // column, and if that is empty too, to the name built from the id.
  ASSERT_TRUE(strg::ConvertLegacyParser(
      12, 3, "", "", R"({"parser":{"description":"d","message_example":"m"}})", p));
  EXPECT_EQ(p.name, "Imported parser 12");
  EXPECT_EQ(p.description, "d");
  EXPECT_EQ(p.message_example, "m");
  EXPECT_TRUE(p.sections.empty());

  ASSERT_TRUE(strg::ConvertLegacyParser(12, 3, "Col", "", R"({"parser":{}})", p));
  EXPECT_EQ(p.name, "Col");

  brd_test::LogCapture log;
  // An empty config, one without a "parser" object and one that is cut off all count as failures,
  // while the empty "parser" object above is accepted.
  for (const char* config : {"", R"({"other":{}})", "[1,"}) {
    EXPECT_FALSE(strg::ConvertLegacyParser(12, 3, "Col", "", config, p)) << config;
  }
  const auto lines = log.Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("W [Main] Failed to convert legacy parser 12: ");
  }));
}

TEST_F(LegacyImportTest, MapLegacyParserId) {
  const strg::ParserIdSet used{1, 5};
  const strg::BuiltinParserMap builtins{{-999, 8}, {-998, 9}};
  // Pairs of legacy id and expected id, with 7 as the default. -1 is looked up as -999 and so
  // gives 8; -997 has no entry in builtins and gives 7. Id 1 gives 7 although it is in the used
  // set, because that id belongs to the new index, while 5 is in the set and stays 5.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {-1000, 1}, {-2, 1}, {-10, 7}, {-1, 8}, {-999, 8}, {-998, 9},
      {-997, 7},  {0, 7},  {-4, 7},  {5, 5},  {6, 7},    {1, 7},
  };
  for (const auto& [previous, expected] : cases) {
    EXPECT_EQ(strg::MapLegacyParserId(previous, 7, used, builtins), expected) << previous;
  }
  strg::Parser p;
  // -996 and -1001 lie just outside the range of built-in ids and are refused.
  EXPECT_FALSE(strg::MaterializeLegacyBuiltinParsers(-996, p));
  EXPECT_FALSE(strg::MaterializeLegacyBuiltinParsers(-1001, p));
  ASSERT_TRUE(strg::MaterializeLegacyBuiltinParsers(-2, p));
  EXPECT_EQ(p.name, "Standard IETF/BSD-syslog (RFC)");
  // The id is -1 at this stage, a placeholder rather than a usable parser id.
  EXPECT_EQ(p.id, -1);
  ASSERT_TRUE(strg::MaterializeLegacyBuiltinParsers(-997, p));
  EXPECT_EQ(p.name, "Firewalls (Fortinet, Sophos, etc)");
  ASSERT_EQ(p.sections.size(), 1u);
  EXPECT_EQ(p.sections[0].type, "body-name-value");
}

}  // namespace
