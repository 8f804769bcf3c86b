#pragma once
// Text conversions for texts that come from the system (error messages, exception texts) and
// for the few places that need UTF-16 code units. All text inside the programs is UTF-8; the
// system's own code page here is UTF-8 too, so "ANSI" input is decoded as UTF-8, and every
// malformed sequence becomes U+FFFD instead of reaching a log line or JSON reply as bad bytes.

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace core {

// Decodes UTF-8 to UTF-16; each maximal malformed subsequence becomes U+FFFD. One trailing NUL
// is dropped.
std::u16string AnsiToWide(std::string_view text);

// Decodes UTF-8 bytes to UTF-16 for the text functions that work on code units (template
// modifiers, filter terms); never fails. A bad lead byte, or a completed sequence that is
// overlong, a surrogate or above U+10FFFF, gives U+FFFD per byte; a sequence cut short by a byte
// that is not a continuation gives one U+FFFD and decoding resumes at that byte, so an escaped
// quote or backslash behind a stray lead byte is never swallowed; a sequence cut short by the
// end of the input gives one U+FFFD. NUL bytes are kept.
std::u16string Utf8ToWide(const char* begin, const char* end);
inline std::u16string Utf8ToWide(std::string_view text) {
  return Utf8ToWide(text.data(), text.data() + text.size());
}

// Orders two UTF-8 texts as their UTF-16 code units would be ordered (negative, 0, positive),
// the order the console's lists and the filter expressions' comparisons use: unlike UTF-8 byte
// order it puts characters beyond U+FFFF (surrogates, 0xD800-0xDFFF) before U+E000-U+FFFF.
// ASCII prefixes are compared as bytes without converting; malformed bytes compare as U+FFFD.
int CompareUtf16Units(std::string_view a, std::string_view b);

// The text with "&", "<", ">", '"' and "'" written as HTML character references, safe inside
// markup and quoted attribute values.
std::string EscapeHtml(std::string_view text);

// Encodes UTF-16 code units as UTF-8. A surrogate without its partner becomes U+FFFD and the
// conversion goes on with the next code unit.
std::string WideToUtf8(const char16_t* begin, const char16_t* end);
inline std::string WideToUtf8(std::u16string_view text) {
  return WideToUtf8(text.data(), text.data() + text.size());
}

// UTF-16 code units to wchar_t text, one wchar_t per code point where wchar_t is 32 bits (as
// on Linux, and in wx strings) and the units unchanged where it is 16 bits. A surrogate pair
// becomes its code point; a surrogate without its partner becomes U+FFFD.
std::wstring Utf16ToWchar(std::u16string_view text);

// wchar_t text to UTF-8, whatever the width of wchar_t: a high and a low surrogate in a row
// (UTF-16 units kept one per wchar_t) are combined; a lone surrogate value, or a value above
// U+10FFFF, becomes U+FFFD.
std::string WideToUtf8(std::wstring_view text);

// Appends one code point as UTF-8. The caller passes a Unicode scalar value (no surrogate,
// nothing above U+10FFFF); the decoders above give only those.
void AppendUtf8(std::string& out, char32_t cp);

// Where a cut of UTF-8 text at byte `pos` goes so that it splits no character: `pos` itself
// when a character starts there (or `pos` is at or past the end, which gives the size);
// otherwise the start of the character that `pos` falls inside (Utf8FloorBoundary) or the byte
// after it (Utf8CeilBoundary). A character is a lead byte with the continuation bytes its
// length asks for (a sequence cut short by the end of the text counts too); a continuation
// byte that belongs to no lead byte is a character of its own, so a cut in malformed text moves
// by at most three bytes.
std::size_t Utf8FloorBoundary(std::string_view text, std::size_t pos);
std::size_t Utf8CeilBoundary(std::string_view text, std::size_t pos);

// Whether `text` contains `needle` as bytes, in time linear in both lengths whatever they hold
// (std::string_view::find compares the needle again at every position where its first byte
// occurs, which a long needle of one repeated byte makes quadratic). An empty needle is in
// every text.
bool ContainsBytes(std::string_view text, std::string_view needle);

// System text to well-formed UTF-8; a null or empty text gives an empty string.
std::string AnsiToUtf8(const char* text);
std::string AnsiToUtf8(std::string_view text);

// The error's message as well-formed UTF-8.
std::string ErrorMessage(const boost::system::error_code& ec);
// The exception's text as well-formed UTF-8.
std::string ExceptionMessage(const std::exception& e);

}  // namespace core
