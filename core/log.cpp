#include "core/log.h"

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

namespace core {

namespace {

class SinkSwitch final : public spdlog::sinks::dist_sink_mt {
 public:
  std::vector<spdlog::sink_ptr> Copy() {
    std::lock_guard lock(mutex_);
    return sinks();
  }
};

SinkSwitch& Switch() {
  static SinkSwitch& sink = []() -> SinkSwitch& {
    auto made = std::make_shared<SinkSwitch>();
    spdlog::default_logger()->sinks().push_back(made);
    return *made;
  }();
  return sink;
}

// Attached while the process is still single-threaded.
[[maybe_unused]] SinkSwitch& kSwitchAttached = Switch();

}  // namespace

void AddLogSink(spdlog::sink_ptr sink) { Switch().add_sink(std::move(sink)); }

void RemoveLogSink(const spdlog::sink_ptr& sink) { Switch().remove_sink(sink); }

std::vector<spdlog::sink_ptr> LogSinks() { return Switch().Copy(); }

void SetLogSinks(std::vector<spdlog::sink_ptr> sinks) { Switch().set_sinks(std::move(sinks)); }

void SetConsoleLogLevel(spdlog::level::level_enum level) {
  // The logger's own list is fixed once threads run (see above): the console sink it was made
  // with and the switch. A sink's level is atomic.
  for (const spdlog::sink_ptr& sink : spdlog::default_logger()->sinks())
    if (sink.get() != &Switch()) sink->set_level(level);
}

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
