/*
 * Converts text at the window boundary, repairs foreign bytes and joins account names.
 */
#include "Manager/common/console_text.h"

#include <algorithm>

#include "core/text.h"

namespace core {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::wstring Utf8ToWide(const std::string& text) {
  // The string_view cast selects the char16_t overload; without it this function would call itself
  // forever.
  return Utf16ToWchar(Utf8ToWide(std::string_view(text)));
}

std::string ToValidUtf8(std::string_view bytes) {
  // Plain ASCII, nearly every log line and file name, is valid as it stands.
  if (std::all_of(bytes.begin(), bytes.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(bytes);
  // The round trip through UTF-16 does the repair, as decoding replaces each bad sequence.
  return WideToUtf8(Utf8ToWide(bytes));
}

std::string JoinAccountName(std::string_view user, std::string_view domain) {
  user = TrimBlanks(user);
  domain = TrimBlanks(domain);
  if (user.empty()) return {};
  if (user.find_first_of("\\@") != std::string_view::npos) return std::string(user);
  if (domain.empty() || domain == ".") return std::string(user);
  std::string text(domain);
  text += '\\';
  text += user;
  return text;
}

}  // namespace core
