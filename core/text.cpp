/*
 * Converts text between UTF-8, UTF-16 and wchar_t, finds character edges in UTF-8 and escapes
 * HTML. Malformed input becomes U+FFFD instead of an error. There are two UTF-8 decoders:
 * DecodeOne, behind AnsiToWide and so behind AnsiToUtf8 and the message helpers, and the loop in
 * Utf8ToWide, which can give a different number of replacements for the same bad bytes. Both
 * WideToUtf8 overloads encode through AppendUtf8.
 */
#include "core/text.h"

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace core {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i past it. A malformed sequence yields
// U+FFFD and advances past its maximal valid prefix (at least one byte), the way the Unicode
// standard recommends, so one bad byte never swallows the good text after it.
char32_t DecodeOne(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int length;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 could only start overlong forms, and F5 to FF would pass U+10FFFF. They reach the
  // last branch together with stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    ++i;
    return kReplacement;
  }
  std::size_t k = i + 1;
  for (int n = 1; n < length; ++n, ++k) {
    if (k >= text.size()) {
      i = k;
      return kReplacement;
    }
    const unsigned char b = byte(k);
    const unsigned char min = n == 1 ? lo : 0x80;
    const unsigned char max = n == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      // The offending byte is left for the next call: E2 82 41 gives one U+FFFD for the first two
      // bytes, then the letter A.
      i = k;
      return kReplacement;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  i = k;
  return cp;
}

}  // namespace

namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length a lead byte announces; 0 for a byte that starts no multi-byte sequence.
std::size_t SequenceLength(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  // These lead ranges match those in DecodeOne; the boundary functions and the decoder disagree if
  // only one is changed.
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

}  // namespace

bool ContainsBytes(std::string_view text, std::string_view needle) {
  // memmem answers an empty needle with the start of the text, which may be null for an empty view
  // and would read as not found.
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  // glibc's memmem is the Two-Way search: linear time, constant space.
  return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

// Moves a position inside a character back to its lead byte. In 61 E2 82 AC, position 3 steps over
// 82 to E2, whose length 3 exceeds the distance 2, so the result is 1.
std::size_t Utf8FloorBoundary(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  if (!IsContinuation(text[pos])) return pos;
  // The lead byte is at most three bytes back, with only continuation bytes between.
  for (std::size_t back = 1; back <= 3 && back <= pos; ++back) {
    const std::size_t start = pos - back;
    if (IsContinuation(text[start])) continue;
    const std::size_t length = SequenceLength(text[start]);
    // In C3 A9 80, position 2 is two bytes after a lead that announces only two, so the stray 80
    // is its own boundary.
    return length > back ? start : pos;  // else no lead byte claims the byte at `pos`
  }
  // Reached when the bytes before are all continuation bytes, up to three back or to the start of
  // the text.
  return pos;
}

// Moves a position inside a character forward to its end: in 61 E2 82 AC, position 2 gives 4. A
// character cut short ends at the first byte that does not continue it.
std::size_t Utf8CeilBoundary(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  const std::size_t start = Utf8FloorBoundary(text, pos);
  if (start == pos) return pos;
  // The end of that character: its continuation bytes, as many as the lead byte asks for.
  std::size_t end = start + 1;
  const std::size_t length = SequenceLength(text[start]);
  while (end < start + length && end < text.size() && IsContinuation(text[end])) ++end;
  return end;
}

// Surrogates and values above U+10FFFF are not checked here; both WideToUtf8 overloads replace
// them before calling.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u16string AnsiToWide(std::string_view text) {
  std::u16string out;
  // Enough for any input: no sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = DecodeOne(text, i);
    if (cp >= 0x10000) {
      // A surrogate pair carries the 20 bits left after subtracting 0x10000: U+1F600 leaves
      // 0xF600, which splits into D83D and DE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  // Drops one trailing NUL, so a view that counts its terminator converts like one that does not.
  // A second NUL stays.
  if (!out.empty() && out.back() == u'\0') out.pop_back();
  return out;
}

// Collects continuation bytes by their bit pattern first and judges the value afterwards, unlike
// DecodeOne, which limits the second byte at once. So E0 80 41 gives one U+FFFD and A here, but
// two and A there. A trailing NUL is kept.
std::u16string Utf8ToWide(const char* begin, const char* end) {
  std::u16string out;
  out.reserve(static_cast<std::size_t>(end - begin));
  const auto* p = reinterpret_cast<const unsigned char*>(begin);
  const auto* const last = reinterpret_cast<const unsigned char*>(end);
  while (p != last) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      out += static_cast<char16_t>(lead);
      ++p;
      continue;
    }
    int more;
    char32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      cp = lead & 0x07;
    } else {
      out += static_cast<char16_t>(kReplacement);
      ++p;
      continue;
    }
    const unsigned char* q = p + 1;
    bool cut = false;
    for (int n = 0; n < more; ++n, ++q) {
      // The end test must come first, as q may already point past the last byte.
      if (q == last || (*q & 0xC0) != 0x80) {
        cut = true;
        break;
      }
      cp = (cp << 6) | (*q & 0x3F);
    }
    if (cut) {
      // Resume at the byte that broke the sequence (or stop at the end): it may be a quote or
      // backslash that an escaper put there.
      out += static_cast<char16_t>(kReplacement);
      p = q;
      continue;
    }
    // Indexed by the number of continuation bytes; a smaller value is an overlong form. E0 80 80
    // decodes to 0, below 0x800, and is rejected.
    static constexpr char32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kShortest[more] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      out += static_cast<char16_t>(kReplacement);
      ++p;  // each continuation byte then gives its own U+FFFD
      continue;
    }
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    p = q;
  }
  return out;
}

