#pragma once
// Cuts a syslog byte stream into messages. Two framings are recognised per message, without
// negotiation: octet counting ("LEN <...", LEN of one to five digits) and delimiter framing.

#include <cstdint>
#include <string_view>

namespace syslog {

struct StreamSplitter {
  std::uint32_t max_msg_len = 10000;  // 3..65515; longer messages are cut and flagged
  bool detect_octet_count = true;
  bool separate_by_cr_lf = true;      // delimiters CR, LF and NUL; otherwise NUL only

  // Room a session's read buffer needs so that every read finds free space: a five-digit count
  // and its space in front of a message of max_msg_len bytes, or max_msg_len plus one byte.
  std::size_t BufferSize() const noexcept {
    return std::size_t{max_msg_len} + (detect_octet_count ? 6 : 1);
  }

  // Returns the next message at the front of `span` and advances `span` past what it consumed
  // (leading delimiters, count, message, following delimiters). An empty result means no complete
  // message is there yet; `span` then starts at the unfinished message. With `more_may_come`
  // clear (the stream has ended) every remaining byte is delivered. `truncated` is set when the
  // message was cut to max_msg_len or its frame ended early.
  std::string_view Next(std::string_view& span, bool more_may_come, bool& truncated) const;
};

}  // namespace syslog
