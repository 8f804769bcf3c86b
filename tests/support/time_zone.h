#pragma once
// The process's local time zone set for one test: TZ in the environment and the C library's zone
// (tzset), both restored by the destructor. Only where no other thread converts local times.

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace brd_test {

class ScopedTimeZone {
 public:
  // `zone`: a TZ value, e.g. "Europe/Berlin" or "IST-5:30".
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace brd_test