// Orders by UTF-16 units, which differs from byte order above the surrogates: U+E000 sorts before
// U+10000 as bytes (EE against F0) but after it here (E000 against D800). An ASCII start is
// compared directly, without conversion.
int CompareUtf16Units(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x >= 0x80 || y >= 0x80) {
      // Everything before i was equal ASCII, so both rests begin on a character boundary.
      // Different malformed bytes can compare equal, since both become U+FFFD.
      const int c = Utf8ToWide(a.substr(i)).compare(Utf8ToWide(b.substr(i)));
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::string WideToUtf8(const char16_t* begin, const char16_t* end) {
  std::string out;
  // Only a starting size: one unit can need three bytes, and the string then grows.
  out.reserve(static_cast<std::size_t>(end - begin));
  for (const char16_t* p = begin; p != end; ++p) {
    const char16_t u = *p;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // Only a valid low surrogate is consumed with the high one; any other unit is handled by the
      // next round. D83D DE00 joins to 0x10000 + 0xF400 + 0x200, which is U+1F600.
      if (p + 1 != end && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(p[1]) - 0xDC00));
        ++p;
      } else {
        AppendUtf8(out, kReplacement);
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::wstring Utf16ToWchar(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // A four-byte wchar_t, as on Linux, holds the whole code point; a two-byte one keeps the
      // pair as it is.
      if constexpr (sizeof(wchar_t) >= 4) {
        out += static_cast<wchar_t>(0x10000 + ((char32_t(u) - 0xD800) << 10) +
                                    (char32_t(text[i + 1]) - 0xDC00));
      } else {
        out += static_cast<wchar_t>(u);
        out += static_cast<wchar_t>(text[i + 1]);
      }
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out += static_cast<wchar_t>(kReplacement);
    } else {
      out += static_cast<wchar_t>(u);
    }
  }
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Through an unsigned type of the same width: a 16-bit wchar_t may be signed.
    using Unit = std::conditional_t<sizeof(wchar_t) == 2, char16_t, char32_t>;
    char32_t cp = static_cast<Unit>(text[i]);
    // Pairs are joined whatever the width of wchar_t, so UTF-16 units stored in 32-bit characters
    // convert as well.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
      const char32_t next = static_cast<Unit>(text[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    // Catches surrogates left unpaired, and negative 32-bit values, which became large numbers in
    // the unsigned conversion.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    AppendUtf8(out, cp);
  }
  return out;
}

std::string AnsiToUtf8(const char* text) {
  // The null test must precede the view, which may not be built from a null pointer.
  if (text == nullptr || *text == '\0') return {};
  return AnsiToUtf8(std::string_view(text));
}

// Decodes its input as UTF-8, whatever the name suggests. The trip through UTF-16 leaves
// well-formed text unchanged, except for one trailing NUL, and replaces malformed sequences.
std::string AnsiToUtf8(std::string_view text) {
  if (text.empty()) return {};
  return WideToUtf8(AnsiToWide(text));
}

std::string ErrorMessage(const boost::system::error_code& ec) { return AnsiToUtf8(ec.message()); }

std::string ExceptionMessage(const std::exception& e) { return AnsiToUtf8(e.what()); }

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Working byte by byte cannot split a character, as every byte of a multi-byte UTF-8 sequence is
  // 0x80 or above. The single pass never escapes the ampersands it has just written.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace core
