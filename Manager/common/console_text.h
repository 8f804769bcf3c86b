#pragma once
// Console text is UTF-8 in std::string, as everywhere in the programs; wx strings hold wchar_t
// text, one wchar_t per code point. The windows convert at their boundary only: Utf8ToWide
// below on the way in, core::WideToUtf8 (core/text.h) on the way out. System texts and error
// messages become UTF-8 with core::AnsiToUtf8 and core::ErrorMessage.
// Every conversion turns an invalid sequence or a lone surrogate into U+FFFD; none fails.

#include <string>
#include <string_view>

namespace core {

// The whole UTF-8 string as wide text, for a window. (The string_view overload of core/text.h
// gives char16_t units instead.)
std::wstring Utf8ToWide(const std::string& text);

// The bytes as well-formed UTF-8: each invalid or incomplete sequence becomes U+FFFD as
// core::Utf8ToWide decodes it; NUL bytes and valid text stay as they are. For bytes from files,
// the system and settings before they become console text.
std::string ToValidUtf8(std::string_view bytes);

// One account text from a user name and a domain as the editors keep them apart: both
// trimmed of blanks and tabs; an empty user gives ""; a user holding a backslash or "@" is taken
// alone; else "DOMAIN\user" unless the domain is empty or ".", which gives the user alone.
// core::SplitAccountName reads such a text back into the same account.
std::string JoinAccountName(std::string_view user, std::string_view domain);

}  // namespace core
