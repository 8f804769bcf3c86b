#include "core/opd_log.h"

#include <time.h>

#include <chrono>
#include <system_error>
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

bool OpdLog::OpenFile(const std::string& name) {
  const fs::path path = folder_ / name;
  file_.open(path);
  if (!file_.is_open()) return false;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  file_size_ = ec ? 0 : size;
  since_check_ = 0;
  std::lock_guard lock(open_mutex_);
  open_path_ = path;
  return true;
}

void OpdLog::SetLimits(std::uint32_t max_bytes, std::uint32_t max_files) {
  std::lock_guard lock(mutex_);
  max_bytes_ = max_bytes;
  max_files_ = max_files;
}

void OpdLog::CheckLimits() {
  since_check_ = 0;
  const LogGrowth growth = LogGrowthFor(max_bytes_);
  if (file_size_ > 0 && file_size_ + growth.step > growth.budget) {
    // The day file alone would pass the limit; its name is the day's, so it keeps its newest
    // lines and is written on.
    CloseFile();
    (void)KeepLogTail(folder_ / current_name_, growth.budget / 2);
    if (!OpenFile(current_name_)) current_name_.clear();  // the next message tries again
  }
  // A failed clean-up must not cost the message: the next check tries again.
  (void)Cleanup(static_cast<std::uint32_t>(growth.budget), max_files_);
}

void OpdLog::sink_it_(const spdlog::details::log_msg& msg) {
  std::string name = DayFileName(msg.time);
  if (name != current_name_) {
    if (file_.is_open()) CloseFile();
    // A failed clean-up must not cost the message: the next day change tries again.
    (void)Cleanup(max_bytes_, max_files_);
    if (OpenFile(name)) current_name_ = std::move(name);
    // On failure the old name stays, so the next message tries the switch again.
  }
  if (!file_.is_open()) return;

  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  if (since_check_ + formatted.size() > LogGrowthFor(max_bytes_).step) {
    CheckLimits();
    if (!file_.is_open()) return;
  }
  file_.write(formatted.data(), static_cast<std::streamsize>(formatted.size()));
  file_size_ += formatted.size();
  since_check_ += formatted.size();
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
