/*
 * Checks how a storage index is opened, used and closed, mainly through the facade strg::Index,
 * with direct SQL on the index file to damage it beforehand or to read back what was stored. One
 * shared check describes the closed state, which must look the same after Close as after a failed
 * Open. The failure test walks a table of broken indexes and bad arguments, each tried while a
 * good index is still open. Two tests go below the facade, to the implementation's record of its
 * last failure and to the defaults of its base class.
 */
#include <date/tz.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "core/files.h"
#include "storage/index.h"
#include "storage/index_errors.h"
#include "storage/index_schema.h"
#include "storage/index_v7.h"
#include "storage/sqlite_stmt.h"
#include "tests/storage/storage_test_util.h"
#include "tests/support/log_capture.h"

namespace {

namespace errc = boost::system::errc;
namespace fs = std::filesystem;
using boost::system::error_code;
using brd_test::Sqlite;

// error_code equality compares the category as well as the number, so a SQLite error that happened
// to have the same number would not match a code made here.
error_code Generic(errc::errc_t e) { return errc::make_error_code(e); }

// The pointer belongs to the date library's time zone database, so asking for the same name again
// gives the same pointer and zones can be compared by address.
const date::time_zone* Berlin() { return date::locate_zone("Europe/Berlin"); }

bool HasLine(const brd_test::LogCapture& log, const std::string& line) {
  const auto lines = log.Lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class IndexOpenTest : public brd_test::StorageTest {
 protected:
  // Reads and writes must fail with an error, while the plain getters fall back to an empty path
  // and a null zone. An ASSERT here returns from this helper only; the calling test goes on.
  void ExpectClosed() {
    EXPECT_FALSE(index_facade_.IsOpen());
    auto changes = index_facade_.GetChanges("Settings");
    ASSERT_FALSE(changes);
    EXPECT_EQ(changes.error(), Generic(errc::invalid_argument));
    EXPECT_TRUE(index_facade_.GetStoragePath().empty());
    EXPECT_EQ(index_facade_.GetTimeZone(), nullptr);
    auto write = index_facade_.SetSetting("A", "B");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error(), Generic(errc::invalid_argument));
  }

  strg::Index index_facade_;
};

TEST_F(IndexOpenTest, OpensACreatedIndex) {
  ASSERT_TRUE(strg::CreateStorage(folder_, "Europe/Berlin"));
  ASSERT_TRUE(index_facade_.Open(folder_, Berlin()));
  EXPECT_TRUE(index_facade_.IsOpen());
  EXPECT_TRUE(index_facade_.IsWritable());
  EXPECT_FALSE(index_facade_.IsLegacy());
  EXPECT_EQ(index_facade_.GetStoragePath(), folder_);
  EXPECT_EQ(index_facade_.GetTimeZone(), Berlin());

  // A new index already counts one change for its standard parser. A type with no counter row
  // gives -1 as a success, not as an error.
  EXPECT_EQ(index_facade_.GetChanges("Parsers").value(), 1);
  EXPECT_EQ(index_facade_.GetChanges("NoSuchType").value(), -1);
  EXPECT_EQ(index_facade_.GetSetting("KeepHours").value(), "720");
  EXPECT_EQ(index_facade_.GetSettingInt("KeepGB").value(), 100);
  EXPECT_EQ(index_facade_.GetSetting("Missing").value(), "");
  EXPECT_EQ(index_facade_.GetSettingInt("Missing").value(), 0);

  ASSERT_TRUE(index_facade_.SetSetting("Note", "text"));
  ASSERT_TRUE(index_facade_.SetSettingInt("KeepHours", 48));
  // Creation leaves this counter at 6, and the two writes above, one new row and one changed row,
  // take it to 8.
  EXPECT_EQ(index_facade_.GetChanges("Settings").value(), 8);
  EXPECT_EQ(Sqlite(index_,
                   "SELECT Value, typeof(Value) FROM Settings WHERE Name IN "
                   "('Note','KeepHours') ORDER BY Name;"),
            "48|text\ntext|text\n");

  index_facade_.Close();
  ExpectClosed();
}

// An implementation that provides only the required operations: the record operations it
// lacks report not_supported instead of failing to build or crashing.
class MinimalImpl final : public strg::IndexImpl {
 public:
  boost::system::result<void> Open(const fs::path&, const date::time_zone*) override { return {}; }
  void Close() override {}
  bool IsWritable() override { return false; }
  bool IsOpen() override { return true; }
  bool IsLegacy() override { return true; }
  const date::time_zone* GetTimeZone() override { return nullptr; }
  fs::path GetStoragePath() override { return {}; }
  boost::system::result<void> SetSetting(std::string_view, std::string_view) override { return {}; }
  boost::system::result<std::string> GetSetting(std::string_view) override { return {}; }
  boost::system::result<void> SetSettingInt(std::string_view, std::int64_t) override { return {}; }
  boost::system::result<std::int64_t> GetSettingInt(std::string_view) override { return 0; }
  boost::system::result<std::int64_t> GetChanges(std::string_view) override { return 0; }
};

// The calls land on the base class's own versions, as MinimalImpl overrides none of them.
TEST(IndexImplDefaults, RecordOperationsOfLaterKindsReportNotSupported) {
  MinimalImpl impl;
  EXPECT_EQ(impl.DeleteGroup(1).error(), Generic(errc::not_supported));
  EXPECT_EQ(impl.LoadParser(-1, 1).error(), Generic(errc::not_supported));
  std::string content;
  EXPECT_EQ(impl.LoadNamedBlob("FD", -1, "x", content).error(), Generic(errc::not_supported));
}

// One row of the failure table. The flags choose the arguments of the failing Open, while setup
// prepares the files; a null setup means that the path alone must cause the failure.
struct FailCase {
  const char* name;
  std::function<void(const fs::path& folder, const fs::path& index)> setup;
  bool relative = false;
  bool blank = false;
  bool no_tz = false;
  error_code error;
  std::string log_line;  // "{index}" stands for the index file's path
};

// Starts from a valid index, so the statement in sql is the only thing that departs from it. Empty
// sql leaves the index valid, which the missing time zone case needs.
void CreateWith(const fs::path& folder, const fs::path& index, const std::string& sql) {
  ASSERT_TRUE(strg::CreateStorage(folder, "UTC"));
  if (!sql.empty()) Sqlite(index, sql);
}

TEST_F(IndexOpenTest, FailuresLeaveTheFacadeClosed) {
  const std::string schema_failed =
      "E [Main] Storage index schema check failed (expected version 7)";
  const FailCase cases[] = {
      {"blank path", nullptr, false, true, false, Generic(errc::invalid_argument),
       "E [Main] Storage path is blank."},
      {"relative path", nullptr, true, false, false, Generic(errc::invalid_argument),
       "E [Main] Storage path is relative (not absolute)."},
      {"missing file", [](auto& f, auto&) { fs::create_directories(f); }, false, false, false,
       Generic(errc::no_such_file_or_directory), "E [Main] No storage index in {index}"},
      {"version with a space",
       [](auto& f, auto& i) {
         // The version is compared as text: '7 ' and, in the next case, '07' would both read as
         // the number 7, yet are refused.
         CreateWith(f, i, "UPDATE Settings SET Value='7 ' WHERE Name='Version';");
       },
       false, false, false, Generic(errc::invalid_argument), schema_failed},
      {"version 07",
       [](auto& f, auto& i) {
         CreateWith(f, i, "UPDATE Settings SET Value='07' WHERE Name='Version';");
       },
       false, false, false, Generic(errc::invalid_argument), schema_failed},
      {"version 6",
       [](auto& f, auto& i) {
         CreateWith(f, i, "UPDATE Settings SET Value='6' WHERE Name='Version';");
       },
       false, false, false, Generic(errc::invalid_argument), schema_failed},
      {"version missing",
       [](auto& f, auto& i) { CreateWith(f, i, "DELETE FROM Settings WHERE Name='Version';"); },
       false, false, false, strg::IndexErr::VersionMissing,
       "E [Main] Storage index version is missing"},
      {"version null",
       [](auto& f, auto& i) {
         // NULL, an empty text and a deleted row are reported alike, as a missing version; a
         // present but different value is a failed schema check instead.
         CreateWith(f, i, "UPDATE Settings SET Value=NULL WHERE Name='Version';");
       },
       false, false, false, strg::IndexErr::VersionMissing,
       "E [Main] Storage index version is missing"},
      {"version empty",
       [](auto& f, auto& i) {
         CreateWith(f, i, "UPDATE Settings SET Value='' WHERE Name='Version';");
       },
       false, false, false, strg::IndexErr::VersionMissing,
       "E [Main] Storage index version is missing"},
      {"column Enabled missing",
       [](auto& f, auto& i) {
         fs::create_directories(f);
         // Built by hand with the right version but without the column Enabled, so the version
         // cannot be what fails; the error comes from SQLite, code 1, SQLITE_ERROR.
         Sqlite(i,
                "CREATE TABLE Changes(Type TEXT PRIMARY KEY,Counter INTEGER DEFAULT 0);"
                "CREATE TABLE Settings(Name TEXT PRIMARY KEY,Value TEXT);"
                "CREATE TABLE Originators(Indx INTEGER PRIMARY KEY, Id TEXT);"
                "INSERT INTO Settings VALUES('Version','7');");
       },
       false, false, false, strg::MakeSqliteError(1), schema_failed},
      {"table Changes missing", [](auto& f, auto& i) { CreateWith(f, i, "DROP TABLE Changes;"); },
       false, false, false, Generic(errc::invalid_argument), schema_failed},
      {"not a database",
       [](auto& f, auto& i) {
         fs::create_directories(f);
         // The temporary stream is flushed and closed at the end of this statement, before Open
         // runs. SQLite looks at the header only when it first reads the file, so the schema check
         // fails, with code 26, SQLITE_NOTADB, and not the opening step.
         std::ofstream(i) << std::string(4096, 'x');
       },
       false, false, false, strg::MakeSqliteError(26), schema_failed},
      {"index is a folder", [](auto&, auto& i) { fs::create_directories(i); }, false, false, false,
       strg::MakeSqliteError(14), "E [Main] Failed to open storage: unable to open database file"},
      {"no time zone", [](auto& f, auto& i) { CreateWith(f, i, ""); }, false, false, true,
       Generic(errc::invalid_argument), "E [Main] Timezone is not set."},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::ClearTestRoot();
    if (c.setup) c.setup(folder_, index_);
    // A good index is open before each failing Open: the failure must close it.
    const fs::path good = brd_test::DataDir() / "good";
    ASSERT_TRUE(strg::CreateStorage(good, "UTC"));
    ASSERT_TRUE(index_facade_.Open(good, Berlin()));

    // Capturing starts after the good index was opened, so the lines seen come from the failing
    // Open.
    brd_test::LogCapture log;
    const fs::path folder = c.blank ? fs::path() : c.relative ? fs::path("rel/dir") : folder_;
    auto opened = index_facade_.Open(folder, c.no_tz ? nullptr : Berlin());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error) << opened.error().message();
    std::string line = c.log_line;
    if (auto at = line.find("{index}"); at != std::string::npos) {
      line.replace(at, 7, index_.string());
    }
    EXPECT_TRUE(HasLine(log, line)) << line;
    ExpectClosed();
  }
}

