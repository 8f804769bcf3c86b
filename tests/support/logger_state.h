#pragma once
// Puts the process logger's sinks and level back when a test that attached log files ends, so
// the next test in the same process does not write into a removed folder.

#include <vector>

#include <spdlog/spdlog.h>

#include "core/log.h"

namespace brd_test {

class ScopedLoggerState {
 public:
  ScopedLoggerState()
      : sinks_(core::LogSinks()), level_(spdlog::default_logger()->level()) {}
  ~ScopedLoggerState() {
    core::SetLogSinks(sinks_);
    spdlog::set_level(level_);
  }
  ScopedLoggerState(const ScopedLoggerState&) = delete;
  ScopedLoggerState& operator=(const ScopedLoggerState&) = delete;

 private:
  std::vector<spdlog::sink_ptr> sinks_;
  spdlog::level::level_enum level_;
};

}  // namespace brd_test
