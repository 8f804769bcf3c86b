#pragma once
// Pruning of a services' log folder, shared by the server's daily log and the collector's
// per-start log.

#include <cstdint>
#include <filesystem>
#include <optional>

#include <boost/json/fwd.hpp>
#include <boost/system/result.hpp>

#include "core/refused_key.h"

namespace hvxcpp {

struct CleanLogOptions {
  bool keep_newest = false;          // never delete the entry with the greatest name
  std::filesystem::path open_file;   // never delete this file (a sink writes to it)
};

// Walks the regular files of the folder from the greatest name down, keeping a running total of
// sizes and a running count (each including the file itself), and deletes a file once the total
// passes max_bytes or the count passes max_files; once passed, every older file goes too.
// Sub-folders and other entries are neither counted nor deleted. Failed deletes are ignored.
// A folder that cannot be opened is nothing to do; an error while listing it is returned.
boost::system::error_code CleanLogFolder(const std::filesystem::path& folder,
                                         std::uintmax_t max_bytes, std::uintmax_t max_files,
                                         const CleanLogOptions& options = {});

// The limits of a log folder also hold while its sink writes: the sink checks the folder every
// `step` bytes it writes (a tenth of the size limit, at least 1 KiB, at most 1 MiB) and prunes
// it down to `budget` (the size limit less one step), so the folder stays within the limit until
// the next check. A current file that would pass the budget before the next check is closed and
// cut to its newest `budget / 2` bytes, and the sink goes on in a new file (or that one again).
struct LogGrowth {
  std::uintmax_t step = 0;
  std::uintmax_t budget = 0;
};
LogGrowth LogGrowthFor(std::uintmax_t max_bytes);

// Rewrites a closed log file with only its last `keep` bytes, from the first line start within
// them (empty when keep is 0 or no line starts there). The file is replaced whole: a reader sees
// the old or the new content.
boost::system::error_code KeepLogTail(const std::filesystem::path& file, std::uintmax_t keep);

}  // namespace hvxcpp

namespace core {

struct LoggingLimits {
  std::uint32_t max_logs_size = 50000000;
  std::uint32_t max_file_count = 0;
};

// Reads the `/logging` section of a service configuration. Nothing when the section is missing
// or not an object. `max_logs_size` and `max_file_count` are taken when they are JSON numbers
// (another type keeps `defaults`); a number that is not an exact unsigned 32-bit value is an
// error, which fails the configuration apply; `refused` (when given) then names the key
// ("/logging/max_file_count").
boost::system::result<std::optional<LoggingLimits>> ReadLoggingLimits(
    const boost::json::value& config, const LoggingLimits& defaults,
    RefusedKey* refused = nullptr);

}  // namespace core
