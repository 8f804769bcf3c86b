#include "core/opd_log.h"

#include <time.h>

#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>

#include "core/log_cleanup.h"

namespace hvxcpp {
namespace {

namespace fs = std::filesystem;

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
  CleanLogOptions options;
  {
    std::lock_guard lock(open_mutex_);
    options.open_file = open_path_;
  }
  return CleanLogFolder(folder_, max_bytes, max_files, options);
}

}  // namespace hvxcpp
