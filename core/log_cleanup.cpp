/*
 * Keeps log files within size and count limits and reads those limits from a configuration.
 * CleanLogFolder deletes whole files, oldest name first to go, while KeepLogTail shortens a single
 * file that must already be closed. LogGrowthFor derives from the size limit how often a writing
 * sink checks and how far it prunes. The functions share no state; files and arguments are all
 * they work on.
 */
#include "core/log_cleanup.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <boost/json.hpp>

#include "core/files.h"
#include "core/json_read.h"

namespace hvxcpp {

namespace fs = std::filesystem;

boost::system::error_code CleanLogFolder(const fs::path& folder, std::uintmax_t max_bytes,
                                         std::uintmax_t max_files,
                                         const CleanLogOptions& options) {
  const auto to_boost = [](const std::error_code& ec) {
    return boost::system::error_code(ec.value(), boost::system::system_category());
  };
  struct Entry {
    fs::path path;
    std::uintmax_t size;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return to_boost(ec);
    const fs::file_status status = it->symlink_status(ec);
    if (ec || !fs::is_regular_file(status)) continue;
    const std::uintmax_t size = it->file_size(ec);
    if (ec == std::errc::no_such_file_or_directory) continue;  // deleted meanwhile
    if (ec) return to_boost(ec);
    entries.push_back({it->path(), size});
  }
  // A failed increment turns the iterator into the end iterator, so a listing error ends the loop
  // and is only seen here, before anything has been deleted.
  if (ec) return to_boost(ec);

  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  std::uintmax_t total = 0;
  std::uintmax_t count = 0;
  // With max_bytes 100 and sizes 60, 30 and 20 from the newest down, the totals are 60, 90 and
  // 110, so only the third file goes. Files that are spared or fail to delete stay in both totals.
  // A max_files of 0 puts even the newest file past the limit.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    total += entry->size;
    ++count;
    if (total <= max_bytes && count <= max_files) continue;
    if (options.keep_newest && entry == entries.rbegin()) continue;
    // Deleting a file a sink writes to would only unlink it here: every later line would be lost.
    if (!options.open_file.empty() && entry->path == options.open_file) continue;
    std::error_code ignored;
    fs::remove(entry->path, ignored);
  }
  return {};
}

LogGrowth LogGrowthFor(std::uintmax_t max_bytes) {
  constexpr std::uintmax_t kMinStep = 1024;
  constexpr std::uintmax_t kMaxStep = 1024 * 1024;
  LogGrowth growth;
  // A limit of 50000000 gives a tenth of 5000000, clamped to 1048576, and a budget of 48951424. A
  // limit of 1000 gives a step of 1024, and the budget becomes 0 instead of wrapping below zero.
  growth.step = std::clamp<std::uintmax_t>(max_bytes / 10, kMinStep, kMaxStep);
  growth.budget = max_bytes > growth.step ? max_bytes - growth.step : 0;
  return growth;
}

boost::system::error_code KeepLogTail(const fs::path& file, std::uintmax_t keep) {
  std::error_code size_ec;
  const std::uintmax_t size = fs::file_size(file, size_ec);
  if (size_ec) return {size_ec.value(), boost::system::system_category()};
  std::string tail;
  if (keep > 0 && size > 0) {
    // For size 1000 and keep 300 the read starts at byte 700. A file no longer than keep is read
    // from 0 and loses no line.
    const std::uintmax_t from = size > keep ? size - keep : 0;
    auto read = core::ReadFileData(file, from, size - from);
    if (!read) return read.error();
    tail = std::move(*read);
    if (from > 0) {
      // A line cut in two would be read as a line of its own: start after the first line end.
      const std::size_t end = tail.find('\n');
      tail.erase(0, end == std::string::npos ? tail.size() : end + 1);
    }
  }
  if (auto written = core::WriteFileData(file, tail, core::WriteMode::Overwrite); !written)
    return written.error();
  return {};
}

}  // namespace hvxcpp

namespace core {

boost::system::result<std::optional<LoggingLimits>> ReadLoggingLimits(
    const boost::json::value& config, const LoggingLimits& defaults, RefusedKey* refused) {
  const boost::json::object* root = config.if_object();
  const boost::json::value* section = root ? root->if_contains("logging") : nullptr;
  const boost::json::object* logging = section ? section->if_object() : nullptr;
  AskKey("logging", KeyKind::kObject);
  if (section != nullptr && logging == nullptr) NoteWrongKey("logging", KeyKind::kObject, *section);
  if (logging == nullptr) return std::optional<LoggingLimits>();
  ReadPlace place("logging");
  // Working on a copy lets a missing key keep its default, and an error on the second key discards
  // the first one's value.
  LoggingLimits limits = defaults;
  for (auto [key, field] : {std::pair{"max_logs_size", &limits.max_logs_size},
                            std::pair{"max_file_count", &limits.max_file_count}}) {
    if (auto ec = json_read::ReadNumberExact(*logging, key, *field, refused)) {
      if (refused != nullptr) refused->Prefix("/logging");
      return ec;
    }
  }
  return std::optional<LoggingLimits>(limits);
}

}  // namespace core
