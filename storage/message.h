#pragma once
// strg::Message: one stored message, the row of an hourly message file. The collector's writer
// fills every field; the reader leaves `from` empty because reading never needs the sender.

#include <cstdint>
#include <string>

namespace strg {

struct Message {
  std::int64_t time = 0;  // microseconds since 1970 UTC; also the message id (column Tm)
  std::string text;       // column Msg, UTF-8
  std::string from;       // the sender's address text (column Frm)
  std::int64_t originator = 0;  // originator index of storage7.index (column Orig)
  std::uint8_t severity = 0;    // 0 to 7 (column Sev)
  std::uint8_t facility = 0;    // 0 to 31 (column Fac)
};

}  // namespace strg
