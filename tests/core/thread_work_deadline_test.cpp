// A safety net counted in the processor time of the working thread: waiting (asleep, or for a
// processor on a busy machine) never passes it, working does, however the two are mixed.

#include "core/thread_work_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/time_bounds.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void Burn(std::chrono::nanoseconds cpu) {
  const auto t0 = brd_test::ThreadCpuTime();
  volatile unsigned sink = 0;
  while (brd_test::ThreadCpuTime() - t0 <= cpu) sink = sink + 1;
}

TEST(ThreadWorkDeadline, OnlyTheThreadsWorkPassesIt) {
  constexpr auto kLimit = 50ms;
  struct Case {
    const char* name;
    Clock::duration idle_before;      // the thread asleep before the deadline starts
    Clock::duration wait;             // asleep after it started
    std::chrono::nanoseconds work;    // then working
    bool passed;
  };
  const Case cases[] = {
      {"nothing done", {}, {}, {}, false},
      {"asleep 4 times the limit", {}, 4 * kLimit, {}, false},
      {"asleep, then half the limit's work", {}, 3 * kLimit, kLimit / 2, false},
      {"the limit's work and more", {}, {}, kLimit + 10ms, true},
      {"asleep, then the limit's work and more", {}, 2 * kLimit, kLimit + 10ms, true},
      // The thread's last reading of its processor time is old: the start is read afresh.
      {"started after a long sleep, asleep", 3 * kLimit, 2 * kLimit, {}, false},
      {"started after a long sleep, working", 3 * kLimit, {}, kLimit + 10ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::this_thread::sleep_for(c.idle_before);
    const Clock::time_point start = Clock::now();
    core::ThreadWorkDeadline deadline(kLimit, start);
    EXPECT_FALSE(deadline.Passed(Clock::now()));
    std::this_thread::sleep_until(start + c.wait);
    Burn(c.work);
    const Clock::time_point now = Clock::now();
    EXPECT_EQ(deadline.Passed(now), c.passed);
    // Asked again later, the answer holds while the thread does nothing more.
    EXPECT_EQ(deadline.Passed(now + kLimit), c.passed);
  }
}

// Many deadlines started one after another on a working thread share one reading of its
// processor time: each still counts the work done since it started.
TEST(ThreadWorkDeadline, DeadlinesStartedInARowCountTheirOwnWork) {
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const Clock::time_point start = Clock::now();
    core::ThreadWorkDeadline deadline(20ms, start);
    Burn(10ms);
    std::this_thread::sleep_until(start + 30ms);  // the wall time past the limit
    EXPECT_FALSE(deadline.Passed(Clock::now()));
    Burn(15ms);
    EXPECT_TRUE(deadline.Passed(Clock::now()));
  }
}

}  // namespace
