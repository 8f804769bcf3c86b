#include "syslog/sections_header.h"

#include <array>
#include <cstddef>
#include <string>

#include "syslog/detail_sections.h"

namespace syslog::parser {

namespace {

using detail::Cursor;
using detail::FixedName;
using detail::IsDigit;
using detail::IsWhitespace;
using detail::Named;

constexpr std::size_t kNpos = std::string_view::npos;

constexpr FixedName kTimestamp = Named("TIMESTAMP");
constexpr FixedName kHostname = Named("HOSTNAME");
constexpr FixedName kAppName = Named("APPNAME");
constexpr FixedName kProcId = Named("PROCID");
constexpr FixedName kMsgId = Named("MSGID");
// The whole structured-data text, elements and brackets as received, so that a template can
// pass it on unchanged ("{SD}" in the forwarder's RFC 5424 formats).
constexpr FixedName kSd = Named("SD");

// The longest header tokens and the longest legacy host name.
constexpr std::size_t kMaxHostname = 255;
constexpr std::size_t kMaxAppName = 48;
constexpr std::size_t kMaxProcId = 128;
constexpr std::size_t kMaxMsgId = 32;

// Built structured-data field names and unescaped values; reused so that parsing a message
// allocates only what it appends to the message's own buffer.
std::string& NameScratch() {
  thread_local std::string scratch;
  return scratch;
}
std::string& ValueScratch() {
  thread_local std::string scratch;
  return scratch;
}

// One RFC 5424 header token (HOSTNAME, APPNAME, PROCID, MSGID) of at most `limit` bytes.
enum class Token { Value, Nil, Fail };
Token ReadToken(Cursor& cur, std::size_t limit, MessagePart& value) {
  const std::string_view s = cur.View();
  if (s.size() >= 2 && s[0] == '-' && s[1] == ' ') {
    cur.Consume(2);
    return Token::Nil;
  }
  const std::size_t space = s.substr(0, limit + 1).find(' ');
  if (space == 0) {
    cur.Consume(1);
    return Token::Fail;
  }
  if (space == kNpos) return Token::Fail;
  value = cur.Part(0, space);
  cur.Consume(space + 1);
  return Token::Value;
}

bool IsYear(std::string_view s, std::size_t pos) {
  return (s[pos] == '1' || s[pos] == '2') && IsDigit(s[pos + 1]) && IsDigit(s[pos + 2]) &&
         IsDigit(s[pos + 3]);
}

bool IsMonth(std::string_view s, std::size_t pos) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (std::string_view month : kMonths)
    if (lower(s[pos]) == month[0] && lower(s[pos + 1]) == month[1] && lower(s[pos + 2]) == month[2])
      return true;
  return false;
}

// The legacy (RFC 3164 style) timestamp at the cursor, with optional years and milliseconds.
// Consumes it and one space behind it; the null part, with nothing consumed, when it fails.
MessagePart ReadLegacyTimestamp(Cursor& cur) {
  const std::string_view s = cur.View();
  const std::size_t n = s.size();
  std::size_t p = 0;
  bool have_year = false;
  if (n >= 5 && IsYear(s, 0) && s[4] == ' ') {
    p = 5;
    have_year = true;
  }
  if (n - p < 7) return kNullPart;
  if (!IsMonth(s, p) || s[p + 3] != ' ') return kNullPart;
  if (!((s[p + 4] >= '0' && s[p + 4] <= '3') || s[p + 4] == ' ') || !IsDigit(s[p + 5]) ||
      s[p + 6] != ' ')
    return kNullPart;
  p += 7;
  if (!have_year && n - p > 4 && IsYear(s, p) && s[p + 4] == ' ') {
    p += 5;
    have_year = true;
  }
  if (n - p < 8) return kNullPart;
  if (!(s[p] >= '0' && s[p] <= '2') || !IsDigit(s[p + 1]) || s[p + 2] != ':' ||
      !(s[p + 3] >= '0' && s[p + 3] <= '5') || !IsDigit(s[p + 4]) || s[p + 5] != ':' ||
      !(s[p + 6] >= '0' && s[p + 6] <= '5') || !IsDigit(s[p + 7]))
    return kNullPart;
  p += 8;
  if (n - p >= 1 && s[p] == '.') {
    if (n - p < 4 || !IsDigit(s[p + 1]) || !IsDigit(s[p + 2]) || !IsDigit(s[p + 3]))
      return kNullPart;
    p += 4;
  }
  if (!have_year && n - p >= 6 && s[p] == ' ' && IsDigit(s[p + 1]) && IsDigit(s[p + 2]) &&
      IsDigit(s[p + 3]) && IsDigit(s[p + 4]) && s[p + 5] == ' ') {
    const int year =
        (s[p + 1] - '0') * 1000 + (s[p + 2] - '0') * 100 + (s[p + 3] - '0') * 10 + (s[p + 4] - '0');
    if (year >= 1950 && year <= 2200) p += 5;
  }
  const MessagePart stamp = cur.Part(0, p);
  cur.Consume(p < n && s[p] == ' ' ? p + 1 : p);
  return stamp;
}

// Sets the field "SD-ID:name" of one structured-data parameter; `value` is the raw text
// between the quotes (positions relative to the cursor), `escaped` when it holds a backslash.
void SetSdParam(Message& msg, const Cursor& cur, std::size_t id_pos, std::size_t id_len,
                std::size_t name_pos, std::size_t name_len, std::size_t value_pos,
                std::size_t value_len, bool escaped) {
  MessagePart value = cur.Part(value_pos, value_len);
  if (escaped) {
    const std::string_view raw = cur.View().substr(value_pos, value_len);
    std::string& unescaped = ValueScratch();
    unescaped.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) ++i;  // a final backslash stays
      unescaped.push_back(raw[i]);
    }
    value = msg.Append(unescaped);
  }
  const std::string_view s = cur.View();
  std::string& name = NameScratch();
  name.assign(s.substr(id_pos, id_len));
  name.push_back(':');
  name.append(s.substr(name_pos, name_len));
  msg.SetField(FieldKey(name), name, value);
}

