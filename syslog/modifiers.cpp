#include "syslog/modifiers.h"

#include <locale.h>

#include <algorithm>
#include <cwctype>
#include <new>
#include <utility>

#include "core/text.h"
#include "syslog/regex_util.h"
#include "syslog/render_limit.h"

namespace syslog::printer {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

template <class Pred>
bool AnyByte(const std::string& text, Pred pred) {
  return std::any_of(text.begin(), text.end(),
                     [&](char c) { return pred(static_cast<unsigned char>(c)); });
}

// The built-in UTF-8 C locale maps case for every letter; the plain C locale only for ASCII.
locale_t CaseLocale() {
  static const locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return l ? l : ::newlocale(LC_CTYPE_MASK, "C", locale_t{});
  }();
  return loc;
}

// Case conversion per UTF-16 code unit: ASCII as ASCII, 0x80-0xFF and surrogates unchanged (so
// the mapping never changes a text's length in code units), the rest by the system's simple
// one-to-one mapping when that maps to one code unit again.
template <bool kUpper>
char16_t MapUnit(char16_t u) {
  if (u < 0x80) {
    if (kUpper && u >= u'a' && u <= u'z') return static_cast<char16_t>(u - 32);
    if (!kUpper && u >= u'A' && u <= u'Z') return static_cast<char16_t>(u + 32);
    return u;
  }
  if (u < 0x100 || (u >= 0xD800 && u <= 0xDFFF)) return u;
  const wint_t m = kUpper ? ::towupper_l(u, CaseLocale()) : ::towlower_l(u, CaseLocale());
  if (m > 0xFFFF || (m >= 0xD800 && m <= 0xDFFF)) return u;
  return static_cast<char16_t>(m);
}

template <bool kUpper>
std::string ConvertCase(std::string text) {
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) break;
    if (kUpper && c >= 'a' && c <= 'z') text[i] = static_cast<char>(c - 32);
    if (!kUpper && c >= 'A' && c <= 'Z') text[i] = static_cast<char>(c + 32);
  }
  if (i == text.size()) return text;
  try {
    std::u16string rest = core::Utf8ToWide(text.data() + i, text.data() + text.size());
    for (char16_t& u : rest) u = MapUnit<kUpper>(u);
    std::string converted = core::WideToUtf8(rest);
    text.replace(i, std::string::npos, converted);
  } catch (const std::bad_alloc&) {
    // Keep the ASCII part converted and the rest as it was.
  }
  return text;
}

// Leading decimal digits of `s` from `pos`, at most `max_digits` of them.
std::uint32_t ReadDigits(std::string_view s, std::size_t& pos, int max_digits) {
  std::uint32_t n = 0;
  for (int k = 0; k < max_digits && pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++k, ++pos)
    n = n * 10 + static_cast<std::uint32_t>(s[pos] - '0');
  return n;
}

std::string Empty(std::string, int) { return {}; }
std::string Identity(std::string value, int) { return value; }

}  // namespace

std::string ApplyChain(const ModChain& chain, std::string value, int depth) {
  RenderLimit* limit = RenderLimit::Active();
  for (const Modifier& m : chain) {
    if (limit != nullptr && limit->Stopped()) return {};
    value = m(std::move(value), depth);
    if (limit != nullptr && !limit->ChargeValue(value)) break;
  }
  return value;
}

std::string Upper(std::string text) { return ConvertCase<true>(std::move(text)); }
std::string Lower(std::string text) { return ConvertCase<false>(std::move(text)); }

std::string EscSQL(std::string text) {
  if (!AnyByte(text, [](unsigned char c) { return c == 0 || c == '\'' || c == '\\'; })) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) {
    if (c == '\0') {
      out += "\\0";
    } else if (c == '\'') {
      out += "''";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

std::string EscSQLite(std::string text) {
  if (!AnyByte(text, [](unsigned char c) { return c == 0 || c == '\''; })) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) {
    if (c == '\0') {
      out += "\\0";
    } else if (c == '\'') {
      out += "''";
    } else {
      out += c;
    }
  }
  return out;
}

std::string EscCSV(std::string text) {
  if (text.find('"') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out;
}

std::string EscCSV2(std::string text) {
  // A leading formula mark would make a spreadsheet evaluate the cell; the tab keeps it text.
  // The tab goes inside the quotes: before the opening quote it would make the whole cell an
  // unquoted one, which every CSV reader splits at its commas.
  const bool formula =
      !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@');
  const bool quote = text.find_first_of("\"\n\r,") != std::string::npos;
  if (!formula && !quote) return text;
  std::string out;
  out.reserve(text.size() + 5);
  if (quote) out += '"';
  if (formula) out += '\t';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string EscURL(std::string text) {
  const auto keep = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
  };
  const std::size_t n = static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [&](char c) { return !keep(c); }));
  if (n == 0) return text;
  std::size_t src = text.size();
  std::size_t dst = text.size() + 2 * n;
  text.resize(dst);
  // Encoding from the end in place: the write position never overtakes the read position.
  while (src > 0) {
    const unsigned char c = static_cast<unsigned char>(text[--src]);
    if (keep(c)) {
      text[--dst] = static_cast<char>(c);
    } else {
      text[--dst] = kHexUpper[c & 0x0F];
      text[--dst] = kHexUpper[c >> 4];
      text[--dst] = '%';
    }
  }
  return text;
}

