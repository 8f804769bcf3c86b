#pragma once
// Failed logins, counted per client address, per account name and per (address, account)
// pair. After `free_failures` failures in a row a key is locked out for a time that doubles
// with each further failure (1 s, 2 s, 4 s, ... up to kMaxLockout); while locked, its logins
// are refused without checking the password, so a password guesser costs no key derivations. A
// key quiet for kForget is forgotten.
// The address throttle stops one guesser; the account throttle stops a guessing flood spread
// over many addresses, which no address throttle sees. So that such a flood does not lock the
// account's owner out, an address that logged in to an account successfully before is "known"
// for that account (the last kMaxKnown such pairs) and exempt from that account's throttle, and
// its logins to it go to the login pool's reserved share. A success clears only its own pair:
// the address's failures for that account leave the address's count, and its failures for other
// accounts stay, so a guesser who logs in to an account of its own between guesses at another
// one gains nothing. The owner of the throttle keeps the known pairs across restarts
// (KnownLogins, LoadKnown): a restart during a flood must not make every owner a stranger to
// its account. Any thread.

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
  // True when `peer` has logged in to `account` successfully before.
  bool Known(const boost::asio::ip::address& peer, std::string_view account);
  // Counts a failure of `peer` for `account` (in the address's count and the pair's); returns
  // the address's lock-out it starts (zero while failures are free).
  Clock::duration Failed(const boost::asio::ip::address& peer, std::string_view account,
                         Clock::time_point now);
  // Counts a failure for `account`; returns the lock-out it starts.
  Clock::duration AccountFailed(std::string_view account, Clock::time_point now);
  // `peer` logged in to `account`: the pair's failures leave the address's count and the pair
  // is known. The address's failures for other accounts and the account's failures stay: a
  // flood against the account goes on while its owner logs in.
  void Succeeded(const boost::asio::ip::address& peer, std::string_view account,
                 Clock::time_point now = Clock::now());

  // A known pair: an address text and the account it logged in to.
  struct KnownLogin {
    std::string address;
    std::string account;
    bool operator==(const KnownLogin&) const = default;
  };
  // The known pairs, the least recent success first.
  std::vector<KnownLogin> KnownLogins();
  // Adds pairs as known, in the order of KnownLogins (the last one the most recent), before
  // those known already; pairs whose address is not an IP address, or whose account is empty,
  // are skipped. At most kMaxKnown stay, the most recent ones.
  void LoadKnown(const std::vector<KnownLogin>& logins);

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
  Table pairs_;  // PairKey → the pair's failures (never locked by itself)
  // PairKey → the number of the pair's last success; numbers grow with each success.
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
