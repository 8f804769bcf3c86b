/*
 * Runs storage creation, version reading and index deletion against real SQLite files on disk.
 * Creation is checked from outside, by querying the finished file through the SQLite shell helper
 * and comparing its printed text, and partly by captured log lines. Expected strings therefore
 * follow shell output, with columns joined by a bar and a newline after each row. Failure cases
 * compare the returned error and then look at which files remain in the folder.
 */
#include "storage/index_schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <regex>

#include "storage/index_errors.h"
#include "storage/sqlite_stmt.h"
#include "tests/storage/storage_test_util.h"
#include "tests/support/log_capture.h"

namespace {

namespace errc = boost::system::errc;
using brd_test::Sqlite;

// The inherited folder_ is only a path when a test starts: CreateStorage makes the directory
// itself, and a test that plants a file beforehand has to create it first.
class IndexSchemaTest : public brd_test::StorageTest {};

TEST_F(IndexSchemaTest, CreatesTablesAndTriggersTheShellSees) {
  // The capture has to exist before CreateStorage runs, or the messages checked at the end would
  // be missed.
  brd_test::LogCapture log;
  ASSERT_TRUE(strg::CreateStorage(folder_, "Europe/Berlin"));
  const std::string schema = Sqlite(index_, ".schema");
  for (const char* table : {
           "CREATE TABLE Changes(Type TEXT PRIMARY KEY,Counter INTEGER DEFAULT 0);",
           "CREATE TABLE Settings(Name TEXT PRIMARY KEY,Value TEXT);",
           "CREATE TABLE Groups ( Id INTEGER PRIMARY KEY, Name TEXT NOT NULL UNIQUE, Description "
           "TEXT, Originators TEXT, Changes INTEGER NOT NULL);",
           "CREATE TABLE Parsers ( Id INTEGER PRIMARY KEY, Name TEXT NOT NULL UNIQUE, Parser TEXT "
           "NOT NULL, Changes INTEGER NOT NULL);",
           "CREATE TABLE Originators(Indx INTEGER PRIMARY KEY AUTOINCREMENT, Id TEXT NOT NULL "
           "UNIQUE, Name TEXT NOT NULL, Parser INTEGER NOT NULL, Description TEXT, Enabled "
           "INTEGER DEFAULT 1, Changes INTEGER NOT NULL);",
           "CREATE TABLE ViewLayouts(Name TEXT PRIMARY KEY,Value TEXT,Changes INTEGER NOT NULL);",
           "CREATE TABLE ViewPresets(Name TEXT PRIMARY KEY,Value TEXT,Changes INTEGER NOT NULL);",
           "CREATE TABLE FD( Name TEXT PRIMARY KEY, Description TEXT, Count INTEGER, Content "
           "BLOB, ContentZip BLOB, Changes INTEGER NOT NULL);",
           "CREATE TABLE FL( Name TEXT PRIMARY KEY,",
           "CREATE TABLE FC( Name TEXT PRIMARY KEY,",
           "CREATE TABLE ReportTemplates(Name TEXT PRIMARY KEY,Value TEXT,Changes INTEGER NOT "
           "NULL);",
           "CREATE TRIGGER OrigT4 AFTER UPDATE ON Originators FOR EACH ROW BEGIN UPDATE "
           "Originators SET Changes = Changes + 1 WHERE Id = NEW.Id; END;",
           "CREATE TRIGGER SetT1 AFTER INSERT ON Settings FOR EACH ROW BEGIN UPDATE Changes SET "
           "Counter = Counter + 1 WHERE Type = 'Settings'; END;",
           "CREATE TRIGGER GroupsT3 AFTER DELETE ON Groups FOR EACH ROW BEGIN UPDATE Changes SET "
           "Counter=Counter+1 WHERE Type='Groups'; END;",
       }) {
    // SQLite keeps the text of a CREATE statement nearly as written, so spacing and column order
    // count in this search. For FL and FC just the opening of the statement is compared.
    EXPECT_NE(schema.find(table), std::string::npos) << table;
  }
  // The inner query sorts first so that the joined list has a stable order. Settings has three
  // triggers where the other tables have four: it has no Changes column, so there is no row stamp
  // for a T4 trigger to raise.
  EXPECT_EQ(Sqlite(index_,
                   "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master "
                   "WHERE type='trigger' ORDER BY name);"),
            "FCT1 FCT2 FCT3 FCT4 FDT1 FDT2 FDT3 FDT4 FLT1 FLT2 FLT3 FLT4 GroupsT1 GroupsT2 "
            "GroupsT3 GroupsT4 OrigT1 OrigT2 OrigT3 OrigT4 ParsersT1 ParsersT2 ParsersT3 "
            "ParsersT4 ReportTemplatesT1 ReportTemplatesT2 ReportTemplatesT3 ReportTemplatesT4 "
            "SetT1 SetT2 SetT3 ViewLayoutsT1 ViewLayoutsT2 ViewLayoutsT3 ViewLayoutsT4 "
            "ViewPresetsT1 ViewPresetsT2 ViewPresetsT3 ViewPresetsT4\n");
  const auto lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "I [Main] Creating syslog storage in: " + folder_.string()),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "D [Main] Storage index file was successfully created."),
            lines.end());
}

