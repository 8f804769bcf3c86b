#include "web_ui/login_throttle.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace ui {

namespace {

// Beyond this many keys the quiet ones are dropped at the next failure, so a scan from many
// addresses, or of many names, cannot grow a table without bound.
constexpr std::size_t kTidyAbove = 4096;

// The key of an (address, account) pair: an address text holds no line feed, so the first one
// ends it whatever the account name holds.
std::string PairKey(std::string_view address, std::string_view account) {
  std::string key(address);
  key += '\n';
  key += account;
  return key;
}

// Drops the least recent pair while more than `limit` are known.
void KeepMostRecent(std::unordered_map<std::string, std::uint64_t>& known, std::size_t limit) {
  while (known.size() > limit)
    known.erase(std::min_element(known.begin(), known.end(), [](const auto& a, const auto& b) {
      return a.second < b.second;
    }));
}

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

bool LoginThrottle::Known(const boost::asio::ip::address& peer, std::string_view account) {
  std::lock_guard lock(mutex_);
  return known_.count(PairKey(peer.to_string(), account)) != 0;
}

LoginThrottle::Clock::duration LoginThrottle::Failed(const boost::asio::ip::address& peer,
                                                     std::string_view account,
                                                     Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const std::string address = peer.to_string();
  // The pair's count only says how many of the address's failures a success of the pair takes
  // back; it locks nothing by itself.
  Count(pairs_, PairKey(address, account), std::numeric_limits<unsigned>::max(), now);
  return Count(addresses_, address, kFreeFailures, now);
}

LoginThrottle::Clock::duration LoginThrottle::AccountFailed(std::string_view account,
                                                            Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return Count(accounts_, std::string(account), kFreeAccountFailures, now);
}

void LoginThrottle::Succeeded(const boost::asio::ip::address& peer, std::string_view account,
                              Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const std::string address = peer.to_string();
  const std::string key = PairKey(address, account);
  if (auto pair = pairs_.find(key); pair != pairs_.end()) {
    // Failures the address's count has forgotten are not taken back twice: a pair quiet for
    // kForget takes back nothing.
    auto counted = addresses_.find(address);
    if (counted != addresses_.end() && now - pair->second.last_failure <= kForget) {
      Entry& e = counted->second;
      e.failures -= std::min(e.failures, pair->second.failures);
      if (e.failures == 0) addresses_.erase(counted);
    }
    pairs_.erase(pair);
  }
  // Only a correct password adds a pair, so the oldest goes rarely.
  if (!known_.count(key)) KeepMostRecent(known_, kMaxKnown - 1);
  known_[key] = ++known_counter_;
}

std::vector<LoginThrottle::KnownLogin> LoginThrottle::KnownLogins() {
  std::vector<std::pair<std::uint64_t, std::string>> ordered;
  {
    std::lock_guard lock(mutex_);
    ordered.reserve(known_.size());
    for (const auto& [key, number] : known_) ordered.emplace_back(number, key);
  }
  std::sort(ordered.begin(), ordered.end());
  std::vector<KnownLogin> logins;
  logins.reserve(ordered.size());
  for (auto& [number, key] : ordered) {
    const std::size_t end = key.find('\n');
    logins.push_back({key.substr(0, end), key.substr(end + 1)});
  }
  return logins;
}

void LoginThrottle::LoadKnown(const std::vector<KnownLogin>& logins) {
  std::vector<std::string> loaded;
  for (const KnownLogin& login : logins) {
    boost::system::error_code ec;
    const boost::asio::ip::address address = boost::asio::ip::make_address(login.address, ec);
    if (!ec && !login.account.empty())
      loaded.push_back(PairKey(address.to_string(), login.account));
  }
  std::lock_guard lock(mutex_);
  // The loaded ones are older than any success of this run: they take the numbers 1..n, and
  // this run's successes move up by n. A pair known from this run keeps its own number.
  for (auto& [key, number] : known_) number += loaded.size();
  known_counter_ += loaded.size();
  std::uint64_t number = 0;
  for (const std::string& key : loaded) known_.emplace(key, ++number);
  KeepMostRecent(known_, kMaxKnown);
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
