#pragma once
// The console's string table: its numbered texts, kept in code, and the formatting of a
// numbered text with arguments. Texts are UTF-8; those that carry line breaks keep "\r\n".

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

// The text with the id; empty when the table has none.
std::string LoadResString(std::uint32_t id);

// The text formatted with the arguments as below; throws fmt::format_error when its
// placeholders do not fit them.
template <class... Args>
std::string FormatResText(std::string_view text, const Args&... args) {
  static_assert(((std::is_convertible_v<Args, std::string_view> ||
                  std::is_same_v<Args, std::int32_t>)&&...));
  return fmt::vformat(fmt::string_view(text.data(), text.size()), fmt::make_format_args(args...));
}

// The text with the id, formatted with the arguments ("{}" takes the next one, "{0}" and "{1}"
// select one, "{{" and "}}" are braces). Arguments: UTF-8 strings (views), NUL-terminated UTF-8
// strings, 32-bit integers; a string is inserted unchanged. An id without a text gives ""
// whatever the arguments; a text whose placeholders do not fit the arguments throws
// fmt::format_error (a std::runtime_error).
template <class... Args>
std::string FormatResString(std::uint32_t id, const Args&... args) {
  static_assert(sizeof...(Args) >= 1 && sizeof...(Args) <= 2);
  const std::string text = LoadResString(id);
  if (text.empty()) return {};
  return FormatResText(text, args...);
}
