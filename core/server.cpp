#include "core/server.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <boost/json.hpp>
#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include "core/core_common.h"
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
  if (log_sink_) std::erase(sinks, std::static_pointer_cast<spdlog::sinks::sink>(log_sink_));
  sinks.push_back(sink);
  log_sink_ = std::move(sink);

  spdlog::flush_on(spdlog::level::debug);
  spdlog::set_level(spdlog::level::debug);
  spdlog::set_formatter(std::make_unique<spdlog::pattern_formatter>(
      kLogPattern, spdlog::pattern_time_type::local, std::string("\r\n")));
}

boost::system::result<void> Server::ApplyLoggingConfig(const json::value& config) {
  const json::object* root = config.if_object();
  const json::value* section = root ? root->if_contains("logging") : nullptr;
  const json::object* logging = section ? section->if_object() : nullptr;
  if (logging == nullptr) return {};

  std::uint32_t max_bytes = hvxcpp::OpdLog::kDefaultMaxBytes;
  std::uint32_t max_files = hvxcpp::OpdLog::kDefaultMaxFiles;
  for (auto [key, out] : {std::pair{"max_logs_size", &max_bytes},
                          std::pair{"max_file_count", &max_files}}) {
    const json::value* v = logging->if_contains(key);
    if (v == nullptr || !v->is_number()) continue;  // another type is ignored
    auto n = json::try_value_to<std::uint32_t>(*v);
    if (!n) return n.error();  // negative, too large or fractional
    *out = *n;
  }
  if (log_sink_) {
    if (auto ec = log_sink_->Cleanup(max_bytes, max_files)) return ec;
  }
  return {};
}

}  // namespace core
