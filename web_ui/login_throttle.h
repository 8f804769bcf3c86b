#pragma once
// Failed logins, counted per client address and per account name. After `free_failures`
// failures in a row a key is locked out for a time that doubles with each further failure (1 s,
// 2 s, 4 s, ... up to kMaxLockout); while locked, its logins are refused without checking the
// password, so a password guesser costs no key derivations. A key quiet for kForget is
// forgotten.
// The address throttle stops one guesser; the account throttle stops a guessing flood spread
// over many addresses, which no address throttle sees. So that such a flood does not lock the
// account's owner out, addresses that logged in successfully before ("known" addresses, the
// last kMaxKnown of them) are exempt from the account throttle, and their logins go to the
// login pool's reserved share. The owner of the throttle keeps the known addresses across
// restarts (KnownAddresses, LoadKnown): a restart during a flood must not make every owner a
// stranger to its account. Any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace ui {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr unsigned kFreeFailures = 5;          // per address
  static constexpr unsigned kFreeAccountFailures = 10;  // per account name, from all addresses
  static constexpr std::chrono::seconds kMaxLockout{300};
  static constexpr std::chrono::seconds kForget{900};
  static constexpr std::size_t kMaxKnown = 1024;

  // True while `peer` is locked out.
  bool Locked(const boost::asio::ip::address& peer, Clock::time_point now);
  // True while `account` is locked out for logins from addresses that are not known.
  bool AccountLocked(std::string_view account, Clock::time_point now);
  // True when `peer` has logged in successfully before.
  bool Known(const boost::asio::ip::address& peer);
  // Counts a failure of `peer`; returns the lock-out it starts (zero while failures are free).
  Clock::duration Failed(const boost::asio::ip::address& peer, Clock::time_point now);
  // Counts a failure for `account`; returns the lock-out it starts.
  Clock::duration AccountFailed(std::string_view account, Clock::time_point now);
  // Clears `peer`'s failures and makes it known. The account's failures stay: a flood against
  // it goes on while its owner logs in.
  void Succeeded(const boost::asio::ip::address& peer, Clock::time_point now = Clock::now());
  // The known addresses as address texts, the least recent success first.
  std::vector<std::string> KnownAddresses();
  // Adds addresses as known, in the order of KnownAddresses (the last one the most recent),
  // before those known already; texts that are not IP addresses are skipped. At most kMaxKnown
  // stay, the most recent ones.
  void LoadKnown(const std::vector<std::string>& addresses);

 private:
  struct Entry {
    unsigned failures = 0;
    Clock::time_point last_failure;
    Clock::time_point locked_until;
  };
  using Table = std::unordered_map<std::string, Entry>;
  static Clock::duration Count(Table& table, const std::string& key, unsigned free_failures,
                               Clock::time_point now);
  static bool IsLocked(const Table& table, const std::string& key, Clock::time_point now);

  std::mutex mutex_;
  Table addresses_;
  Table accounts_;
  // Address text → the number of its last success; numbers grow with each success.
  std::unordered_map<std::string, std::uint64_t> known_;
  std::uint64_t known_counter_ = 0;
};

// Lines that a flood causes (refused and failed logins) are written at most kLines times per
// kInterval for each kind; the first line after a gap says how many were left out. Any thread.
class LineBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr unsigned kLines = 5;
  static constexpr std::chrono::seconds kInterval{10};

  // Whether a line may be written at `now`; `left_out` gets the lines left out before it.
  bool Allow(std::size_t& left_out, Clock::time_point now = Clock::now());

 private:
  std::mutex mutex_;
  Clock::time_point start_{};
  unsigned used_ = 0;
  std::size_t left_out_ = 0;
};

}  // namespace ui
