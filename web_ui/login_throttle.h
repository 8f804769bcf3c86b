#pragma once
// Failed logins per client address. After kFreeFailures failures in a row an address is locked
// out for a time that doubles with each further failure (1 s, 2 s, 4 s, ... up to kMaxLockout);
// while locked, its logins are refused without checking the password, so a password guesser
// costs no key derivations. A success clears the address; an address quiet for kForget is
// forgotten. Any thread.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

namespace ui {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr unsigned kFreeFailures = 5;
  static constexpr std::chrono::seconds kMaxLockout{300};
  static constexpr std::chrono::seconds kForget{900};

  // True while `peer` is locked out.
  bool Locked(const boost::asio::ip::address& peer, Clock::time_point now);
  // Counts a failure; returns the lock-out it starts (zero while failures are still free).
  Clock::duration Failed(const boost::asio::ip::address& peer, Clock::time_point now);
  void Succeeded(const boost::asio::ip::address& peer);

 private:
  struct Entry {
    unsigned failures = 0;
    Clock::time_point last_failure;
    Clock::time_point locked_until;
  };
  struct Hash {
    std::size_t operator()(const boost::asio::ip::address& a) const;
  };
  void Forget(Clock::time_point now);

  std::mutex mutex_;
  std::unordered_map<boost::asio::ip::address, Entry, Hash> entries_;
};

}  // namespace ui
