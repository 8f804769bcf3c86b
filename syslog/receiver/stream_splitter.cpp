#include "syslog/receiver/stream_splitter.h"

#include <algorithm>

namespace syslog {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

enum class Header { No, Yes, Undecided };

// Whether a frame header that is taken ("LEN <", LEN of one to kMaxCountDigits digits, the first
// not "0") begins at the front of `rest`; Undecided when `rest` ends before that can be told.
Header FrameHeaderAt(std::string_view rest) {
  if (rest.empty()) return Header::Undecided;
  if (rest[0] < '1' || rest[0] > '9') return Header::No;
  std::size_t digits = 1;
  while (digits < rest.size() && IsDigit(rest[digits])) {
    if (++digits > StreamSplitter::kMaxCountDigits) return Header::No;
  }
  if (digits == rest.size()) return Header::Undecided;
  if (rest[digits] != ' ') return Header::No;
  if (digits + 1 == rest.size()) return Header::Undecided;
  return rest[digits + 1] == '<' ? Header::Yes : Header::No;
}

// The offset in [from, limit) of the first delimiter or frame header of `span`, or `limit`.
// A header begins only after a byte that is not a digit (`digit_before` tells it for the span's
// first byte). With `more_may_come`, a possible header that the span's end cuts ends the search
// too and sets `undecided`; without, it is no header.
std::size_t ResyncLineEnd(const StreamSplitter& splitter, std::string_view span, std::size_t from,
                          std::size_t limit, bool digit_before, bool more_may_come,
                          bool& undecided) {
  undecided = false;
  for (std::size_t i = from; i < limit; ++i) {
    const char c = span[i];
    if (splitter.IsDelimiter(c)) return i;
    if (c < '1' || c > '9' || (i == 0 ? digit_before : IsDigit(span[i - 1]))) continue;
    const Header header = FrameHeaderAt(span.substr(i));
    if (header == Header::Yes) return i;
    if (header == Header::Undecided && more_may_come) {
      undecided = true;
      return i;
    }
  }
  return limit;
}

}  // namespace

std::string_view StreamSplitter::Next(std::string_view& span, bool more_may_come,
                                      bool& truncated) const {
  StreamOverflow ignored;
  return Next(span, more_may_come, truncated, ignored);
}

std::string_view StreamSplitter::Next(std::string_view& span, bool more_may_come,
                                      bool& truncated, StreamOverflow& overflow) const {
  std::string_view bad_count;
  return Next(span, more_may_come, truncated, overflow, bad_count);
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
  if (overflow.resync) {
    bool undecided = false;
    const std::size_t end = ResyncLineEnd(*this, span, 0, span.size(), overflow.digit_before,
                                          true, undecided);
    if (end != 0) overflow.digit_before = IsDigit(span[end - 1]);
    if (end != span.size() && !undecided) overflow = StreamOverflow{};
    span.remove_prefix(end);
    return;
  }
  const auto end =
      std::find_if(span.begin(), span.end(), [this](char c) { return IsDelimiter(c); });
  if (end != span.end()) overflow.line = false;
  span.remove_prefix(static_cast<std::size_t>(end - span.begin()));
}

std::string_view StreamSplitter::Next(std::string_view& span, bool more_may_come,
                                      bool& truncated, StreamOverflow& overflow,
                                      std::string_view& bad_count) const {
  truncated = false;
  bad_count = {};
  const auto is_delimiter = [this](char c) { return IsDelimiter(c); };
  const auto skip_delimiters = [&] {
    std::size_t i = 0;
    while (i < span.size() && is_delimiter(span[i])) ++i;
    span.remove_prefix(i);
  };
  const std::size_t max_len = max_msg_len;

  skip_delimiters();
  if (span.empty()) return {};

  // Set when the message begins with a count that cannot be one: its line then also ends where
  // a frame header begins, from `resync_from` on.
  bool resync = false;
  std::size_t resync_from = 0;
  if (detect_octet_count && IsDigit(span[0])) {
    // A longer run is a line (and longer than the limit: it is cut).
    const std::size_t longest_run = std::max(max_len, kMinJudgedRun);
    const std::size_t scan = std::min(span.size(), longest_run + 1);
    std::size_t digits = 1;
    while (digits < scan && IsDigit(span[digits])) ++digits;
    // Whether the span ends inside the digits or right after their space: wait for more, or (at
    // the end of the stream) deliver the bytes by delimiter framing rather than drop them.
    const bool header_cut = digits == span.size() ||
                            (span[digits] == ' ' && digits + 1 == span.size());
    if (header_cut) {
      if (more_may_come && digits <= longest_run) return {};
    } else if (span[digits] == ' ' && span[digits + 1] == '<') {
      if (span[0] == '0' || digits > kMaxCountDigits) {
        // A count no frame has: the digits start the message, which ends at the next
        // delimiter or frame header.
        bad_count = span.substr(0, digits);
        resync = true;
        resync_from = digits + 2;
      } else {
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
    }
    // Otherwise there is no count: the digits start a delimiter-framed message.
  }

  const std::size_t scan = std::min(span.size(), max_len + 1);
  std::size_t n = 0;
  bool undecided = false;  // the line may end at a frame header the span's end cuts
  if (resync) {
    n = ResyncLineEnd(*this, span, resync_from, scan, false, more_may_come, undecided);
  } else {
    while (n < scan && !is_delimiter(span[n])) ++n;
  }
  if (n > max_len) {
    n = max_len;
    truncated = true;
    // The rest of the line, up to its delimiter (or frame header).
    overflow = StreamOverflow{0, true, resync, IsDigit(span[n - 1])};
  } else if ((n == span.size() || undecided) && more_may_come) {
    // The rest of the line has not arrived yet. A line of exactly max_msg_len bytes waits too:
    // only its next byte tells whether it ends there or goes on and must be cut.
    return {};
  }
  const std::string_view message = span.substr(0, n);
  span.remove_prefix(n);
  skip_delimiters();
  return message;
}

}  // namespace syslog
