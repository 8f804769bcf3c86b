#pragma once

#include <cstdint>

#include <boost/asio/ip/address.hpp>

namespace syslog {

// The statistics of one client session (or one UDP sender). Times are 100-ns ticks since 1970,
// 0 while not reached. The per-second values advance with each message: see
// StreamSession::ProcessBuffer.
struct SessionInfo {
  std::int64_t connected_time = 0;
  std::int64_t first_message_time = 0;
  std::int64_t last_message_time = 0;
  std::int64_t disconnected_time = 0;
  std::uint64_t octets_received = 0;
  std::uint64_t messages_received = 0;
  std::uint64_t octets_current_second = 0;
  std::uint64_t messages_current_second = 0;
  std::uint64_t max_octets_per_second = 0;
  std::uint64_t max_messages_per_second = 0;
  std::uint64_t octets_last_second = 0;
  std::uint64_t messages_last_second = 0;
  boost::asio::ip::address peer;

  // Counts one message of `length` bytes received at `time` (100-ns ticks since 1970).
  void CountMessage(std::int64_t time, std::uint64_t length) noexcept {
    if (time / 10'000'000 != last_message_time / 10'000'000) {
      // The last finished second is the last second that saw a message, not necessarily the
      // one before this.
      octets_last_second = octets_current_second;
      messages_last_second = messages_current_second;
      if (octets_last_second > max_octets_per_second) max_octets_per_second = octets_last_second;
      if (messages_last_second > max_messages_per_second)
        max_messages_per_second = messages_last_second;
      octets_current_second = 0;
      messages_current_second = 0;
    }
    ++messages_received;
    ++messages_current_second;
    octets_received += length;
    octets_current_second += length;
    if (first_message_time == 0) first_message_time = time;
    last_message_time = time;
  }
};

}  // namespace syslog
