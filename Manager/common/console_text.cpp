#include "Manager/common/console_text.h"

#include "core/text.h"

namespace core {

std::wstring Utf8ToWide(const std::string& text) {
  return Utf16ToWchar(Utf8ToWide(std::string_view(text)));
}

std::wstring AnsiToWide(const char* text) {
  if (text == nullptr || *text == '\0') return {};
  return Utf16ToWchar(AnsiToWide(std::string_view(text)));
}

std::wstring ErrorMessageToWide(const boost::system::error_code& ec) {
  // The message's bytes are system text, like any other message the system gives us.
  return AnsiToWide(ec.message().c_str());
}

}  // namespace core
