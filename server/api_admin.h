#pragma once
// Routines behind the administration, log and support-data handlers that other parts (the
// console's local back end, tests) may call too. Any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/result.hpp>

#include "server/server_config_items.h"

namespace core {

// The log lists: each keeps its own cache of log numbers (ascending, duplicates kept) and change
// counter (largest number + 10,000,000,000 x count) for the life of the process, rescanned only
// after a name in the folder changed. Returns the current counter; `numbers` is filled only when
// `ch` differs from it. Neither creates its folder: a folder that is missing or not a folder is
// its system error.
boost::system::result<std::int64_t> EnumCollectorLogs(std::int64_t ch,
                                                      std::vector<std::int64_t>& numbers);
boost::system::result<std::int64_t> EnumServerLogs(std::int64_t ch,
                                                   std::vector<std::int64_t>& numbers);

// Writes the support zip at `zip_path`: the files of the data folder's collector, features,
// storage and server folders under their paths relative to the data folder. Databases enter as
// consistent copies, configuration files with their literal passwords masked, secrets, keys,
// hour files and SQLite side files not at all. On failure no zip stays (generic 5 for a
// failed archive, the walk's error for an unreadable folder).
boost::system::result<void> CollectSupportData(const std::filesystem::path& zip_path);

// The configuration text with every literal password value replaced by "********": the values
// of object keys ending in "password" or "pwd" (any letter case) that are not a "%name%" secret
// reference, the PWD= / Password= items of ODBC connection strings anywhere in a string, and
// every header value of "headers" texts.
// The result is serialised anew (compact). A text that is not JSON gives nullopt.
std::optional<std::string> MaskConfigPasswords(std::string_view text);

}  // namespace core
