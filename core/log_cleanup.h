#pragma once
// Pruning of a services' log folder, shared by the server's daily log and the collector's
// per-start log.

#include <cstdint>
#include <filesystem>
#include <optional>

#include <boost/json/fwd.hpp>
#include <boost/system/result.hpp>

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

}  // namespace hvxcpp

namespace core {

struct LoggingLimits {
  std::uint32_t max_logs_size = 50000000;
  std::uint32_t max_file_count = 0;
};

// Reads the `/logging` section of a service configuration. Nothing when the section is missing
// or not an object. `max_logs_size` and `max_file_count` are taken when they are JSON numbers
// (another type keeps `defaults`); a number that is not an exact unsigned 32-bit value is an
// error, which fails the configuration apply.
boost::system::result<std::optional<LoggingLimits>> ReadLoggingLimits(
    const boost::json::value& config, const LoggingLimits& defaults);

}  // namespace core
