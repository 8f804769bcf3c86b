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

// Drops the least recent addresses while more than `limit` are known.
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
                                                    unsigned free_failures, Clock::time_point now,
                                                    Clock::time_point& locked_before) {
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
  locked_before = e.locked_until;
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

void LoginThrottle::TakeBack(Table& table, const std::string& key, Clock::duration lockout,
                             Clock::time_point locked_before, Clock::time_point now) {
  auto it = table.find(key);
  if (it == table.end()) return;
  Entry& e = it->second;
  if (e.failures > 0) --e.failures;
  // A lock-out a later failure has moved on is that failure's.
  if (lockout > Clock::duration::zero() && e.locked_until == e.last_failure + lockout)
    e.locked_until = locked_before;
  if (e.failures == 0 && now >= e.locked_until) table.erase(it);
}

bool LoginThrottle::Known(const boost::asio::ip::address& peer, std::string_view account) {
  std::lock_guard lock(mutex_);
  auto it = known_.find(std::string(account));
  return it != known_.end() && it->second.count(peer.to_string()) != 0;
}

LoginThrottle::Check LoginThrottle::Begin(const boost::asio::ip::address& peer,
                                          std::string_view account_name, Clock::time_point now) {
  const std::string address = peer.to_string();
  const std::string account(account_name);
  const std::string pair = PairKey(address, account);
  Check check;
  std::lock_guard lock(mutex_);
  auto known = known_.find(account);
  check.known = known != known_.end() && known->second.count(address) != 0;
  if (IsLocked(pairs_, pair, now)) return check;
  if (!check.known && (IsLocked(addresses_, address, now) || IsLocked(accounts_, account, now)))
    return check;
  check.admitted = true;
  check.pair_lockout = Count(pairs_, pair, kFreeFailures, now, check.pair_locked_before);
  if (!check.known) {
    check.address_lockout =
        Count(addresses_, address, kFreeFailures, now, check.address_locked_before);
    check.account_lockout =
        Count(accounts_, account, kFreeAccountFailures, now, check.account_locked_before);
  }
  return check;
}

void LoginThrottle::Finish(const boost::asio::ip::address& peer, std::string_view account_name,
                           const Check& check, Outcome outcome, Clock::time_point now) {
  if (!check.admitted || outcome == Outcome::kWrong) return;
  const std::string address = peer.to_string();
  const std::string account(account_name);
  const std::string pair = PairKey(address, account);
  std::lock_guard lock(mutex_);
  if (outcome == Outcome::kNotRun) {
    TakeBack(pairs_, pair, check.pair_lockout, check.pair_locked_before, now);
    if (!check.known) {
      TakeBack(addresses_, address, check.address_lockout, check.address_locked_before, now);
      TakeBack(accounts_, account, check.account_lockout, check.account_locked_before, now);
    }
    return;
  }
  if (!check.known) {
    // The check's own failure leaves the account's count; the pair's failures, this one among
    // them, leave the address's.
    TakeBack(accounts_, account, check.account_lockout, check.account_locked_before, now);
    if (auto counted = addresses_.find(address); counted != addresses_.end()) {
      Entry& e = counted->second;
      if (check.address_lockout > Clock::duration::zero() &&
          e.locked_until == e.last_failure + check.address_lockout)
        e.locked_until = check.address_locked_before;
    }
  }
  // A known pair's failures were never the address's.
  ClearPair(address, pair, !check.known, now);
  MarkKnown(address, account);
}

void LoginThrottle::Succeeded(const boost::asio::ip::address& peer, std::string_view account,
                              Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const std::string address = peer.to_string();
  ClearPair(address, PairKey(address, account), true, now);
  MarkKnown(address, std::string(account));
}

void LoginThrottle::ClearPair(const std::string& address, const std::string& key,
                              bool from_address, Clock::time_point now) {
  auto pair = pairs_.find(key);
  if (pair == pairs_.end()) return;
  if (!from_address) {
    pairs_.erase(pair);
    return;
  }
  // Failures the address's count has forgotten are not taken back twice: a pair quiet for
  // kForget takes back nothing.
  auto counted = addresses_.find(address);
  if (counted != addresses_.end() && now - pair->second.last_failure <= kForget) {
    Entry& e = counted->second;
    e.failures -= std::min(e.failures, pair->second.failures);
    if (e.failures == 0 && now >= e.locked_until) addresses_.erase(counted);
  }
  pairs_.erase(pair);
}

void LoginThrottle::MarkKnown(const std::string& address, const std::string& account) {
  auto& addresses = known_[account];
  // Only a correct password adds a pair, and only the account's own logins push one out.
  if (!addresses.count(address)) KeepMostRecent(addresses, kMaxKnown - 1);
  addresses[address] = ++known_counter_;
}

std::vector<LoginThrottle::KnownLogin> LoginThrottle::KnownLogins() {
  std::vector<std::pair<std::uint64_t, std::string>> ordered;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [account, addresses] : known_)
      for (const auto& [address, number] : addresses)
        ordered.emplace_back(number, PairKey(address, account));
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
  std::vector<KnownLogin> loaded;
  for (const KnownLogin& login : logins) {
    boost::system::error_code ec;
    const boost::asio::ip::address address = boost::asio::ip::make_address(login.address, ec);
    if (!ec && !login.account.empty()) loaded.push_back({address.to_string(), login.account});
  }
  std::lock_guard lock(mutex_);
  // The loaded ones are older than any success of this run: they take the numbers 1..n, and
  // this run's successes move up by n. A pair known from this run keeps its own number.
  for (auto& [account, addresses] : known_)
    for (auto& [address, number] : addresses) number += loaded.size();
  known_counter_ += loaded.size();
  std::uint64_t number = 0;
  for (const KnownLogin& login : loaded) known_[login.account].emplace(login.address, ++number);
  for (auto& [account, addresses] : known_) KeepMostRecent(addresses, kMaxKnown);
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
