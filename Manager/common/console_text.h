#pragma once
// The console's wide-text forms of the shared conversions. Console texts are std::wstring, one
// wchar_t per code point as wx strings hold them; the services' texts are UTF-8. These sit
// beside core/text.h's UTF-16 forms: AnsiToWide of a C string and Utf8ToWide of a std::string
// give wchar_t text here, the string_view overloads there give char16_t units.
// Every conversion turns an invalid sequence or a lone surrogate into U+FFFD; none fails.

#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace core {

// The whole UTF-8 string as wide text.
std::wstring Utf8ToWide(const std::string& text);

// Text in the system's code page (UTF-8 here) as wide text; null or empty gives empty.
std::wstring AnsiToWide(const char* text);

// The error's message as wide text.
std::wstring ErrorMessageToWide(const boost::system::error_code& ec);

}  // namespace core
