#include "collector/collector.h"

#include <string>

#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include "core/core_common.h"
#include "core/log_cleanup.h"
#include "core/ops_log.h"
#include "core/log.h"

namespace core {

Collector::Collector() = default;
Collector::~Collector() = default;

bool Collector::OpenLog(std::int64_t start_seconds) {
  auto sink = std::make_shared<hvxcpp::OpsLog>();
  auto& sinks = spdlog::default_logger()->sinks();
  if (log_sink_) std::erase(sinks, std::static_pointer_cast<spdlog::sinks::sink>(log_sink_));
  log_sink_.reset();
  if (sink->Open(GetCollectorLogsDir(true), start_seconds)) {
    sinks.push_back(sink);
    log_sink_ = std::move(sink);
  }
  spdlog::set_level(spdlog::level::debug);
  spdlog::flush_on(spdlog::level::debug);
  spdlog::set_formatter(std::make_unique<spdlog::pattern_formatter>(
      kLogPattern, spdlog::pattern_time_type::local, std::string("\r\n")));
  return log_sink_ != nullptr;
}

boost::system::result<void> Collector::ApplyLoggingConfig(const boost::json::value& config) {
  auto limits = ReadLoggingLimits(config, {50000000, 100});
  if (!limits) return limits.error();
  if (*limits && log_sink_) {
    hvxcpp::CleanLogOptions options;
    options.keep_newest = true;
    options.open_file = log_sink_->FilePath();
    if (auto ec = hvxcpp::CleanLogFolder(log_sink_->Folder(), (*limits)->max_logs_size,
                                         (*limits)->max_file_count, options))
      return ec;
  }
  return {};
}

}  // namespace core
