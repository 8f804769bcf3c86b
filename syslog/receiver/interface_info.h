#pragma once

#include <cstdint>
#include <string>

#include <boost/json/fwd.hpp>

namespace syslog {

// The status of one listener, or of a listener entry that failed to open.
struct InterfaceInfo {
  std::uint64_t messages_received = 0;
  std::uint64_t octets_received = 0;
  std::uint64_t md = 0, od = 0, mi = 0, oi = 0;  // kept in the record; nothing advances them
  std::int64_t last_message_time = 0;  // 100-ns ticks since 1970; 0 before the first message
  std::uint16_t current_max_msg_len = 0;
  std::uint16_t current_sessions = 0;
  std::uint16_t max_sessions = 0;
  std::uint16_t history_entries = 0;
  // Datagrams the system dropped for a UDP listener's socket because the listener was behind
  // (its receive buffer was full); 0 for stream listeners and failed entries.
  std::uint64_t system_dropped = 0;
  std::int32_t status = 2;  // 0 listening, 1 stopping, 2 stopped, failed or never opened
  std::string name;
  std::string error;  // the last error text, as it was reported; empty when none

  // Appends the record as one compact JSON object: "n", "a" (1 while listening), "e", "mr",
  // "or", "md", "od", "mi", "oi", "l" (whole seconds), "cc", "mc", then "sd" (system_dropped) when it is not 0.
  void AppendJson(std::string& text) const;
};

// Reads a record AppendJson wrote, leniently, as the console reads the collector's status: a
// key sets its field only when it is present and its value fits (counters: non-negative whole
// numbers; "cc" and "mc": 0-65535; "l": whole seconds whose ticks fit 64 bits); anything else
// leaves the field 0 or empty, and a value that is not an object gives an empty record. "a" 1
// (or true) marks the listener listening. Never throws.
InterfaceInfo tag_invoke(const boost::json::value_to_tag<InterfaceInfo>&,
                         const boost::json::value& v);

}  // namespace syslog
