#pragma once
// Keeps what one client can write into the log small: lines a client causes (a refused
// connection, a failed handshake, a cut message) are counted per source address, and beyond
// a few per interval they are left out and only counted. The count is written as one line
// when the address may write again.
// Invariants: (1) the table never holds more than `max_sources` addresses; when it is full,
// addresses whose interval has ended make room, and what cannot get a row of its own shares one
// overflow row; (2) everything is under one mutex, taken only for lines that are about to be
// written, never per message.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

namespace core {

class LogLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    std::uint32_t lines = 5;  // lines per address and interval
    Clock::duration interval = std::chrono::seconds(10);
    std::size_t max_sources = 1024;
  };

  // `tag` begins the line that counts what was left out ("[Receiver]", "[Main]").
  LogLimiter(const Limits& limits, std::string tag) : limits_(limits), tag_(std::move(tag)) {}
  LogLimiter(const LogLimiter&) = delete;
  LogLimiter& operator=(const LogLimiter&) = delete;

  // Whether a line about `source` may be written at `now`. When lines about it were left out
  // before, the line "TAG (Client ADDRESS) N similar lines were left out." is written first.
  // Any thread.
  bool Allow(const boost::asio::ip::address& source, Clock::time_point now = Clock::now());

  // Addresses in the table. Any thread.
  std::size_t Sources() const;

 private:
  struct Row {
    Clock::time_point start;  // of the current interval
    std::uint32_t written = 0;
    std::uint64_t left_out = 0;
  };
  Row& RowFor(const boost::asio::ip::address& source, Clock::time_point now);  // mutex_ held

  const Limits limits_;
  const std::string tag_;
  mutable std::mutex mutex_;
  std::unordered_map<boost::asio::ip::address, Row> rows_;
  Row overflow_;
};

// `text` cut to at most `limit` bytes (a cut text ends in "..."), never inside a UTF-8
// sequence; for client-supplied texts inside log lines.
std::string CutForLog(std::string_view text, std::size_t limit = 256);

}  // namespace core
