#include "Manager/common/console_text.h"

#include "core/text.h"

namespace core {

std::wstring Utf8ToWide(const std::string& text) {
  return Utf16ToWchar(Utf8ToWide(std::string_view(text)));
}

std::string ToValidUtf8(std::string_view bytes) {
  return WideToUtf8(Utf8ToWide(bytes));
}

}  // namespace core
