/*
 * Connects the daily log sink to spdlog's process logger and applies the size and count limits of
 * the configuration to it. Both methods share log_sink_: SetupLogging fills it, and
 * ApplyLoggingConfig cleans up through it.
 */
#include "core/server.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <boost/json.hpp>
#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include "core/core_common.h"
#include "core/log.h"
#include "core/log_cleanup.h"
#include "core/opd_log.h"

namespace core {

namespace json = boost::json;

Server::Server() = default;
Server::~Server() = default;

void Server::SetupLogging() {
  auto sink = std::make_shared<hvxcpp::OpdLog>(GetServerLogsDir(true),
                                               hvxcpp::OpdLog::kDefaultMaxBytes,
                                               hvxcpp::OpdLog::kDefaultMaxFiles);
  auto& sinks = spdlog::default_logger()->sinks();
  // Drops the sink of an earlier call, otherwise each line would be written twice. spdlog does not
  // lock this vector, so no other thread may log meanwhile.
  if (log_sink_) std::erase(sinks, std::static_pointer_cast<spdlog::sinks::sink>(log_sink_));
  sinks.push_back(sink);
  log_sink_ = std::move(sink);

  spdlog::flush_on(spdlog::level::debug);
  spdlog::set_level(spdlog::level::debug);
  // Comes after push_back because set_formatter reaches only sinks already attached.
  spdlog::set_formatter(std::make_unique<spdlog::pattern_formatter>(
      kLogPattern, spdlog::pattern_time_type::local, std::string("\r\n")));
}

boost::system::result<void> Server::ApplyLoggingConfig(const json::value& config) {
  auto limits = ReadLoggingLimits(
      config, {hvxcpp::OpdLog::kDefaultMaxBytes, hvxcpp::OpdLog::kDefaultMaxFiles});
  if (!limits) return limits.error();
  // Without limits or before SetupLogging, the configuration succeeds with no clean-up.
  if (*limits && log_sink_) {
    if (auto ec = log_sink_->Cleanup((*limits)->max_logs_size, (*limits)->max_file_count))
      return ec;
  }
  return {};
}

}  // namespace core
