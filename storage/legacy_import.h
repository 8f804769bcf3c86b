#pragma once
// Import of a previous-version storage.index into a new storage7.index.

#include <boost/system/result.hpp>
#include <filesystem>
#include <string_view>

struct sqlite3;

namespace strg {

// Copies the content of the previous-version index at `legacy_index` into the new index open
// on `db`. Not available yet: fails with errc::not_supported, so creation in a folder that
// holds a previous-version index fails and leaves no half-made index behind.
boost::system::result<void> ImportLegacyIndex(sqlite3* db,
                                              const std::filesystem::path& legacy_index,
                                              std::string_view tz_name);

}  // namespace strg