TEST_F(IndexSchemaTest, DefaultRowsAndCounters) {
  ASSERT_TRUE(strg::CreateStorage(folder_, "Europe/Berlin"));
  // The counters reflect the default rows. Six inserts into Settings, the five listed below plus
  // ID, each fire SetT1 and give 6, while one parser and one preset give 1 each. Adding a default
  // row means raising the matching number here.
  EXPECT_EQ(Sqlite(index_, "SELECT Type, Counter FROM Changes ORDER BY Type;"),
            "FC|0\nFD|0\nFL|0\nGroups|0\nOriginators|0\nParsers|1\nReportTemplates|0\n"
            "Settings|6\nViewLayouts|0\nViewPresets|1\n");
  // ID is left out because its value differs on every creation. The typeof column shows that
  // numbers such as 720 are held as text.
  EXPECT_EQ(Sqlite(index_,
                   "SELECT Name, Value, typeof(Value) FROM Settings WHERE Name<>'ID' "
                   "ORDER BY Name;"),
            "DefaultParser|1|text\nKeepGB|100|text\nKeepHours|720|text\nTZ|Europe/Berlin|text\n"
            "Version|7|text\n");
  // The JSON is compared as plain text, so key order and spacing matter as well as content. A new
  // row starts with a stamp of 1.
  EXPECT_EQ(Sqlite(index_, "SELECT Id, Name, Changes, Parser FROM Parsers;"),
            "1|Standard IETF/BSD format|1|{\"name\":\"Standard IETF/BSD format\",\"sections\":"
            "[{\"type\":\"header-rfc\"}],\"description\":\"Standard format as described in "
            "RFC3164 and RFC5424.\",\"message_example\":\"<165>1 2003-10-11T22:14:15.003Z "
            "mymachine.example.com evntslog - ID47 [exampleSDID@32473 iut=\\\"3\\\" "
            "eventSource=\\\"Application\\\" eventID=\\\"1011\\\"] An application event log "
            "entry...\"}\n");
  EXPECT_EQ(Sqlite(index_, "SELECT Name, Changes, Value FROM ViewPresets;"),
            "Last 15 Minutes|1|{\"version\":\"7\",\"name\":\"Last 15 Minutes\",\"description\":"
            "\"Displays messages received in the last 15 minutes.\",\"max_rows\":10000,"
            "\"ascending\":true,\"autoscroll\":true,\"auto_refresh\":5,\"filter\":{\"version\":"
            "\"7\",\"min_severity\":0,\"max_severity\":7,\"group\":\"\",\"filter\":\"\","
            "\"originators\":[]},\"layout\":\"\",\"range\":{\"type\":3,\"last_num\":15,"
            "\"last_type\":1}}\n");
}

TEST_F(IndexSchemaTest, IdIsANewVersion4Uuid) {
  // The fixed 4 is the UUID version and the [89ab] digit its variant. The pattern ends in a
  // newline because regex_match must cover the whole shell output.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\n");
  ASSERT_TRUE(strg::CreateStorage(folder_, "UTC"));
  const std::string first = Sqlite(index_, "SELECT Value FROM Settings WHERE Name='ID';");
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  // The index has to go first, since creating over an existing one fails.
  ASSERT_TRUE(strg::DeleteStorageIndex(folder_));
  ASSERT_TRUE(strg::CreateStorage(folder_, "UTC"));
  const std::string second = Sqlite(index_, "SELECT Value FROM Settings WHERE Name='ID';");
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  EXPECT_NE(first, second);
}

