#include "web_ui/login_throttle.h"

#include <algorithm>
#include <utility>

namespace ui {

namespace {

// Beyond this many keys the quiet ones are dropped at the next failure, so a scan from many
// addresses, or of many names, cannot grow a table without bound.
constexpr std::size_t kTidyAbove = 4096;

}  // namespace

bool LoginThrottle::IsLocked(const Table& table, const std::string& key, Clock::time_point now) {
  auto it = table.find(key);
  return it != table.end() && now < it->second.locked_until;
}

LoginThrottle::Clock::duration LoginThrottle::Count(Table& table, const std::string& key,
                                                    unsigned free_failures,
                                                    Clock::time_point now) {
  if (table.size() > kTidyAbove) {
    std::erase_if(table, [&](const auto& item) {
      return now - item.second.last_failure > kForget && now >= item.second.locked_until;
    });
    // Still too many: a flood of fresh keys. Dropping the unlocked ones only restores free
    // attempts; the locked ones stay locked.
    if (table.size() > kTidyAbove * 4)
      std::erase_if(table, [&](const auto& item) { return now >= item.second.locked_until; });
  }
  Entry& e = table[key];
  if (e.failures > 0 && now - e.last_failure > kForget) e.failures = 0;
  ++e.failures;
  e.last_failure = now;
  if (e.failures < free_failures) return Clock::duration::zero();
  const unsigned doublings = std::min(e.failures - free_failures, 16u);
  const Clock::duration lockout =
      std::min<Clock::duration>(std::chrono::seconds(1) * (1u << doublings), kMaxLockout);
  e.locked_until = now + lockout;
  return lockout;
}

bool LoginThrottle::Locked(const boost::asio::ip::address& peer, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return IsLocked(addresses_, peer.to_string(), now);
}

bool LoginThrottle::AccountLocked(std::string_view account, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return IsLocked(accounts_, std::string(account), now);
}

bool LoginThrottle::Known(const boost::asio::ip::address& peer) {
  std::lock_guard lock(mutex_);
  return known_.count(peer.to_string()) != 0;
}

LoginThrottle::Clock::duration LoginThrottle::Failed(const boost::asio::ip::address& peer,
                                                     Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return Count(addresses_, peer.to_string(), kFreeFailures, now);
}

LoginThrottle::Clock::duration LoginThrottle::AccountFailed(std::string_view account,
                                                            Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return Count(accounts_, std::string(account), kFreeAccountFailures, now);
}

void LoginThrottle::Succeeded(const boost::asio::ip::address& peer, Clock::time_point /*now*/) {
  std::lock_guard lock(mutex_);
  const std::string key = peer.to_string();
  addresses_.erase(key);
  if (known_.size() >= kMaxKnown && !known_.count(key)) {
    // Only a correct password adds an address, so this runs rarely: the oldest goes.
    known_.erase(std::min_element(known_.begin(), known_.end(), [](const auto& a, const auto& b) {
      return a.second < b.second;
    }));
  }
  known_[key] = ++known_counter_;
}

std::vector<std::string> LoginThrottle::KnownAddresses() {
  std::vector<std::pair<std::uint64_t, std::string>> ordered;
  {
    std::lock_guard lock(mutex_);
    ordered.reserve(known_.size());
    for (const auto& [address, number] : known_) ordered.emplace_back(number, address);
  }
  std::sort(ordered.begin(), ordered.end());
  std::vector<std::string> addresses;
  addresses.reserve(ordered.size());
  for (auto& [number, address] : ordered) addresses.push_back(std::move(address));
  return addresses;
}

void LoginThrottle::LoadKnown(const std::vector<std::string>& addresses) {
  std::vector<std::string> loaded;
  for (const std::string& text : addresses) {
    boost::system::error_code ec;
    const boost::asio::ip::address address = boost::asio::ip::make_address(text, ec);
    if (!ec) loaded.push_back(address.to_string());
  }
  std::lock_guard lock(mutex_);
  // The loaded ones are older than any success of this run: they take the numbers 1..n, and
  // this run's successes move up by n. An address known from this run keeps its own number.
  for (auto& [address, number] : known_) number += loaded.size();
  known_counter_ += loaded.size();
  std::uint64_t number = 0;
  for (const std::string& address : loaded) known_.emplace(address, ++number);
  while (known_.size() > kMaxKnown)
    known_.erase(std::min_element(known_.begin(), known_.end(), [](const auto& a, const auto& b) {
      return a.second < b.second;
    }));
}

bool LineBudget::Allow(std::size_t& left_out, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (start_ == Clock::time_point{} || now - start_ >= kInterval) {
    start_ = now;
    used_ = 0;
  }
  if (used_ >= kLines) {
    ++left_out_;
    return false;
  }
  ++used_;
  left_out = std::exchange(left_out_, 0);
  return true;
}

}  // namespace ui