// Scans structured-data elements at the cursor, setting their parameters, and returns the
// position behind the "]" of the last complete element. A malformed element ends the scan,
// keeping the parameters it had already read.
std::size_t ScanElements(Message& msg, const Cursor& cur) {
  std::string_view s = cur.View();
  const std::size_t n = s.size();
  std::size_t i = 0;           // the scan position
  std::size_t closed_end = 0;  // behind the "]" of the last complete element
  while (i < n && s[i] == '[') {
    const std::size_t id_pos = ++i;
    while (i < n && !IsWhitespace(s[i]) && s[i] != ']') {
      if (s[i] == '=' || s[i] == '"') return closed_end;
      ++i;
    }
    const std::size_t id_len = i - id_pos;
    for (;;) {
      while (i < n && IsWhitespace(s[i])) ++i;
      if (i >= n) return closed_end;
      if (s[i] == ']') {
        closed_end = ++i;
        break;
      }
      const std::size_t name_pos = i;
      while (i < n && s[i] != '=') {
        if (s[i] == ']') return closed_end;
        ++i;
      }
      if (i >= n) return closed_end;
      const std::size_t name_len = i - name_pos;
      if (++i >= n || s[i] != '"') return closed_end;
      const std::size_t value_pos = ++i;
      bool escaped = false;
      while (i < n && s[i] != '"') {
        if (s[i] == '\\') {
          escaped = true;
          ++i;
        }
        ++i;
      }
      if (i >= n) return closed_end;
      const std::size_t value_len = i - value_pos;
      ++i;
      if (id_len != 0 && name_len != 0) {
        SetSdParam(msg, cur, id_pos, id_len, name_pos, name_len, value_pos, value_len, escaped);
        s = cur.View();  // the buffer may have moved
      }
    }
  }
  return closed_end;
}

// RFC 5424 structured data at the cursor: "-" (nil) or "[SD-ID name="value" ...]" elements.
// The cursor moves behind the last complete element only; those complete elements are "SD".
void ReadStructuredData(Message& msg, Cursor& cur) {
  const std::string_view s = cur.View();
  if (s.empty()) return;
  if (s[0] == '-') {
    cur.Consume(1);
    return;
  }
  const std::size_t end = ScanElements(msg, cur);
  if (end != 0) kSd.Set(msg, cur.Part(0, end));
  cur.Consume(end);
}

