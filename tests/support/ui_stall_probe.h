#pragma once
// The UI thread's pulse: a timer that ticks every 20 ms on the UI thread and keeps the longest
// time between two ticks. The toolkit runs timers only between events, so a long gap is a
// stretch in which the window neither repainted nor answered input. For window tests and
// benches under a running event loop; simulated input goes through Unmeasured.

#include <algorithm>
#include <chrono>

#include <wx/timer.h>

namespace brd_test {

class UiStallProbe {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kPeriodMs = 20;

  UiStallProbe() {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
  }
  ~UiStallProbe() { timer_.Stop(); }

  // Starts the pulse afresh: the longest gap is measured from now.
  void Start() {
    started_ = last_ = Clock::now();
    longest_ = {};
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
  }
  // The longest time between two ticks, in milliseconds.
  long long LongestMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest_).count();
  }
  Clock::duration Longest() const { return longest_; }
  // When the longest gap ended, in milliseconds from Start: which step of a test held the window.
  long long LongestEndMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest_end_ - started_).count();
  }

 private:
  void Tick() {
    const Clock::time_point now = Clock::now();
    if (now - last_ > longest_) {
      longest_ = now - last_;
      longest_end_ = now;
    }
    last_ = now;
  }

  wxTimer timer_;
  Clock::time_point last_ = Clock::now();
  Clock::duration longest_{};
  Clock::time_point started_ = last_;
  Clock::time_point longest_end_ = last_;
};

}  // namespace brd_test
