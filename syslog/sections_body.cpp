/*
 * Turns a message body into fields in three ways, each a section that scans the text at the cursor
 * once from left to right. The scanners remember positions rather than views and hand the message
 * parts of its own buffer, because setting a field may move that buffer. For the same reason they
 * take a fresh view after a field is set and before they read on. Only CSV values with escapes are
 * copied, through a scratch string that is then appended to the message. Each section returns true
 * whatever it finds, and fields set before a malformed spot remain.
 */
#include "syslog/sections_body.h"

#include <charconv>
#include <cstddef>
#include <string>

#include "syslog/detail_sections.h"

namespace syslog::parser {

namespace {

using detail::Cursor;
using detail::FixedName;
using detail::IsWhitespace;
using detail::Named;

constexpr std::size_t kNpos = std::string_view::npos;

// ---- CEF ------------------------------------------------------------------------------------

struct CefHeaderField {
  FixedName field;
  std::size_t limit;  // counted bytes: an escaped pair does not count
};
// The order is the order in the record, since the fields are read by position.
constexpr CefHeaderField kCefHeader[] = {
    {Named("deviceVendor"), 63},         {Named("deviceProduct"), 63}, {Named("deviceVersion"), 31},
    {Named("deviceEventClassId"), 1023}, {Named("name"), 512},         {Named("agentSeverity"), 9}};

// Reads one "|"-terminated header field at the cursor and consumes it with its bar; false
// (nothing consumed) when it is too long, ends in a lone backslash or has no bar.
bool ReadCefHeaderField(Message& msg, Cursor& cur, const CefHeaderField& header) {
  const std::string_view s = cur.View();
  std::size_t counted = 0;
  std::size_t i = 0;
  for (;;) {
    if (i >= s.size()) return false;
    if (s[i] == '|') break;
    if (s[i] == '\\') {
      if (i + 1 >= s.size()) return false;
      // Stepping over the pair keeps an escaped bar from ending the field; both bytes stay in the
      // value.
      i += 2;
      continue;
    }
    // Exactly `limit` counted bytes still pass: a deviceVersion of 31 plain bytes is read, and a
    // 32nd makes it fail.
    if (++counted > header.limit) return false;
    ++i;
  }
  // An empty field sets nothing, but its bar is still consumed so that the next field lines up.
  if (i != 0) header.field.Set(msg, cur.Part(0, i));
  cur.Consume(i + 1);
  return true;
}

// Reads the extension "key=value key=value ..." that starts at the cursor, without moving it.
// A value runs to the last space before the next "="; a value without such a space, an empty
// value or an empty key ends the extension.
void ReadCefExtension(Message& msg, const Cursor& cur) {
  std::string_view s = cur.View();
  const std::size_t n = s.size();
  std::size_t pos = 0;
  while (pos < n) {
    const std::size_t eq = s.find('=', pos);
    if (eq == kNpos || eq == pos) return;
    std::size_t value_end = n;
    std::size_t next = n;
    std::size_t last_space = kNpos;
    // Values may hold spaces, so the end is known only at the next "=". In "msg=a b dst=x" the
    // scan from 4 notes spaces at 5 and 7 and meets "=" at 11: the value is "a b" (4 to 6) and the
    // next key starts at 8.
    for (std::size_t j = eq + 1; j < n;) {
      const char c = s[j];
      if (c == '\\') {
        j += 2;  // a final backslash belongs to the value, which then runs to the end
        continue;
      }
      if (c == ' ') {
        last_space = j;
      } else if (c == '=') {
        // No space means no place where a next key could start: "a=b=c" sets nothing.
        if (last_space == kNpos) return;
        value_end = last_space;
        next = last_space + 1;
        break;
      }
      ++j;
    }
    if (value_end == eq + 1) return;
    const std::string_view key = s.substr(pos, eq - pos);
    msg.SetField(FieldKey(key), key, cur.Part(eq + 1, value_end - eq - 1));
    s = cur.View();  // the buffer may have moved
    pos = next;
  }
}

// ---- name=value -----------------------------------------------------------------------------

void SetNamedValue(Message& msg, const Cursor& cur, std::size_t name_pos, std::size_t name_len,
                   std::size_t value_pos, std::size_t value_len) {
  const std::string_view name = cur.View().substr(name_pos, name_len);
  msg.SetField(FieldKey(name), name, cur.Part(value_pos, value_len));
}

// ---- CSV ------------------------------------------------------------------------------------

// Copies of CSV values with their escapes removed; reused so that a message allocates only
// what it appends to its own buffer.
std::string& ValueScratch() {
  thread_local std::string scratch;
  return scratch;
}

// Sets column `column` ("001", "002", ..., "1000", ...) from the raw value at the cursor
// positions; a value marked `escaped` is copied without its backslashes and doubled quotes.
void EmitColumn(Message& msg, const Cursor& cur, std::size_t column, std::size_t value_pos,
                std::size_t value_len, bool escaped) {
  // The caller has already counted the column, so "a,,c" sets "001" and "003" and leaves "002"
  // out.
  if (value_len == 0) return;
  MessagePart value = cur.Part(value_pos, value_len);
  if (escaped) {
    const std::string_view raw = cur.View().substr(value_pos, value_len);
    std::string& copy = ValueScratch();
    copy.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // Drops the first byte of a pair, so `a""b\,c` becomes `a"b,c`. A backslash or quote in last
      // place has no partner and is copied as it is.
      if (i + 1 < raw.size() && (raw[i] == '\\' || (raw[i] == '"' && raw[i + 1] == '"'))) ++i;
      copy.push_back(raw[i]);
    }
    // Appending may move the buffer under `raw`, so it must wait until the copy is complete.
    value = msg.Append(copy);
  }
  char digits[24];
  // The error code needs no check: a 64-bit number has at most 20 digits, which fit.
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, column);
  std::size_t len = static_cast<std::size_t>(end - digits);
  char name[24] = {'0', '0', '0'};
  // The name starts out as zeros and the digits go behind the padding: column 7 has one digit, pad
  // 2, giving "007"; 1000 has pad 0 and stays whole.
  const std::size_t pad = len < 3 ? 3 - len : 0;
  for (std::size_t i = 0; i < len; ++i) name[pad + i] = digits[i];
  const std::string_view field(name, pad + len);
  msg.SetField(FieldKey(field), field, value);
}

}  // namespace

