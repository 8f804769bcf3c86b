#include "syslog/receiver/stream_splitter.h"

#include <algorithm>

namespace syslog {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr std::size_t kMaxCountDigits = 5;

}  // namespace

std::string_view StreamSplitter::Next(std::string_view& span, bool more_may_come,
                                      bool& truncated) const {
  StreamOverflow ignored;
  return Next(span, more_may_come, truncated, ignored);
}

bool StreamSplitter::IsDelimiter(char c) const {
  return c == '\0' || (separate_by_cr_lf && (c == '\r' || c == '\n'));
}

void StreamSplitter::Drop(std::string_view& span, StreamOverflow& overflow) const {
  if (overflow.frame_bytes != 0) {
    const std::size_t n = std::min(span.size(), overflow.frame_bytes);
    span.remove_prefix(n);
    overflow.frame_bytes -= n;
    return;
  }
  if (!overflow.line) return;
  const auto end =
      std::find_if(span.begin(), span.end(), [this](char c) { return IsDelimiter(c); });
  if (end != span.end()) overflow.line = false;
  span.remove_prefix(static_cast<std::size_t>(end - span.begin()));
}

std::string_view StreamSplitter::Next(std::string_view& span, bool more_may_come,
                                      bool& truncated, StreamOverflow& overflow) const {
  truncated = false;
  const auto is_delimiter = [this](char c) { return IsDelimiter(c); };
  const auto skip_delimiters = [&] {
    std::size_t i = 0;
    while (i < span.size() && is_delimiter(span[i])) ++i;
    span.remove_prefix(i);
  };
  const std::size_t max_len = max_msg_len;

  skip_delimiters();
  if (span.empty()) return {};

  if (detect_octet_count && IsDigit(span[0])) {
    // Whether the frame header is still incomplete: wait for more, or (at the end of the
    // stream) deliver the bytes by delimiter framing rather than drop them.
    if (span.size() < 3) {
      if (more_may_come) return {};
    } else if (span[0] != '0') {
      std::size_t digits = 1;
      while (digits < span.size() && digits <= kMaxCountDigits && IsDigit(span[digits])) ++digits;
      const bool header_cut = digits == span.size() ||
                              (digits <= kMaxCountDigits && span[digits] == ' ' &&
                               digits + 1 == span.size());
      if (digits <= kMaxCountDigits && header_cut) {
        if (more_may_come) return {};
      } else if (digits <= kMaxCountDigits && span[digits] == ' ' && span[digits + 1] == '<') {
        std::size_t length = 0;
        for (std::size_t i = 0; i < digits; ++i) length = length * 10 + (span[i] - '0');
        bool cut = false;
        std::size_t beyond = 0;  // counted bytes past the limit, dropped after the message
        if (length > max_len) {
          beyond = length - max_len;
          length = max_len;
          cut = true;
        }
        const std::size_t available = span.size() - digits - 1;
        if (length > available) {
          if (more_may_come) return {};
          length = available;
          beyond = 0;  // the stream has ended inside the frame
          cut = true;
        }
        // Delimiter bytes inside the counted bytes belong to the message.
        const std::string_view message = span.substr(digits + 1, length);
        span.remove_prefix(digits + 1 + length);
        truncated = cut;
        if (beyond != 0) overflow = StreamOverflow{beyond, false};
        return message;
      }
      // Otherwise there is no count: the digits start a delimiter-framed message.
    }
  }

  const std::size_t scan = std::min(span.size(), max_len + 1);
  std::size_t n = 0;
  while (n < scan && !is_delimiter(span[n])) ++n;
  if (n > max_len) {
    n = max_len;
    truncated = true;
    overflow = StreamOverflow{0, true};  // the rest of the line, up to its delimiter
  } else if (n == span.size() && more_may_come && n < max_len) {
    return {};  // the rest of the line has not arrived yet
  }
  // A line of exactly max_msg_len bytes is complete even before its delimiter arrives; the
  // delimiter is skipped when it does.
  const std::string_view message = span.substr(0, n);
  span.remove_prefix(n);
  skip_delimiters();
  return message;
}

}  // namespace syslog
