#pragma once
// Hands memory back to the system after a burst of sessions. Thousands of sessions (a TLS
// session with its handshake takes about 100 KiB) leave the allocator's heaps large and mostly
// free when they end; without a trim the process keeps that memory for good.
// For the network sessions of the syslog listeners and the web server: they call SessionOpened()
// when made and SessionClosed() when destroyed; the trim runs in the closing call, never per
// message. One count per process.

#include <chrono>
#include <cstddef>

namespace core {

// When to trim, apart from the trimming itself, so that it can be checked by itself.
// A trim is due when the number of live sessions falls to zero after a burst of at least
// `kBurst` sessions, or falls by `kStep` below its peak since the last trim; the second kind at
// most once per `kMinGap`. Not thread-safe: the caller locks.
class TrimPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kBurst = 32;
  static constexpr std::size_t kStep = 256;
  static constexpr Clock::duration kMinGap = std::chrono::seconds(1);

  void Opened();
  // Whether the allocator should be trimmed now; when it says so it starts counting afresh.
  bool Closed(Clock::time_point now);
  std::size_t Live() const { return live_; }

 private:
  std::size_t live_ = 0;
  std::size_t peak_ = 0;  // since the last trim
  Clock::time_point last_trim_{};
};

void SessionOpened();
void SessionClosed();
// Live sessions of the process, and the trims made so far. Any thread.
std::size_t LiveSessions();
std::size_t Trims();

}  // namespace core
