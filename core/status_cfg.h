#pragma once

#include <cstdint>

namespace core {

// The `status` settings of a service: how often its status file is rewritten and how many
// history files are kept.
struct StatusCfg {
  std::uint32_t history_interval = 5;    // 1..10000; read and kept, times nothing
  std::uint64_t update_interval = 1000;  // milliseconds, 100..10000
  std::uint32_t history_max_files = 100;  // 1..1000

  bool operator==(const StatusCfg&) const = default;
};

}  // namespace core