Parser::Section Sec_CEFBody() {
  return [](Message& msg) {
    Cursor cur(msg);
    const std::string_view s = cur.View();
    if (!(s.starts_with("CEF:1|") || s.starts_with("CEF:0|"))) return true;
    cur.Consume(6);
    // A failing field leaves the cursor behind the last good one and skips the extension, whose
    // start is then unknown.
    for (const CefHeaderField& header : kCefHeader)
      if (!ReadCefHeaderField(msg, cur, header)) return true;
    ReadCefExtension(msg, cur);
    return true;
  };
}

Parser::Section Sec_NameValueFields() {
  return [](Message& msg) {
    enum class State { Between, Name, AfterEquals, Quoted, QuotedEscape, Unquoted };
    const Cursor cur(msg);
    std::string_view s = cur.View();
    // Taken once, so text appended to the buffer during the scan cannot lengthen it.
    const std::size_t n = s.size();
    State state = State::Between;
    std::size_t name_pos = 0, name_len = 0, value_pos = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = s[i];
      switch (state) {
        case State::Between:
          if (!IsWhitespace(c)) {
            name_pos = i;
            state = State::Name;
          }
          break;
        case State::Name:
          if (c == '=') {
            name_len = i - name_pos;
            state = State::AfterEquals;
          } else if (IsWhitespace(c)) {
            // A word without "=" is dropped: "up a=1" sets only "a".
            state = State::Between;
          }
          break;
        case State::AfterEquals:
          if (c == '"') {
            value_pos = i + 1;
            state = State::Quoted;
          } else if (IsWhitespace(c)) {
            SetNamedValue(msg, cur, name_pos, name_len, i, 0);
            s = cur.View();
            state = State::Between;
          } else {
            value_pos = i;
            state = State::Unquoted;
          }
          break;
        case State::Quoted:
          if (c == '\\') {
            state = State::QuotedEscape;
          } else if (c == '"') {
            // The value goes in as received, without its outer quotes but with its backslashes;
            // QuotedEscape only keeps an escaped quote from ending it.
            SetNamedValue(msg, cur, name_pos, name_len, value_pos, i - value_pos);
            s = cur.View();
            state = State::Between;
          }
          break;
        case State::QuotedEscape:
          state = State::Quoted;
          break;
        case State::Unquoted:
          if (IsWhitespace(c)) {
            SetNamedValue(msg, cur, name_pos, name_len, value_pos, i - value_pos);
            s = cur.View();
            state = State::Between;
          }
          break;
      }
    }
    // The end of the text closes an unquoted or empty value as whitespace would. A quoted value
    // still open here is dropped.
    if (state == State::Unquoted)
      SetNamedValue(msg, cur, name_pos, name_len, value_pos, n - value_pos);
    else if (state == State::AfterEquals)
      SetNamedValue(msg, cur, name_pos, name_len, n, 0);
    return true;
  };
}

