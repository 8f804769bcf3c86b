#include "core/opd_log.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>

namespace hvxcpp {
namespace {

namespace fs = std::filesystem;

boost::system::error_code ToBoost(const std::error_code& ec) {
  return {ec.value(), boost::system::system_category()};
}

std::string DayFileName(spdlog::log_clock::time_point time) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  ::localtime_r(&secs, &local);
  return fmt::format("{:04}-{:02}-{:02}.log", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday);
}

}  // namespace

OpdLog::OpdLog(fs::path folder, std::uint32_t max_bytes, std::uint32_t max_files)
    : folder_(std::move(folder)), max_bytes_(max_bytes), max_files_(max_files) {
  // The library's default pattern, but every line ends in CR LF like the configured one.
  formatter_ = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local,
                                                           std::string("\r\n"));
}

OpdLog::~OpdLog() = default;

void OpdLog::CloseFile() {
  file_.close();
  file_.clear();
  std::lock_guard lock(open_mutex_);
  open_path_.clear();
}

void OpdLog::sink_it_(const spdlog::details::log_msg& msg) {
  std::string name = DayFileName(msg.time);
  if (name != current_name_) {
    if (file_.is_open()) CloseFile();
    // A failed clean-up must not cost the message: the next day change tries again.
    (void)Cleanup(max_bytes_, max_files_);
    const fs::path path = folder_ / name;
    file_.open(path, std::ios::out | std::ios::app | std::ios::binary);
    if (file_.is_open()) {
      current_name_ = std::move(name);
      std::lock_guard lock(open_mutex_);
      open_path_ = path;
    }
    // On failure the old name stays, so the next message tries the switch again.
  }
  if (!file_.is_open()) return;

  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  file_.write(formatted.data(), static_cast<std::streamsize>(formatted.size()));
  if (!file_) {
    // A failed write (a full disk) would leave the stream failed for good: close it so the
    // next message reopens the file, after a clean-up that may have made room.
    CloseFile();
    current_name_.clear();
  }
}

void OpdLog::flush_() {
  if (file_.is_open()) file_.flush();
}

boost::system::error_code OpdLog::Cleanup(std::uint32_t max_bytes, std::uint32_t max_files) {
  struct Entry {
    fs::path path;
    std::uintmax_t size;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  if (ec) return {};  // no folder, nothing to clean
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return ToBoost(ec);
    const fs::file_status status = it->symlink_status(ec);
    if (ec || !fs::is_regular_file(status)) continue;
    const std::uintmax_t size = it->file_size(ec);
    if (ec == std::errc::no_such_file_or_directory) continue;  // deleted meanwhile
    if (ec) return ToBoost(ec);
    entries.push_back({it->path(), size});
  }
  if (ec) return ToBoost(ec);

  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });

  fs::path open_path;
  {
    std::lock_guard lock(open_mutex_);
    open_path = open_path_;
  }
  std::uintmax_t total = 0;
  std::uintmax_t count = 0;
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    total += entry->size;
    ++count;
    if (total <= max_bytes && count <= max_files) continue;
    // Deleting the open file would only unlink it here and every later line would be lost.
    if (entry->path == open_path) continue;
    std::error_code ignored;
    fs::remove(entry->path, ignored);
  }
  return {};
}

}  // namespace hvxcpp
