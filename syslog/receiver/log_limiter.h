#pragma once
// The receiver's limiter of the lines clients cause (core/log_limiter.h), tagged "[Receiver]".

#include "core/log_limiter.h"

namespace syslog {

class LogLimiter : public core::LogLimiter {
 public:
  LogLimiter() : LogLimiter(Limits{}) {}
  explicit LogLimiter(const Limits& limits) : core::LogLimiter(limits, "[Receiver]") {}
};

using core::CutForLog;

}  // namespace syslog
