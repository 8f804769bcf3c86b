/*
 * Keeps one process-wide session count under a mutex and calls glibc's malloc_trim when the policy
 * reports a large enough fall.
 */
#include "core/session_memory.h"

#include <malloc.h>

#include <algorithm>
#include <mutex>

namespace core {
namespace {

std::mutex g_mutex;
TrimPolicy g_policy;
std::size_t g_trims = 0;

}  // namespace

void TrimPolicy::Opened() {
  ++live_;
  peak_ = std::max(peak_, live_);
}

bool TrimPolicy::Closed(Clock::time_point now) {
  // An unmatched close leaves the count at zero, where the unsigned value would otherwise wrap.
  if (live_ > 0) --live_;
  const bool emptied = live_ == 0 && peak_ >= kBurst;
  const bool stepped = peak_ - live_ >= kStep && now - last_trim_ >= kMinGap;
  if (!emptied && !stepped) return false;
  // The next step is measured from here: a peak of 1000 trims at 744, then at 488.
  peak_ = live_;
  last_trim_ = now;
  return true;
}

void SessionOpened() {
  std::lock_guard lock(g_mutex);
  g_policy.Opened();
}

void SessionClosed() {
  bool trim = false;
  {
    std::lock_guard lock(g_mutex);
    trim = g_policy.Closed(TrimPolicy::Clock::now());
    g_trims += trim;
  }
  // Outside the lock: a trim of large heaps takes milliseconds and other sessions end meanwhile.
  if (trim) ::malloc_trim(0);
}

std::size_t LiveSessions() {
  std::lock_guard lock(g_mutex);
  return g_policy.Live();
}

std::size_t Trims() {
  std::lock_guard lock(g_mutex);
  return g_trims;
}

}  // namespace core
