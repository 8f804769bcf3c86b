#include "core/log.h"

#include <spdlog/spdlog.h>

namespace core {

// A format that does not fit its argument is reported by the logger's error handler; it never
// reaches the caller.

void LogInfo(std::string_view text) { spdlog::info("{}", text); }

void LogWarningLine(std::string_view text) { spdlog::warn("{}", text); }

void LogWarning(std::string_view format, std::uint64_t value) {
  spdlog::warn(fmt::runtime(format), value);
}

void LogWarning(std::string_view format, std::string_view text) {
  spdlog::warn(fmt::runtime(format), text);
}

void LogErrorLine(std::string_view text) { spdlog::error("{}", text); }

void LogError1(std::string_view format, std::string_view text) {
  spdlog::error(fmt::runtime(format), text);
}

void LogError(std::string_view format, std::int64_t first, std::int64_t second) {
  spdlog::error(fmt::runtime(format), first, second);
}

void LogError2(std::string_view format, std::string_view first, std::string_view second) {
  spdlog::error(fmt::runtime(format), first, second);
}

}  // namespace core
