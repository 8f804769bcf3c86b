#include "core/ops_log.h"

#include <chrono>
#include <string>
#include <system_error>

#include <spdlog/pattern_formatter.h>

#include "core/log_cleanup.h"

namespace hvxcpp {

namespace fs = std::filesystem;

OpsLog::OpsLog() {
  formatter_ = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local,
                                                           std::string("\r\n"));
}

OpsLog::~OpsLog() = default;

bool OpsLog::Open(const fs::path& folder, std::int64_t start_seconds) {
  std::lock_guard lock(mutex_);
  folder_ = folder;
  path_ = folder / (std::to_string(start_seconds) + ".log");
  return OpenFile(start_seconds);
}

bool OpsLog::OpenFile(std::int64_t seconds) {
  file_.close();
  file_.clear();
  current_ = folder_ / (std::to_string(seconds) + ".log");
  current_seconds_ = seconds;
  file_.open(current_);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(current_, ec);
  file_size_ = ec ? 0 : size;
  since_check_ = 0;
  return file_.is_open();
}

void OpsLog::SetLimits(std::uint32_t max_bytes, std::uint32_t max_files) {
  std::lock_guard lock(mutex_);
  max_bytes_ = max_bytes;
  max_files_ = max_files;
}

fs::path OpsLog::CurrentPath() {
  std::lock_guard lock(mutex_);
  return current_;
}

void OpsLog::CheckLimits(std::int64_t now_seconds) {
  since_check_ = 0;
  const LogGrowth growth = LogGrowthFor(max_bytes_);
  if (file_size_ > 0 && file_size_ + growth.step > growth.budget) {
    // The file alone would pass the limit: its newest lines stay, the next ones go to the file
    // of this second (the same file again within the second it was opened).
    file_.close();
    (void)KeepLogTail(current_, growth.budget / 2);
    (void)OpenFile(std::max(now_seconds, current_seconds_));
  }
  CleanLogOptions options;
  options.keep_newest = true;
  options.open_file = current_;
  // A failed clean-up must not cost the line: the next check tries again.
  (void)CleanLogFolder(folder_, growth.budget, max_files_, options);
}

void OpsLog::sink_it_(const spdlog::details::log_msg& msg) {
  if (!file_.is_open()) return;
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  if (since_check_ + formatted.size() > LogGrowthFor(max_bytes_).step) {
    CheckLimits(std::chrono::duration_cast<std::chrono::seconds>(msg.time.time_since_epoch())
                    .count());
    if (!file_.is_open()) return;
  }
  file_.write(formatted.data(), static_cast<std::streamsize>(formatted.size()));
  file_size_ += formatted.size();
  since_check_ += formatted.size();
  // A failed write would leave the stream failed for good; clearing it lets the next line try.
  if (!file_) file_.clear();
}

void OpsLog::flush_() {
  if (file_.is_open()) file_.flush();
}

}  // namespace hvxcpp
