#include "core/ops_log.h"

#include <string>

#include <spdlog/pattern_formatter.h>

namespace hvxcpp {

OpsLog::OpsLog() {
  formatter_ = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local,
                                                           std::string("\r\n"));
}

OpsLog::~OpsLog() = default;

bool OpsLog::Open(const std::filesystem::path& folder, std::int64_t start_seconds) {
  std::lock_guard lock(mutex_);
  folder_ = folder;
  path_ = folder / (std::to_string(start_seconds) + ".log");
  file_.close();
  file_.clear();
  file_.open(path_, std::ios::out | std::ios::app | std::ios::binary);
  return file_.is_open();
}

void OpsLog::sink_it_(const spdlog::details::log_msg& msg) {
  if (!file_.is_open()) return;
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  file_.write(formatted.data(), static_cast<std::streamsize>(formatted.size()));
  // A failed write would leave the stream failed for good; clearing it lets the next line try.
  if (!file_) file_.clear();
}

void OpsLog::flush_() {
  if (file_.is_open()) file_.flush();
}

}  // namespace hvxcpp
