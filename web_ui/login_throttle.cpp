#include "web_ui/login_throttle.h"

#include <algorithm>
#include <functional>

namespace ui {

namespace {

// Beyond this many addresses the quiet ones are dropped at the next failure, so a scan from many
// addresses cannot grow the table without bound.
constexpr std::size_t kTidyAbove = 4096;

}  // namespace

std::size_t LoginThrottle::Hash::operator()(const boost::asio::ip::address& a) const {
  return std::hash<std::string>()(a.to_string());
}

bool LoginThrottle::Locked(const boost::asio::ip::address& peer, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(peer);
  return it != entries_.end() && now < it->second.locked_until;
}

LoginThrottle::Clock::duration LoginThrottle::Failed(const boost::asio::ip::address& peer,
                                                     Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (entries_.size() > kTidyAbove) Forget(now);
  Entry& e = entries_[peer];
  if (e.failures > 0 && now - e.last_failure > kForget) e.failures = 0;
  ++e.failures;
  e.last_failure = now;
  if (e.failures < kFreeFailures) return Clock::duration::zero();
  const unsigned doublings = std::min(e.failures - kFreeFailures, 16u);
  const Clock::duration lockout =
      std::min<Clock::duration>(std::chrono::seconds(1) * (1u << doublings), kMaxLockout);
  e.locked_until = now + lockout;
  return lockout;
}

void LoginThrottle::Succeeded(const boost::asio::ip::address& peer) {
  std::lock_guard lock(mutex_);
  entries_.erase(peer);
}

void LoginThrottle::Forget(Clock::time_point now) {
  std::erase_if(entries_, [&](const auto& item) {
    return now - item.second.last_failure > kForget && now >= item.second.locked_until;
  });
  // Still too many: a flood of fresh addresses. Dropping all of them only restores free attempts.
  if (entries_.size() > kTidyAbove * 4) entries_.clear();
}

}  // namespace ui