TEST_F(IndexSchemaTest, UpdateRaisesTheRowStampByOneAndTheCounter) {
  ASSERT_TRUE(strg::CreateStorage(folder_, "UTC"));
  sqlite3* raw = nullptr;
  // Opening without the create flag makes a missing index an error instead of producing an empty
  // database.
  ASSERT_EQ(sqlite3_open_v2(index_.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  strg::SqlitePtr db(raw);
  ASSERT_EQ(strg::SqlExec(db.get(), "UPDATE Parsers SET Name='Renamed' WHERE Id=1;"), 0);
  // Closes the connection before the shell opens the same file.
  db.reset();
  EXPECT_EQ(Sqlite(index_, "SELECT Changes FROM Parsers WHERE Id=1;"), "2\n");
  // Requires just that the counter has left its starting value of 1, not an exact step, whereas
  // the row stamp above must go from 1 to exactly 2.
  EXPECT_NE(Sqlite(index_, "SELECT Counter FROM Changes WHERE Type='Parsers';"), "1\n");
}

TEST_F(IndexSchemaTest, CreatingOverAnExistingIndexFailsAndRemovesTheFile) {
  ASSERT_TRUE(strg::CreateStorage(folder_, "UTC"));
  auto again = strg::CreateStorage(folder_, "UTC");
  ASSERT_FALSE(again);
  // Code 1 is SQLITE_ERROR, which SQLite returns when a table to be created already exists. The
  // cleanup after the failure also removes the index made by the first call, so a failed second
  // creation costs the existing data.
  EXPECT_EQ(again.error(), strg::MakeSqliteError(1));
  EXPECT_FALSE(std::filesystem::exists(index_));
}

TEST_F(IndexSchemaTest, FailedLegacyImportLeavesNoIndex) {
  std::filesystem::create_directories(folder_);
  // A previous-version file without its tables cannot be imported.
  Sqlite(folder_ / "storage.index", "CREATE TABLE Old(x);");
  brd_test::LogCapture log;
  auto created = strg::CreateStorage(folder_, "UTC");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), strg::MakeSqliteError(1));
  EXPECT_FALSE(std::filesystem::exists(index_));
  // The legacy file is the source of the import and must survive a failure; only the new index is
  // removed.
  EXPECT_TRUE(std::filesystem::exists(folder_ / "storage.index"));
  const auto lines = log.Lines();
  // The logged text is built from the returned error, so the log and the caller must report the
  // same cause.
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                "E [Main] Failed to import legacy storage index: " + created.error().message()),
      lines.end());
}

TEST_F(IndexSchemaTest, FolderThatCannotBeMadeFails) {
  std::filesystem::create_directories(folder_.parent_path());
  // A regular file now occupies the folder's path, so no directory can be created beneath it.
  std::ofstream(folder_) << "a file where the folder should be";
  auto created = strg::CreateStorage(folder_ / "sub", "UTC");
  EXPECT_FALSE(created);
}

// Three outcomes are kept apart: an error when the file or the Settings table is missing, success
// without a value when the version row is absent or empty, and success with the version text.
TEST_F(IndexSchemaTest, ReadStorageVersion) {
  auto missing = strg::ReadStorageVersion(folder_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), errc::make_error_code(errc::no_such_file_or_directory));

  ASSERT_TRUE(strg::CreateStorage(folder_, "UTC"));
  EXPECT_EQ(strg::ReadStorageVersion(folder_).value(), std::optional<std::string>("7"));
  Sqlite(index_, "UPDATE Settings SET Value='' WHERE Name='Version';");
  EXPECT_EQ(strg::ReadStorageVersion(folder_).value(), std::nullopt);
  Sqlite(index_, "UPDATE Settings SET Value=7 WHERE Name='Version';");  // stored as text
  EXPECT_EQ(strg::ReadStorageVersion(folder_).value(), std::optional<std::string>("7"));
  Sqlite(index_, "DELETE FROM Settings WHERE Name='Version';");
  EXPECT_EQ(strg::ReadStorageVersion(folder_).value(), std::nullopt);
  Sqlite(index_, "DROP TABLE Settings;");
  auto no_table = strg::ReadStorageVersion(folder_);
  ASSERT_FALSE(no_table);
  EXPECT_EQ(no_table.error(), strg::MakeSqliteError(1));
}

TEST_F(IndexSchemaTest, DeleteStorageIndex) {
  std::filesystem::create_directories(folder_);
  EXPECT_TRUE(strg::DeleteStorageIndex(folder_));  // nothing there
  ASSERT_TRUE(strg::CreateStorage(folder_, "UTC"));
  // SQLite finds a rollback journal by its name beside the database, so one left behind could be
  // taken as belonging to a later index of the same name. Deletion must remove both files.
  std::ofstream(folder_ / "storage7.index-journal") << "journal";
  ASSERT_TRUE(strg::DeleteStorageIndex(folder_));
  EXPECT_FALSE(std::filesystem::exists(index_));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "storage7.index-journal"));
}

}  // namespace
