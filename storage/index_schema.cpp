/*
 * Builds a new version-7 storage index and manages its file. CreateStorage works on disk and
 * CheckStorageCreation in memory; both go through FillNewIndex, which creates the tables, writes
 * the default settings and rows and then imports a previous-version index if the folder has one.
 * Triggers do the change tracking: a row change raises the table's counter in Changes, and in
 * tables with stamps an update also raises the row's own Changes value. ReadStorageVersion and
 * DeleteStorageIndex deal with an index already on disk. No state is kept between calls.
 */
#include "storage/index_schema.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <array>
#include <boost/json.hpp>
#include <cstdint>
#include <random>
#include <system_error>

#include "options/preset.h"
#include "options/preset_json.h"
#include "storage/index_v7.h"
#include "storage/legacy_import.h"
#include "storage/sqlite_handles.h"

namespace strg {
namespace {

namespace fs = std::filesystem;
namespace errc = boost::system::errc;
namespace json = boost::json;
using boost::system::error_code;
using boost::system::result;

// Keeps the number and moves it to Boost's system category, the error type the results here carry.
error_code SystemError(const std::error_code& ec) {
  return error_code(ec.value(), boost::system::system_category());
}

// One table's script: its CREATE TABLE, its row in Changes, the counter triggers T1 to T3 and,
// where rows carry a change stamp, the stamp trigger T4 — all in one transaction.
std::string TableScript(std::string_view create, std::string_view type, std::string_view prefix,
                        std::string_view counter_body, std::string_view stamp_body) {
  // `create` has no final semicolon, as the format adds it, and may hold several statements. The
  // texts go into the SQL as they are, so `type` and `prefix` must be plain identifiers.
  std::string s =
      fmt::format("BEGIN;{};INSERT OR IGNORE INTO Changes(Type) VALUES('{}');", create, type);
  constexpr std::array<std::string_view, 3> kEvents = {"INSERT", "UPDATE", "DELETE"};
  for (std::size_t i = 0; i < kEvents.size(); ++i) {
    // For table FD the prefix FDT gives FDT1 on INSERT, FDT2 on UPDATE and FDT3 on DELETE. They
    // fire once per row, so deleting five rows raises the counter by five.
    s += fmt::format("CREATE TRIGGER IF NOT EXISTS {}{} AFTER {} ON {} FOR EACH ROW BEGIN {} END;",
                     prefix, i + 1, kEvents[i], type, counter_body);
  }
  if (!stamp_body.empty()) {
    // The stamp body updates the very table the trigger is on. This relies on SQLite's default of
    // recursive triggers being off; with them on, the trigger would fire itself again. The counter
    // trigger does see this second UPDATE, so one edit can raise the counter twice: compare
    // counters for a difference, don't count edits with them.
    s += fmt::format(
        "CREATE TRIGGER IF NOT EXISTS {}4 AFTER UPDATE ON {} FOR EACH ROW BEGIN {} END;", prefix,
        type, stamp_body);
  }
  s += "COMMIT;";
  return s;
}

// The UPDATE matches nothing if Changes has no row for `type`, so TableScript inserts that row
// before it creates the triggers.
std::string CounterBody(std::string_view type) {
  return fmt::format("UPDATE Changes SET Counter = Counter + 1 WHERE Type = '{}';", type);
}

// The stamp lookup by NEW.Name also works for a rename, because an AFTER trigger runs when the row
// already has its new name.
std::string BlobScript(std::string_view t) {
  return TableScript(
      fmt::format("CREATE TABLE IF NOT EXISTS {}( Name TEXT PRIMARY KEY, Description TEXT, Count "
                  "INTEGER, Content BLOB, ContentZip BLOB, Changes INTEGER NOT NULL)",
                  t),
      t, std::string(t) + "T", CounterBody(t),
      fmt::format("UPDATE {} SET Changes = Changes + 1 WHERE Name = NEW.Name;", t));
}

// An empty `stamp_body` would give a table with a counter but no stamp trigger.
std::string NamedItemScript(std::string_view t, std::string_view stamp_body) {
  return TableScript(
      fmt::format("CREATE TABLE IF NOT EXISTS {}(Name TEXT PRIMARY KEY,Value TEXT,Changes "
                  "INTEGER NOT NULL)",
                  t),
      t, std::string(t) + "T", CounterBody(t), stamp_body);
}

// The Settings script must stay first: it creates Changes, into which the later scripts insert.
// Its tables are created without IF NOT EXISTS, so the scripts suit only a new, empty database.
std::vector<std::string> StructureScripts() {
  return {
      TableScript("CREATE TABLE Changes(Type TEXT PRIMARY KEY,Counter INTEGER DEFAULT 0);"
                  "CREATE TABLE Settings(Name TEXT PRIMARY KEY,Value TEXT)",
                  "Settings", "SetT", CounterBody("Settings"), ""),
      TableScript("CREATE TABLE IF NOT EXISTS Groups ( Id INTEGER PRIMARY KEY, Name TEXT NOT NULL "
                  "UNIQUE, Description TEXT, Originators TEXT, Changes INTEGER NOT NULL)",
                  "Groups", "GroupsT", "UPDATE Changes SET Counter=Counter+1 WHERE Type='Groups';",
                  "UPDATE Groups SET Changes=Changes+1 WHERE Id=NEW.Id;"),
      TableScript("CREATE TABLE IF NOT EXISTS Parsers ( Id INTEGER PRIMARY KEY, Name TEXT NOT "
                  "NULL UNIQUE, Parser TEXT NOT NULL, Changes INTEGER NOT NULL)",
                  "Parsers", "ParsersT", CounterBody("Parsers"),
                  "UPDATE Parsers SET Changes = Changes + 1 WHERE Id = NEW.Id;"),
      // The stamp trigger finds the row by its Id text, which never changes, not by Indx.
      TableScript("CREATE TABLE IF NOT EXISTS Originators(Indx INTEGER PRIMARY KEY "
                  "AUTOINCREMENT, Id TEXT NOT NULL UNIQUE, Name TEXT NOT NULL, Parser INTEGER NOT "
                  "NULL, Description TEXT, Enabled INTEGER DEFAULT 1, Changes INTEGER NOT NULL)",
                  "Originators", "OrigT", CounterBody("Originators"),
                  "UPDATE Originators SET Changes = Changes + 1 WHERE Id = NEW.Id;"),
      NamedItemScript("ViewLayouts",
                      "UPDATE ViewLayouts SET Changes=Changes+1 WHERE Name=NEW.Name;"),
      NamedItemScript("ViewPresets",
                      "UPDATE ViewPresets SET Changes=Changes+1 WHERE Name=NEW.Name;"),
      BlobScript("FD"),
      BlobScript("FC"),
      BlobScript("FL"),
      NamedItemScript("ReportTemplates",
                      "UPDATE ReportTemplates SET Changes=Changes+1 WHERE Name = NEW.Name;"),
  };
}

// Prepares `sql`, binds `text` to ?1 and steps once.
result<void> RunWithText(sqlite3* db, std::string_view sql, std::string_view text) {
  auto stmt = SqlPrepare(db, sql);
  if (!stmt) return stmt.error();
  if (int rc = BindText(*stmt, 1, text); rc != SQLITE_OK) return MakeSqliteError(rc);
  if (auto step = SqlStep(*stmt); !step) return step.error();
  return {};
}

// The name must match the Name column that InsertIndexDefaults writes for parser 1.
std::string DefaultParserJson() {
  json::object o;
  o.emplace("name", "Standard IETF/BSD format");
  o.emplace("sections", json::array{json::object{{"type", "header-rfc"}}});
  o.emplace("description", "Standard format as described in RFC3164 and RFC5424.");
  o.emplace("message_example",
            "<165>1 2003-10-11T22:14:15.003Z mymachine.example.com evntslog - ID47 "
            "[exampleSDID@32473 iut=\"3\" eventSource=\"Application\" eventID=\"1011\"] "
            "An application event log entry...");
  return json::serialize(o);
}

// The name must match the ViewPresets row in InsertIndexDefaults. Serializing a real view::Preset
// ties the stored text to the preset's own JSON conversion.
std::string DefaultPresetJson() {
  view::Preset p;
  p.name = "Last 15 Minutes";
  p.description = "Displays messages received in the last 15 minutes.";
  p.range.type = 3;
  p.range.last_num = 15;
  p.range.last_type = 1;
  p.max_rows = 10000;
  p.ascending = true;
  p.autoscroll = true;
  p.auto_refresh = 5;
  return json::serialize(json::value_from(p));
}

// The error is dropped because the caller reports the failure that led here.
void RemoveIndexFile(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The new index's tables and default rows, then the import of the folder's previous-version
// index when there is one.
result<void> FillNewIndex(sqlite3* db, const fs::path& folder, std::string_view tz_name) {
  // The import writes into the new tables, so they must exist first.
  if (auto created = CreateIndexStructure(db, tz_name); !created) return created.error();
  const fs::path legacy = folder / "storage.index";
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and goes to the
  // import instead of being passed over in silence.
  if (!fs::exists(fs::symlink_status(legacy, ec))) return {};
  if (auto imported = ImportLegacyIndex(db, legacy, tz_name); !imported) {
    spdlog::error("[Main] Failed to import legacy storage index: {}", imported.error().message());
    return imported.error();
  }
  return {};
}

}  // namespace

// Returns a random UUID as 36 lower-case characters. The generator's whole state of 624 words is
// seeded from the random device, not just one 32-bit value.
std::string NewIndexUuid() {
  std::random_device device;
  std::array<std::uint32_t, std::mt19937::state_size> seed_data;
  for (auto& v : seed_data) v = device();
  std::seed_seq seed(seed_data.begin(), seed_data.end());
  std::mt19937 gen(seed);

  std::array<std::uint8_t, 16> b;
  for (std::size_t w = 0; w < 4; ++w) {
    // The highest byte goes first: 0x12345678 becomes 12 34 56 78.
    const std::uint32_t word = gen();
    for (std::size_t i = 0; i < 4; ++i)
      b[w * 4 + i] = static_cast<std::uint8_t>(word >> (24 - 8 * i));
  }
  // The masks replace only the marker bits: 0xAB becomes 0x4B here, and 0xE7 becomes 0xA7 in byte
  // 8.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02x}", b[i]);
  }
  return text;
}

// Each script commits on its own, so an error leaves the earlier tables in place and the caller
// has to discard the database. The defaults come last and are counted by the triggers: the one
// parser row brings the Parsers counter from 0 to 1.
result<void> CreateIndexStructure(sqlite3* db, std::string_view tz_name) {
  spdlog::debug("[Main] Creating storage index structure...");
  for (const std::string& script : StructureScripts()) {
    if (int rc = SqlExec(db, script); rc != SQLITE_OK) return MakeSqliteError(rc);
  }
  if (auto defaults = InsertIndexDefaults(db, tz_name); !defaults) return defaults.error();
  spdlog::debug("[Main] Storage index file was successfully created.");
  return {};
}

// Stops at the first failure. The rows are plain INSERTs, so a second run on the same database
// fails on parser 1.
result<void> InsertIndexDefaults(sqlite3* db, std::string_view tz_name) {
  if (auto r = WriteSetting(db, "ID", NewIndexUuid()); !r) return r;
  if (auto r = WriteSetting(db, "Version", kIndexVersion); !r) return r;
  if (auto r = WriteSetting(db, "TZ", tz_name); !r) return r;
  // Refers to the parser inserted with Id 1 below; change both together.
  if (auto r = WriteSettingInt(db, "DefaultParser", 1); !r) return r;
  if (auto r = WriteSettingInt(db, "KeepHours", 720); !r) return r;
  if (auto r = WriteSettingInt(db, "KeepGB", 100); !r) return r;
  // The JSON texts are bound, never spliced into the statement.
  if (auto r = RunWithText(db,
                           "INSERT INTO Parsers(Id,Name,Parser,Changes) "
                           "VALUES(1,'Standard IETF/BSD format',?1,1);",
                           DefaultParserJson());
      !r) {
    return r;
  }
  return RunWithText(db,
                     "INSERT INTO ViewPresets(Name,Value,Changes) VALUES('Last 15 Minutes',?1,1);",
                     DefaultPresetJson());
}

result<void> CreateStorage(const fs::path& folder, std::string_view tz_name) {
  spdlog::info("[Main] Creating syslog storage in: {}", folder.string());
  std::error_code ec;
  fs::create_directories(folder, ec);  // a failure shows in the status check below
  const fs::file_status status = fs::status(folder, ec);
  if (ec) return SystemError(ec);
  // A path that exists but is not a directory also ends in code 2.
  if (!fs::is_directory(status)) return errc::make_error_code(errc::no_such_file_or_directory);

  const fs::path index_path = folder / kIndexFileName;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(index_path.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite usually hands out a handle even when the open fails, and it must be closed too, so it
  // is owned before `rc` is checked.
  SqlitePtr db(raw);
  if (rc != SQLITE_OK) return MakeSqliteError(rc);

  if (auto filled = FillNewIndex(db.get(), folder, tz_name); !filled) {
    // Closes the connection first, so that SQLite no longer has the file open when it is removed.
    db.reset();
    RemoveIndexFile(index_path);
    return filled.error();
  }
  return {};
}

// A rehearsal of CreateStorage: the same tables, defaults and import go into a database that
// vanishes with its connection. It shows whether a legacy index can be imported, not whether the
// folder can be written.
result<void> CheckStorageCreation(const fs::path& folder, std::string_view tz_name) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
  SqlitePtr db(raw);
  if (rc != SQLITE_OK) return MakeSqliteError(rc);
  return FillNewIndex(db.get(), folder, tz_name);
}

// Has three outcomes: an error, an empty optional when the index opens but has no version or a
// blank one, or the version text. The read-only open creates no file.
result<std::optional<std::string>> ReadStorageVersion(const fs::path& folder) {
  const fs::path index_path = folder / kIndexFileName;
  std::error_code ec;
  if (!fs::exists(fs::status(index_path, ec)) || ec) {
    return errc::make_error_code(errc::no_such_file_or_directory);
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(index_path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  SqlitePtr db(raw);  // closed on every path
  if (rc != SQLITE_OK) return MakeSqliteError(rc);
  // SQLite reads the file lazily, so a file that is no database usually fails here and not at the
  // open.
  auto version = ReadSetting(db.get(), "Version");
  if (!version) return version.error();
  if (version->empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*version));
}

// Succeeds when the files are already gone, since removing a missing file is not an error.
result<void> DeleteStorageIndex(const fs::path& folder) {
  const fs::path index_path = folder / kIndexFileName;
  fs::path journal = index_path;
  // += appends to the file name, where /= would start a new path component. SQLite keeps its
  // rollback journal under this name, and one left behind could be taken for that of a later
  // index.
  journal += "-journal";
  for (const fs::path& path : {index_path, journal}) {
    std::error_code ec;
    fs::remove(path, ec);
    // Returning here keeps the journal when the index could not be removed, as SQLite may need it
    // to recover that index.
    if (ec) return SystemError(ec);
    const bool still_there = fs::exists(fs::symlink_status(path, ec));
    if (still_there) return errc::make_error_code(errc::permission_denied);
  }
  return {};
}

}  // namespace strg
