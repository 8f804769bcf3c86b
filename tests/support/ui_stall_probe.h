#pragma once
// The UI thread's pulse: a timer that ticks every 20 ms on the UI thread and keeps the longest
// time between two ticks. The toolkit runs timers only between events, so a long gap is a
// stretch in which the window neither repainted nor answered input. For window tests and
// benches under a running event loop; simulated input goes through Unmeasured.
//
// A gap counts what the UI thread itself did: the time it ran or was blocked (on a socket, a
// lock, a child process), less the time it was ready to run but waited for a processor
// (ThreadRunQueueWait), and less the time the virtual X server, which the UI thread waits on
// for its drawing, was kept from running the same way (its process id comes from xvfb_run.sh
// as BRD_XVFB_PID). A thread that blocks on a server or works through a long fill shows the
// whole stretch (the X server is idle meanwhile); a machine busy with other work only delays
// the thread and the X server, which is not the window's doing and is not counted. The
// wall-clock gap is kept too, for messages.

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <wx/timer.h>

#include "tests/support/time_bounds.h"

namespace brd_test {

class UiStallProbe {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kPeriodMs = 20;

  UiStallProbe() {
    if (const char* pid = std::getenv("BRD_XVFB_PID"); pid != nullptr && *pid != '\0')
      x_server_ = static_cast<pid_t>(std::atol(pid));
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
  }
  ~UiStallProbe() { timer_.Stop(); }

  // Starts the pulse afresh: the longest gap is measured from now. Call it on the UI thread.
  void Start() {
    started_ = last_ = Clock::now();
    last_queued_ = Queued();
    longest_ = longest_wall_ = {};
    longest_end_ = started_;
    timer_.Start(kPeriodMs);
  }
  // Stops the pulse; the time since the last tick counts as a gap too.
  void Stop() {
    Tick();
    timer_.Stop();
  }
  // Runs `input`, a simulated user's input, without counting its own time: the simulator waits
  // for the X server on this thread, which is the test's doing, not the window's. The stretch
  // up to the call and the one after it count as usual.
  template <class Input>
  void Unmeasured(Input&& input) {
    Tick();
    input();
    last_ = Clock::now();
    last_queued_ = Queued();
  }
  // The longest time between two ticks that the UI thread spent running or blocked, without
  // its waits for a processor.
  Clock::duration Longest() const { return longest_; }
  long long LongestMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest_).count();
  }
  // The longest time between two ticks by the wall clock, waits for a processor included.
  long long LongestWallMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest_wall_).count();
  }
  // When the longest gap (Longest) ended, in milliseconds from Start: which step of a test held
  // the window.
  long long LongestEndMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest_end_ - started_).count();
  }

 private:
  // The UI thread's and the X server's waits for a processor so far.
  std::chrono::nanoseconds Queued() const {
    return ThreadRunQueueWait() +
           (x_server_ > 0 ? ProcessRunQueueWait(x_server_) : std::chrono::nanoseconds{});
  }
  void Tick() {
    const Clock::time_point now = Clock::now();
    const std::chrono::nanoseconds queued = Queued();
    const Clock::duration wall = now - last_;
    const Clock::duration own =
        std::max<Clock::duration>(wall - std::chrono::duration_cast<Clock::duration>(
                                             queued - last_queued_),
                                  Clock::duration{});
    if (own > longest_) {
      longest_ = own;
      longest_end_ = now;
    }
    longest_wall_ = std::max(longest_wall_, wall);
    last_ = now;
    last_queued_ = queued;
  }

  wxTimer timer_;
  pid_t x_server_ = 0;
  Clock::time_point last_ = Clock::now();
  std::chrono::nanoseconds last_queued_{};
  Clock::duration longest_{};
  Clock::duration longest_wall_{};
  Clock::time_point started_ = last_;
  Clock::time_point longest_end_ = last_;
};

}  // namespace brd_test
