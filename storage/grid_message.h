#pragma once
// strg::GridMessage: one row of a page of the message viewer.

#include <cstdint>
#include <string>
#include <vector>

namespace strg {

struct GridMessage {
  static constexpr std::uint32_t kDefaultFront = 0;
  static constexpr std::uint32_t kDefaultBack = 0xFFFFFF;

  std::int64_t i = -1;              // the message id: its time in microseconds since 1970
  std::uint32_t f = kDefaultFront;  // text colour, 0x00BBGGRR
  std::uint32_t b = kDefaultBack;   // background colour
  std::vector<std::string> c;       // one cell text per column, in column order
  friend bool operator==(const GridMessage&, const GridMessage&) = default;
};

}  // namespace strg