// Uses the implementation without the facade. The folder exists but holds no index, and the
// failure must stay readable after Open has returned, with its code, message and time.
TEST_F(IndexOpenTest, ImplementationRecordsItsLastFailure) {
  fs::create_directories(folder_);
  strg::IndexV7Impl impl;
  const auto before = std::time(nullptr);
  auto opened = impl.Open(folder_, Berlin());
  ASSERT_FALSE(opened);
  const auto failure = impl.LastOpenFailure();
  EXPECT_EQ(failure.error, Generic(errc::no_such_file_or_directory));
  EXPECT_EQ(failure.message, "No storage index in " + index_.string());
  EXPECT_GE(failure.time, before);
  EXPECT_LE(failure.time, std::time(nullptr));
  EXPECT_FALSE(impl.IsOpen());
}

TEST_F(IndexOpenTest, ReadOnlyIndexOpensAndRefusesWrites) {
  // A folder every user may search, so a reduced file-system identity reaches the index.
  std::string dir = (fs::temp_directory_path() / "brd-ro-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const fs::path folder = fs::path(dir) / "storage";
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{dir};
  // mkdtemp creates the folder for its owner alone; without search permission for others, the
  // reduced identity could not reach the index.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  ASSERT_TRUE(strg::CreateStorage(folder, "UTC"));
  const fs::path index = folder / "storage7.index";
  fs::permissions(index, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Kept to show at the end, byte for byte, that neither opening nor the refused writes changed
  // the file.
  const std::string bytes = core::ReadFileData(index).value();

  // Root writes any file: open under another file-system identity, as an unprivileged
  // service account would.
  const bool root = ::geteuid() == 0;
  // setfsuid changes the identity used in the calling thread's file access checks; the effective
  // user id stays 0, so it can be set back right after Open. That happens before the ASSERT, so a
  // failure cannot leave later tests under the other identity.
  if (root) ::setfsuid(65534);
  auto opened = index_facade_.Open(folder, Berlin());
  if (root) ::setfsuid(0);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(index_facade_.IsOpen());
  EXPECT_FALSE(index_facade_.IsWritable());
  EXPECT_EQ(index_facade_.GetSetting("Version").value(), "7");
  EXPECT_EQ(index_facade_.GetChanges("Settings").value(), 6);

  const error_code read_only = Generic(errc::read_only_file_system);
  EXPECT_EQ(index_facade_.SetSetting("Version", "8").error(), read_only);
  EXPECT_EQ(index_facade_.SetSettingInt("KeepGB", 1).error(), read_only);
  // No group 1 exists, which a writable index accepts as nothing to do; here the refusal comes
  // first.
  EXPECT_EQ(index_facade_.DeleteGroup(1).error(), read_only);
  EXPECT_EQ(index_facade_.DeleteNamedItem("ViewPresets", "Last 15 Minutes").error(), read_only);
  index_facade_.Close();
  EXPECT_EQ(core::ReadFileData(index).value(), bytes);
}

TEST_F(IndexOpenTest, OriginatorIndexesFollowTheCounter) {
  ASSERT_TRUE(strg::CreateStorage(folder_, "UTC"));
  Sqlite(index_,
         "INSERT INTO Originators(Id,Name,Parser,Enabled,Changes) VALUES"
         "('10.0.0.1','a',1,1,1),('10.0.0.2','b',1,0,1),('10.0.0.3','c',1,2,1);");
  ASSERT_TRUE(index_facade_.Open(folder_, Berlin()));
  strg::OriginatorIndexMap map;
  auto counter = index_facade_.LoadOriginatorIndexes(-1, map);
  ASSERT_TRUE(counter);
  EXPECT_EQ(*counter, 3);
  // Each inserted row moved the counter by one, to 3. Enabled 0 maps to -1 and the others to their
  // index, so even Enabled 2 gives its index, 3.
  EXPECT_EQ(map, (strg::OriginatorIndexMap{{"10.0.0.1", 1}, {"10.0.0.2", -1}, {"10.0.0.3", 3}}));

  strg::OriginatorIndexMap untouched{{"sentinel", 42}};
  EXPECT_EQ(index_facade_.LoadOriginatorIndexes(*counter, untouched).value(), 3);
  EXPECT_EQ(untouched, (strg::OriginatorIndexMap{{"sentinel", 42}}));
}

TEST(NextTicks, StrictlyIncreasingNearTheClock) {
  // Ticks are tenths of a microsecond since the system clock's epoch, hence the factor 10. The
  // upper bound below, 60 times 10,000,000 ticks, is one minute.
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count() *
                   10;
  std::int64_t last = strg::NextTicks();
  EXPECT_GE(last, now);
  EXPECT_LT(last, now + 10'000'000 * 60LL);
  // Calls this close together can fall on one clock reading, so a bare clock value could repeat;
  // each result must still exceed the last.
  for (int i = 0; i < 10000; ++i) {
    const std::int64_t next = strg::NextTicks();
    ASSERT_GT(next, last);
    last = next;
  }
}

}  // namespace
