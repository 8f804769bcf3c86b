#pragma once
// core::ThreadWorkDeadline: a safety net counted in the processor time of the thread doing the
// work, not in wall time, so that a busy machine (which makes a thread wait for a processor,
// not work more) never changes where it is passed: the same work on the same input passes it
// idle and loaded alike.
//
// Cheap on the hot path: a check compares the steady clock the caller just read with the wall
// time before which the limit cannot have been passed (a thread uses at most one second of
// processor time a second of wall time), and reads the thread's processor time (a system call)
// only past that. The processor time at the start is not read for every deadline either: the
// thread keeps its last reading, refreshed when it is older than a millisecond, and a
// deadline starts from that reading plus the wall time since (which the thread's processor
// time cannot have outgrown). A deadline is thus passed at most a millisecond of processor time
// late, never early.

#include <chrono>

namespace core {

// The processor time the calling thread has used so far.
std::chrono::nanoseconds ThreadProcessorTime();

class ThreadWorkDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts at `now` (the steady clock) on the calling thread, `limit` of its processor time.
  ThreadWorkDeadline(std::chrono::nanoseconds limit, Clock::time_point now);

  // Whether the thread that made it has used more than the limit since the start; `now` is the
  // steady clock as the caller just read it. Only on the thread that made it.
  bool Passed(Clock::time_point now) {
    if (now <= check_at_) return false;
    return PassedSlow(now);
  }

  std::chrono::nanoseconds Limit() const { return limit_; }

 private:
  bool PassedSlow(Clock::time_point now);

  std::chrono::nanoseconds limit_;
  std::chrono::nanoseconds start_;  // the thread's processor time at the start (at most)
  Clock::time_point check_at_;      // before this wall time the limit cannot have been passed
};

}  // namespace core
