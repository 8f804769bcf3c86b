#pragma once
// For storage .cpp files only: the one way a previous-version storage.index is opened.

#include <filesystem>

#include <boost/system/result.hpp>

#include "storage/sqlite_handles.h"

namespace strg {

// Opens the old file read-only, with an untrusted schema and defensive mode; the SQLite code
// of a failed open ("SQLite Error" category).
boost::system::result<SqlitePtr> OpenLegacyIndexFile(const std::filesystem::path& file);

}  // namespace strg
