#include "core/thread_work_deadline.h"

#include <time.h>

namespace core {
namespace {

// The calling thread's last reading of its processor time, and the steady clock just before it.
struct Reading {
  ThreadWorkDeadline::Clock::time_point wall{};
  std::chrono::nanoseconds processor{};
};
thread_local Reading last_reading;

// Reading the processor time costs about 1 µs, several times a filter evaluation per message.
#ifndef BRD_THREAD_WORK_READING_AGE_US
#define BRD_THREAD_WORK_READING_AGE_US 1000
#endif
constexpr std::chrono::microseconds kReadingAge{BRD_THREAD_WORK_READING_AGE_US};

}  // namespace

std::chrono::nanoseconds ThreadProcessorTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

ThreadWorkDeadline::ThreadWorkDeadline(std::chrono::nanoseconds limit, Clock::time_point now)
    : limit_(limit), check_at_(now + limit) {
  Reading& reading = last_reading;
  if (reading.wall == Clock::time_point{} || now - reading.wall > kReadingAge ||
      now < reading.wall) {
    reading.wall = now;
    reading.processor = ThreadProcessorTime();
  }
  // The processor time read at or after reading.wall, plus at most the wall time since.
  start_ = reading.processor + (now - reading.wall);
}

bool ThreadWorkDeadline::PassedSlow(Clock::time_point now) {
  const std::chrono::nanoseconds used = ThreadProcessorTime() - start_;
  if (used > limit_) return true;
  // The rest of the limit takes at least as long again in wall time.
  check_at_ = now + (limit_ - used);
  return false;
}

}  // namespace core
