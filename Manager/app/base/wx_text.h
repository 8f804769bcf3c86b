#pragma once
// Text crosses into wx here only: UTF-8 inside, wx strings in the windows. Stored texts keep
// "\r\n" line breaks; a text control shows them as "\n".

#include <string>
#include <string_view>

#include <wx/string.h>

inline wxString ToWx(std::string_view utf8) {
  return wxString::FromUTF8(utf8.data(), utf8.size());
}

// The text with every "\r\n" shown as "\n".
inline wxString ToWxLines(std::string_view utf8) {
  std::string lines;
  lines.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    lines += utf8[i];
  }
  return ToWx(lines);
}

inline std::string FromWx(const wxString& text) { return text.ToStdString(wxConvUTF8); }
