#pragma once
// Cuts a syslog byte stream into messages. Two framings are recognised per message, without
// negotiation: octet counting ("LEN <...", LEN of one to kMaxCountDigits digits without a
// leading zero) and delimiter framing. A message longer than max_msg_len is cut: its first
// max_msg_len bytes are the message, the rest of its frame (the counted bytes, or the line up to
// its delimiter) is dropped, and the stream goes on with the message after it.
// A header that looks like a count but cannot be one (a leading zero, more digits than any
// count taken) says nothing about where its frame ends: the message that begins there ends at
// the next delimiter or at the next frame header, so the frames behind it are not lost.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace syslog {

// The part of a cut message that is still to come and must be dropped: `frame_bytes` more
// bytes of a counted frame, or (`line`) every byte up to the next delimiter; with `resync`
// the line also ends where a frame header begins (the message began with a count that could
// not be one), and `digit_before` says whether the last byte dropped was a digit (a header
// begins only after a byte that is not).
struct StreamOverflow {
  std::size_t frame_bytes = 0;
  bool line = false;
  bool resync = false;
  bool digit_before = false;
  bool Pending() const noexcept { return frame_bytes != 0 || line; }
};

struct StreamSplitter {
  std::uint32_t max_msg_len = 10000;  // 3..65515; longer messages are cut and flagged
  bool detect_octet_count = true;
  bool separate_by_cr_lf = true;      // delimiters CR, LF and NUL; otherwise NUL only

  // The longest count taken: frames of up to 999,999,999 octets. A count of six digits or more
  // is always larger than max_msg_len, so such a frame is cut and the rest skipped by its count.
  static constexpr std::size_t kMaxCountDigits = 9;
  // A message that begins with a run of digits is judged (count, count no frame has, or line)
  // once the byte after the run and its space is there, for runs of up to max_msg_len digits,
  // and at least this many; a longer run is a line.
  static constexpr std::size_t kMinJudgedRun = 20;

  // Room a session's read buffer needs so that every read finds free space: the longest count
  // and its space in front of a message of max_msg_len bytes and one byte more (a line that
  // waits to see whether a frame header ends it), and a judged run with its space and one byte
  // more; or max_msg_len plus one byte.
  std::size_t BufferSize() const noexcept {
    if (!detect_octet_count) return std::size_t{max_msg_len} + 1;
    return std::max(std::size_t{max_msg_len} + kMaxCountDigits + 2, kMinJudgedRun + 2);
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
  // As above; `bad_count` is set to the digits of a header that looked like a count but could
  // not be one, when the message returned begins with it, and cleared otherwise.
  std::string_view Next(std::string_view& span, bool more_may_come, bool& truncated,
                        StreamOverflow& overflow, std::string_view& bad_count) const;
  // Drops the front of `span` that belongs to `overflow`, as far as the span reaches, and
  // updates `overflow`; the delimiter that ends a line, and a frame header that ends a `resync`
  // line, stay for Next. A possible frame header cut by the span's end stays too: it is
  // decided when more bytes are there (with none to come the caller drops it).
  void Drop(std::string_view& span, StreamOverflow& overflow) const;

  bool IsDelimiter(char c) const;
};

}  // namespace syslog
