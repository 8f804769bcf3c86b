#pragma once
// Password checks, counted per client address, per account name and per (address, account)
// pair. A check counts as a failure from the moment it is admitted (Begin) until it ends with
// the right password (Finish): checks under way are failures, so a burst of concurrent guesses
// is admitted no faster than guesses one after another. After `free_failures` failures in a row
// a key is locked out for a time that doubles with each further failure (1 s, 2 s, 4 s, ... up
// to kMaxLockout); while locked, its checks are refused without checking the password, so a
// password guesser costs no key derivations. A key quiet for kForget is forgotten.
// The address throttle stops one guesser; the account throttle stops a guessing flood spread
// over many addresses, which no address throttle sees. So that neither locks an account's owner
// out, an address that logged in to an account successfully before is "known" for that
// account (the last kMaxKnown such addresses of each account, which logins to other accounts
// never push out). A known pair is held only by its own count (its own failures, kFreeFailures
// free): the failures of other names at its address and of other addresses for its account do
// not refuse it, and its logins go to the login pool's reserved share. A success takes back
// its own check and the pair's failures; the address's failures for other accounts and the
// account's other failures stay, so a guesser who logs in to an account of its own between
// guesses at another one gains nothing. The owner of the throttle keeps the known pairs across
// restarts (KnownLogins, LoadKnown): a restart during a flood must not make every owner a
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
  static constexpr unsigned kFreeFailures = 5;          // per address, per pair
  static constexpr unsigned kFreeAccountFailures = 10;  // per account name, from all addresses
  static constexpr std::chrono::seconds kMaxLockout{300};
  static constexpr std::chrono::seconds kForget{900};
  static constexpr std::size_t kMaxKnown = 64;  // known addresses of each account

  // A password check admitted and counted (Begin), for its Finish.
  struct Check {
    bool admitted = false;
    bool known = false;  // counted in the pair's count only
    // The lock-outs that counting it started (zero where none); taken back with it.
    Clock::duration address_lockout{};
    Clock::duration account_lockout{};
    Clock::duration pair_lockout{};
    Clock::time_point address_locked_before{};
    Clock::time_point account_locked_before{};
    Clock::time_point pair_locked_before{};
  };
  // Admits a check of `peer`'s password for `account` at `now` and counts it as a failure: in
  // the pair's count, and for a pair that is not known, in the address's and the account's too.
  // Not admitted (nothing counted) while the pair is locked out or, for a pair that is not
  // known, while the address or the account is.
  Check Begin(const boost::asio::ip::address& peer, std::string_view account,
              Clock::time_point now);
  enum class Outcome {
    kRight,   // the right password
    kWrong,   // a wrong password (or no such account)
    kNotRun,  // the check did not run (no room in the queue, no users database)
  };
  // The admitted `check` ended. The right password takes back its failure (and the lock-outs
  // that counting it started) and the pair's earlier failures from the address's count, and
  // makes the pair known; a check that did not run takes back its failure; a wrong password
  // stays counted.
  void Finish(const boost::asio::ip::address& peer, std::string_view account, const Check& check,
              Outcome outcome, Clock::time_point now = Clock::now());
  // True when `peer` has logged in to `account` successfully before.
  bool Known(const boost::asio::ip::address& peer, std::string_view account);
  // `peer` logged in to `account` with no check counted: the pair's failures leave the address's
  // count and the pair is known.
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
  // are skipped. At most kMaxKnown stay for each account, its most recent ones.
  void LoadKnown(const std::vector<KnownLogin>& logins);

 private:
  struct Entry {
    unsigned failures = 0;
    Clock::time_point last_failure;
    Clock::time_point locked_until;
  };
  using Table = std::unordered_map<std::string, Entry>;
  // Counts a failure of `key`; returns the lock-out it starts, `locked_before` gets the key's
  // lock-out end before it.
  static Clock::duration Count(Table& table, const std::string& key, unsigned free_failures,
                               Clock::time_point now, Clock::time_point& locked_before);
  // Takes back one failure of `key` and the lock-out `lockout` that counting it started (when
  // no later failure has moved it).
  static void TakeBack(Table& table, const std::string& key, Clock::duration lockout,
                       Clock::time_point locked_before, Clock::time_point now);
  static bool IsLocked(const Table& table, const std::string& key, Clock::time_point now);
  // Makes the pair known as the most recent of its account; the account's least recent goes
  // beyond kMaxKnown. Under mutex_.
  void MarkKnown(const std::string& address, const std::string& account);
  // The pair's count goes; `from_address`: its failures leave the address's count too. Under
  // mutex_.
  void ClearPair(const std::string& address, const std::string& key, bool from_address,
                 Clock::time_point now);

  std::mutex mutex_;
  Table addresses_;
  Table accounts_;
  Table pairs_;  // PairKey → the pair's failures
  // Account → its known addresses, each with the number of its last success; numbers grow
  // with each success.
  std::unordered_map<std::string, std::unordered_map<std::string, std::uint64_t>> known_;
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