void RfcBranch(Message& msg, Cursor& cur) {
  std::string_view s = cur.View();
  const std::size_t n = s.size();
  if (n >= 2 && s[0] == '-' && s[1] == ' ') {
    // A nil timestamp (a sender without a clock, "logger --rfc5424=notime"): the other header
    // fields still follow, and TIMESTAMP stays unset.
    cur.Consume(2);
  } else {
    if (n < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
      return;
    const std::size_t space = s.substr(0, 33).find(' ', 19);
    if (space == kNpos) return;
    kTimestamp.Set(msg, cur.Part(0, space));
    cur.Consume(space + 1);
  }

  struct TokenField {
    const FixedName* field;
    std::size_t limit;
  };
  static constexpr TokenField kTokens[] = {{&kHostname, kMaxHostname},
                                           {&kAppName, kMaxAppName},
                                           {&kProcId, kMaxProcId},
                                           {&kMsgId, kMaxMsgId}};
  for (const TokenField& token : kTokens) {
    MessagePart value;
    switch (ReadToken(cur, token.limit, value)) {
      case Token::Fail:
        return;
      case Token::Nil:
        break;
      case Token::Value:
        token.field->Set(msg, value);
        break;
    }
  }
  ReadStructuredData(msg, cur);
  s = cur.View();
  std::size_t spaces = 0;
  while (spaces < s.size() && s[spaces] == ' ') ++spaces;
  cur.Consume(spaces);
}

void LegacyBranch(Message& msg, Cursor& cur) {
  const MessagePart stamp = ReadLegacyTimestamp(cur);
  if (stamp.Empty()) return;
  kTimestamp.Set(msg, stamp);

  std::string_view s = cur.View();
  const std::size_t space = s.substr(0, kMaxHostname + 1).find(' ');
  if (space == 0) {
    cur.Consume(1);
    return;
  }
  if (space == kNpos) return;
  kHostname.Set(msg, cur.Part(0, space));
  cur.Consume(space + 1);

  s = cur.View();
  const std::size_t colon = s.find(": ");
  if (colon == kNpos) return;
  const std::string_view tag = s.substr(0, colon);
  const MessagePart tag_part = cur.Part(0, colon);
  cur.Consume(colon + 2);
  if (tag.empty()) return;
  const std::size_t open = tag.find('[');
  if (tag.back() == ']' && open != kNpos) {
    const MessagePart app{tag_part.offset, static_cast<std::uint32_t>(open)};
    const std::size_t pid_len = tag.size() - open - 2;
    const MessagePart pid{static_cast<std::uint32_t>(tag_part.offset + open + 1),
                          static_cast<std::uint32_t>(pid_len)};
    kAppName.Set(msg, open == 0 ? kNullPart : app);
    kProcId.Set(msg, pid_len == 0 ? kNullPart : pid);
  } else {
    kAppName.Set(msg, tag_part);
  }
}

}  // namespace

Parser::Section Sec_RfcHeader() {
  return [](Message& msg) {
    Cursor cur(msg);
    const std::string_view s = cur.View();
    if (s.size() >= 2 && s[0] == '1' && s[1] == ' ') {
      cur.Consume(2);
      RfcBranch(msg, cur);
    } else {
      LegacyBranch(msg, cur);
    }
    return true;
  };
}

Parser::Section Sec_RfcSD() {
  return [](Message& msg) {
    Cursor cur(msg);
    ReadStructuredData(msg, cur);
    return true;
  };
}

Parser::Section Sec_FieldTimestampLegacy() {
  return [](Message& msg) {
    Cursor cur(msg);
    kTimestamp.Set(msg, ReadLegacyTimestamp(cur));
    return true;
  };
}

Parser::Section Sec_SkipSymbols(std::string_view symbols) {
  if (symbols.size() == 1)
    return [c = symbols[0]](Message& msg) {
      Cursor cur(msg);
      const std::string_view s = cur.View();
      std::size_t run = 0;
      while (run < s.size() && s[run] == c) ++run;
      cur.Consume(run);
      return true;
    };
  return [text = std::string(symbols)](Message& msg) {
    Cursor cur(msg);
    if (cur.View().starts_with(text)) cur.Consume(text.size());
    return true;
  };
}

Parser::Section Sec_SkipUntil(std::string_view until) {
  if (until.size() == 1)
    return [c = until[0]](Message& msg) {
      Cursor cur(msg);
      const std::size_t at = cur.View().find(c);
      cur.Consume(at == kNpos ? cur.Size() : at);
      return true;
    };
  return [text = std::string(until)](Message& msg) {
    Cursor cur(msg);
    const std::size_t at = cur.View().find(text);
    if (at == kNpos) return false;
    cur.Consume(at + text.size());
    return true;
  };
}

Parser::Section Sec_FieldUntil(std::string_view until, std::string_view name, int max_len) {
  // A negative limit is no limit, as 0 is, for both variants.
  const std::size_t limit = max_len <= 0 ? kNpos : static_cast<std::size_t>(max_len);
  if (until.size() == 1)
    return [c = until[0], name = std::string(name), key = FieldKey(name), limit](Message& msg) {
      Cursor cur(msg);
      const std::size_t at = cur.View().find(c);
      if (at == kNpos || at > limit) return false;
      msg.SetField(key, name, cur.Part(0, at));
      cur.Consume(at + 1);
      return true;
    };
  return [text = std::string(until), name = std::string(name), key = FieldKey(name),
          limit](Message& msg) {
    Cursor cur(msg);
    const std::size_t at = cur.View().find(text);
    if (at == kNpos || at >= limit) return false;
    msg.SetField(key, name, cur.Part(0, at));
    cur.Consume(at + text.size());
    return true;
  };
}

}  // namespace syslog::parser
