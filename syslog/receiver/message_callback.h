#pragma once
// What every listener hands each received message to.

#include <chrono>
#include <cstdint>
#include <functional>
#include <ratio>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace syslog {

// Receive times are counted in 100-ns ticks since 1970-01-01 UTC, the unit of the status files.
using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
using ReceiveTime = std::chrono::time_point<std::chrono::system_clock, Ticks>;

inline ReceiveTime NowTicks() {
  return std::chrono::time_point_cast<Ticks>(std::chrono::system_clock::now());
}

// Called on an I/O thread, concurrently for different listeners and sessions, with the receive
// time, the listener's name, the sender's address and the message bytes (not terminated, not
// converted, valid only during the call). It must return quickly and must not throw.
using MessageCallback =
    std::function<void(ReceiveTime time, std::string_view listener,
                       const boost::asio::ip::address& sender, std::string_view text)>;

// Asked by stream sessions before each message they deliver and before each read: true while
// whatever takes the messages is too full to take more. A congested session stops reading, so
// its peer is slowed down by its own socket instead of losing messages; a datagram cannot be
// held back and is delivered as always. Called on I/O threads, often: it must be a cheap,
// lock-free read and must not throw. Empty: never congested.
using FlowGate = std::function<bool()>;

// Told by a stream session that ends with messages its client sent that it could not hand on
// (beyond the bounds of its last reads, or held back when it was cut off): how many were
// discarded. Called on an I/O thread; must return quickly and must not throw. Empty: the
// session only logs them.
using DropCallback = std::function<void(std::uint64_t messages)>;

}  // namespace syslog