std::string EscHTML(std::string text) {
  if (text.find_first_of("&<>'\"") == std::string::npos) return text;
  return core::EscapeHtml(text);
}

std::string EscJSON(std::string text) {
  if (!AnyByte(text, [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }))
    return text;
  std::string out;
  out.reserve(text.size() + text.size() / 4 + 2);
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHexLower[c >> 4];
          out += kHexLower[c & 0x0F];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::string EscDBLQ(std::string text) {
  if (text.find_first_of("\"\\") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string EscFNAME(std::string text) {
  for (char& ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' ||
        c == '>' || c == '?' || c == '\\' || c == '|')
      ch = '_';
  }
  // With no separator left the value is one path component; "." and ".." would still name the
  // folder itself or its parent, so they are replaced as well (the length is kept).
  if (text == "." || text == "..") std::fill(text.begin(), text.end(), '_');
  return text;
}

std::string EscCMD(std::string text) {
  if (text.find_first_of(" \t\n\v\"") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 4 + 2);
  out += '"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < text.size() && text[i] == '\\') {
      ++backslashes;
      ++i;
    }
    if (i == text.size()) {
      // The closing quote follows: every backslash before it must be doubled.
      out.append(2 * backslashes, '\\');
      break;
    }
    if (text[i] == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    out += text[i];
  }
  out += '"';
  return out;
}

namespace {
constexpr std::pair<std::string_view, KeywordFunc> kKeywords[] = {
    {"UPPER", &Upper},     {"lower", &Lower},       {"EscSQL", &EscSQL},   {"EscCSV", &EscCSV},
    {"EscCSV2", &EscCSV2}, {"EscURL", &EscURL},     {"EscHTML", &EscHTML}, {"EscJSON", &EscJSON},
    {"EscDBLQ", &EscDBLQ}, {"EscFNAME", &EscFNAME}, {"EscCMD", &EscCMD},
};
}  // namespace

std::span<const std::pair<std::string_view, KeywordFunc>> Keywords() { return kKeywords; }

KeywordFunc FindKeyword(std::string_view keyword) {
  for (const auto& [name, func] : kKeywords)
    if (name == keyword) return func;
  return nullptr;
}

// The cuts count bytes but never split a character: a range that begins or ends inside one
// leaves that character out, so a valid text stays valid UTF-8 (core::Utf8*Boundary).
Modifier Substring(std::string_view token) {
  std::size_t pos = 0;
  if (!token.empty() && token[0] == '#') {
    pos = 1;
    const std::uint32_t n = ReadDigits(token, pos, 4);
    if (n == 0) return &Empty;
    return [n](std::string value, int) {
      if (value.size() > n) value.erase(0, core::Utf8CeilBoundary(value, value.size() - n));
      return value;
    };
  }
  const std::uint32_t n = ReadDigits(token, pos, 5);
  if (pos >= token.size() || token[pos] != '#') return NullFunc();
  ++pos;
  if (pos == token.size()) {
    return [n](std::string value, int) {
      if (n >= value.size()) return std::string();
      value.erase(0, core::Utf8CeilBoundary(value, n));
      return value;
    };
  }
  std::uint32_t m = 0;
  while (pos < token.size() && token[pos] >= '0' && token[pos] <= '9' && m < 99999)
    m = m * 10 + static_cast<std::uint32_t>(token[pos++] - '0');
  if (m == 0) return &Empty;
  return [n, m](std::string value, int) {
    if (n >= value.size()) return std::string();
    const std::size_t start = core::Utf8CeilBoundary(value, n);
    const std::size_t end = core::Utf8FloorBoundary(value, std::size_t{n} + m);
    return end > start ? value.substr(start, end - start) : std::string();
  };
}

Modifier LimitLength(std::string_view token) {
  std::size_t pos = 0;
  const std::uint32_t n = ReadDigits(token, pos, 5);
  return [n](std::string value, int) {
    if (value.size() > n) value.resize(core::Utf8FloorBoundary(value, n));
    return value;
  };
}

Modifier DefaultValue(std::string text) {
  return [text = std::move(text)](std::string value, int) { return value.empty() ? text : value; };
}

Modifier NullFunc() { return &Identity; }

Modifier RegexGroups(std::shared_ptr<const core::Regex> re) {
  return [re = std::move(re)](std::string value, int) {
    if (RegexTextTooLong(value)) return std::string();  // never matches: not converted
    const std::wstring wide = ToWideText(value);
    core::RegexSpans spans;
    if (!RegexSearch(wide, spans, *re)) return std::string();
    std::wstring groups;
    for (std::size_t g = 1; g < spans.size(); ++g)
      if (spans[g].matched) groups.append(wide, spans[g].offset, spans[g].length);
    return FromWideText(groups);
  };
}

}  // namespace syslog::printer
