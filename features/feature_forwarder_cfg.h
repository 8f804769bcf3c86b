#pragma once
// feature::ForwarderCfg: the forwarding policy ("fwd") that the console keeps in a feature
// document for its editors. No service reads it.

#include <cstdint>

namespace feature {

struct ForwarderCfg {
  std::int64_t heartbeat = 5;
  std::int64_t retry_after = 30;
  std::int64_t pause_after = 600;

  friend bool operator==(const ForwarderCfg&, const ForwarderCfg&) = default;
};

}  // namespace feature
