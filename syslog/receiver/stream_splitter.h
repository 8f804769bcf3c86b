#pragma once
// Cuts a syslog byte stream into messages. Two framings are recognised per message, without
// negotiation: octet counting ("LEN <...", LEN of one to five digits) and delimiter framing.
// A message longer than max_msg_len is cut: its first max_msg_len bytes are the message, the
// rest of its frame (the counted bytes, or the line up to its delimiter) is dropped, and the
// stream goes on with the message after it.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace syslog {

// The part of a cut message that is still to come and must be dropped: `frame_bytes` more
// bytes of a counted frame, or (`line`) every byte up to the next delimiter.
struct StreamOverflow {
  std::size_t frame_bytes = 0;
  bool line = false;
  bool Pending() const noexcept { return frame_bytes != 0 || line; }
};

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
  // As above; when the message was cut to max_msg_len, `overflow` says what follows it in
  // the stream and belongs to it (Drop takes it away); otherwise it is left as it was.
  std::string_view Next(std::string_view& span, bool more_may_come, bool& truncated,
                        StreamOverflow& overflow) const;
  // Drops the front of `span` that belongs to `overflow`, as far as the span reaches, and
  // updates `overflow`; the delimiter that ends a line stays for Next to skip.
  void Drop(std::string_view& span, StreamOverflow& overflow) const;

  bool IsDelimiter(char c) const;
};

}  // namespace syslog
