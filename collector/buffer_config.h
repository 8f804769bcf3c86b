#pragma once
// The `/queue` section of collector.config.json: the message buffer's settings.

#include <cstdint>

namespace core {

struct BufferConfig {
  std::uint32_t delay_before_retry = 1000;  // ms, 0-99999: base delay before a failed retry
  std::uint32_t max_size = 100000;          // messages, 1-99999999
  std::uint8_t warn_level = 75;             // percent, 1-99
  std::uint8_t warn_reset_level = 50;       // percent, 1-99

  bool operator==(const BufferConfig&) const = default;
};

}  // namespace core
