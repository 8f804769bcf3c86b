#include "core/log.h"

#include <spdlog/spdlog.h>

namespace core {

void LogInfo(std::string_view text) { spdlog::info("{}", text); }

void LogWarning(std::string_view format, std::uint64_t value) {
  spdlog::warn(fmt::runtime(format), value);
}

}  // namespace core
