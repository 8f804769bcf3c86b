#pragma once
// Wall-clock bounds in tests. A test asserts what the code guarantees, not how fast this machine
// is: the whole suite runs side by side (ctest -j on every core), on CI machines of any size and
// beside other work, where a step an idle machine does in 50 ms can take a second. So:
// - where a time is the behaviour (a deadline that ends a rendering, a stop within its bound),
//   check it against the code's own clock or budget (it reports that it stopped on its
//   deadline), or bound it with BusyBound below, chosen well short of the time the fault would
//   take (a wait for a 30 s time-out, a rendering that never ends);
// - where the fault is a wait that should not happen (a retry that sleeps, a call that blocks
//   instead of failing at once), count the thread's waits (ThreadWaits): a busy machine
//   preempts a thread, it does not make it sleep;
// - where the fault is work without end (a rendering that compounds, a backtracking match),
//   bound the processor time the work took (ThreadCpuTime, ProcessCpuTime): a busy machine
//   makes the work wait, not take more processor time;
// - how fast something is belongs in the benches (bench/, docs/performance.md), not in a test.

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/sanitizers.h"

namespace brd_test {

// How many times longer than on an idle machine a step may take on a machine busy with the
// whole suite and as many busy processes again as it has cores, in this build (a sanitizer
// build is slower still).
inline constexpr int kBusyMachineFactor = 10 * kTimingSlowdown;

// The bound for a step that an idle machine does well within `idle`: `idle` times
// kBusyMachineFactor. Choose `idle` so that the bound stays short of the time the fault guarded
// against would take.
template <class Rep, class Period>
constexpr std::chrono::milliseconds BusyBound(std::chrono::duration<Rep, Period> idle) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(idle) * kBusyMachineFactor;
}

// The processor time the calling thread has used so far.
inline std::chrono::nanoseconds ThreadCpuTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Runs `work` as on a machine loaded far beyond its cores: on a thread of the lowest priority
// (SCHED_IDLE) that shares one processor with a busy thread, so that it runs a few thousandths
// of the time it waits. Returns the wall time `work` took, which is hundreds of times its
// processor time. `work` should take milliseconds of processor time, not seconds.
template <class Work>
std::chrono::steady_clock::duration HeldOffTheProcessor(Work&& work) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ::sched_getaffinity(0, sizeof allowed, &allowed);
  int core = 0;
  while (core < CPU_SETSIZE - 1 && !CPU_ISSET(core, &allowed)) ++core;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  std::atomic<bool> done{false};
  std::thread busy([&] {
    ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
    while (!done.load(std::memory_order_relaxed)) {
    }
  });
  std::chrono::steady_clock::duration took{};
  std::thread held([&] {
    ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
    const sched_param lowest{};
    ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &lowest);
    const auto start = std::chrono::steady_clock::now();
    work();
    took = std::chrono::steady_clock::now() - start;
  });
  held.join();
  done = true;
  busy.join();
  return took;
}

// How many times the calling thread has so far given up the processor of its own accord: a
// sleep, a wait for a lock, a read that blocks. Being preempted on a busy machine is counted
// apart (involuntary switches), so a call that never waits adds nothing here however loaded
// the machine is.
inline long ThreadWaits() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// How long the calling thread has been ready to run but waited for a processor, as the
// kernel's scheduler counts it (/proc/thread-self/schedstat); zero when the kernel does not
// keep the count. A busy machine makes a thread wait here: that time is the machine's, not the
// thread's own doing.
inline std::chrono::nanoseconds ThreadRunQueueWait() {
  std::ifstream in("/proc/thread-self/schedstat");
  unsigned long long on_cpu = 0, waiting = 0;
  if (!(in >> on_cpu >> waiting)) return {};
  return std::chrono::nanoseconds(static_cast<long long>(waiting));
}

// The same for the main thread of the process `pid` (another program the test waits on);
// zero when it cannot be read.
inline std::chrono::nanoseconds ProcessRunQueueWait(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long on_cpu = 0, waiting = 0;
  if (!(in >> on_cpu >> waiting)) return {};
  return std::chrono::nanoseconds(static_cast<long long>(waiting));
}

// How long the thread `tid` of this process has been on a processor or ready to run and waiting
// for one (/proc/self/task/TID/schedstat); nullopt when the kernel does not keep the count. A
// thread that never sleeps through a stretch of work is runnable for all of it, however busy the
// machine: less than a bound means the work had that much time and was not cut short by it.
inline std::optional<std::chrono::nanoseconds> TaskRunnableTime(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  unsigned long long on_cpu = 0, waiting = 0;
  if (!(in >> on_cpu >> waiting)) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<long long>(on_cpu + waiting));
}

// The processor time (user and system) the process `pid` has used so far, all its threads
// together; zero when it cannot be read.
inline std::chrono::milliseconds ProcessCpuTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The name, in parentheses, may hold spaces: the fields are counted after its end.
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return {};
  std::istringstream fields(line.substr(name_end + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // Fields 3 to 13, then utime (14) and stime (15).
  for (int i = 3; i <= 13 && fields >> field; ++i) {
  }
  fields >> utime >> stime;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return {};
  return std::chrono::milliseconds((utime + stime) * 1000 / ticks);
}

}  // namespace brd_test
