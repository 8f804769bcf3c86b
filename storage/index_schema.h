#pragma once
// Creation, version and removal of storage7.index. The index is never migrated in place: the
// server deletes an index whose version is missing and creates a new one where none exists.

#include <boost/system/result.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace strg {

// Creates `folder` (with missing parents) and a new storage7.index in it with the tables,
// triggers and default rows, importing a previous-version "storage.index" of the folder. On any
// failure the half-made storage7.index is removed and the error returned (SQLite errors in the
// "SQLite Error" category). Fails with SQLite error 1 when the file already holds an index.
boost::system::result<void> CreateStorage(const std::filesystem::path& folder,
                                          std::string_view tz_name);

// What CreateStorage does, done on a database in memory: the tables and default rows and the
// import of the folder's previous-version "storage.index", read as CreateStorage reads it. It
// creates and writes nothing on disk; its error is the one CreateStorage would return there
// (the folder's own creation aside).
boost::system::result<void> CheckStorageCreation(const std::filesystem::path& folder,
                                                 std::string_view tz_name);

// The Version setting of the folder's index: no value when it is missing, not text or empty;
// generic 2 when there is no index file; SQLite errors when it cannot be read.
boost::system::result<std::optional<std::string>> ReadStorageVersion(
    const std::filesystem::path& folder);

// Removes storage7.index and its "-journal"; a missing file is fine. A file still present after
// its removal is generic 13.
boost::system::result<void> DeleteStorageIndex(const std::filesystem::path& folder);

// The tables and triggers on an empty database, then the default rows. Each table is one
// transaction; the first failure stops and is returned.
boost::system::result<void> CreateIndexStructure(sqlite3* db, std::string_view tz_name);

// The default rows: settings ID (a new random UUID), Version "7", TZ, DefaultParser 1,
// KeepHours 720, KeepGB 100; the standard parser (id 1) and the "Last 15 Minutes" preset.
boost::system::result<void> InsertIndexDefaults(sqlite3* db, std::string_view tz_name);

// A new random UUID (version 4, RFC 4122 variant) in its 36-character lower-case form.
std::string NewIndexUuid();

}  // namespace strg