Parser::Section Sec_ExtractCSV() {
  return [](Message& msg) {
    enum class State { Start, Unquoted, Quoted, QuotedEscape, AfterQuote, SkipToComma };
    const Cursor cur(msg);
    std::string_view s = cur.View();
    const std::size_t n = s.size();
    State state = State::Start;
    std::size_t column = 0;
    std::size_t value_pos = 0, value_end = 0;
    bool escaped = false;
    // Numbers the column and passes on the current `value_pos` and `escaped`, so it must run
    // before the next column resets them.
    auto emit = [&](std::size_t end) {
      EmitColumn(msg, cur, ++column, value_pos, end - value_pos, escaped);
      s = cur.View();  // the buffer may have moved
    };
    for (std::size_t i = 0; i < n; ++i) {
      const char c = s[i];
      switch (state) {
        case State::Start:
          escaped = false;
          // A quote opens a quoted column only as its first byte; after a leading space or any
          // other byte it is ordinary text.
          if (c == '"') {
            value_pos = i + 1;
            state = State::Quoted;
          } else if (c == ',') {
            ++column;
          } else {
            value_pos = i;
            state = State::Unquoted;
          }
          break;
        case State::Unquoted:
          if (c == ',') {
            emit(i);
            state = State::Start;
          }
          break;
        case State::Quoted:
          if (c == '\\') {
            escaped = true;
            state = State::QuotedEscape;
          } else if (c == '"') {
            // This quote may close the value or be the first of a doubled one, so its place is
            // kept until the next byte decides. In `"a""b",c` the quote at 2 is followed by
            // another and reading goes on; the one at 5 is followed by a comma, so bytes 1 to 4
            // are emitted and become `a"b`.
            value_end = i;
            state = State::AfterQuote;
          }
          break;
        case State::QuotedEscape:
          state = State::Quoted;
          break;
        case State::AfterQuote:
          if (c == '"') {
            escaped = true;
            state = State::Quoted;
          } else if (c == ',') {
            emit(value_end);
            state = State::Start;
          } else if (!IsWhitespace(c)) {
            // Text behind the closing quote is ignored up to the comma: `"a"x,b` gives "a" and
            // "b". The value is emitted here, so SkipToComma must not emit it again.
            emit(value_end);
            state = State::SkipToComma;
          }
          break;
        case State::SkipToComma:
          if (c == ',') state = State::Start;
          break;
      }
    }
    // The last column has no comma to emit it. Unlike in name=value pairs, an unclosed quoted
    // value is kept up to the end of the text; a trailing comma adds no field.
    switch (state) {
      case State::Unquoted:
      case State::Quoted:
      case State::QuotedEscape:
        emit(n);
        break;
      case State::AfterQuote:
        emit(value_end);
        break;
      case State::Start:
      case State::SkipToComma:
        break;
    }
    return true;
  };
}

}  // namespace syslog::parser
