/*
 * Cuts a blob text into "#" sections in one pass, without copying: keys and contents are views
 * into the text, which must outlive them.
 */
#include "syslog/detail_blob_sections.h"

#include <algorithm>
#include <optional>

namespace syslog::detail {

std::vector<BlobSection> ReadBlobSections(std::string_view text) {
  std::vector<BlobSection> sections;
  std::optional<std::string_view> key;  // none until the first "#" line
  std::size_t content_begin = std::string_view::npos;
  std::size_t content_end = 0;
  // Runs at each "#" line and once after the loop, since no "#" line follows the last section.
  const auto finish = [&] {
    if (!key || content_begin == std::string_view::npos) return;
    std::string_view content = text.substr(content_begin, content_end - content_begin);
    while (!content.empty() && (content.back() == '\r' || content.back() == '\n'))
      content.remove_suffix(1);
    if (!content.empty()) sections.push_back({*key, content});
  };
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.front() == '#') {
      finish();
      key = line.substr(1);
      content_begin = std::string_view::npos;
    } else if (key && !line.empty()) {
      // Only non-empty lines move the bounds: "#a\r\n\r\nx\r\n\r\ny\r\n" gives key "a" with
      // content "x\r\n\r\ny".
      if (content_begin == std::string_view::npos) content_begin = pos;
      content_end = end;
    }
    if (end == text.size()) break;
    // A CR LF pair therefore yields an extra empty line, which the branches above ignore.
    pos = end + 1;
  }
  finish();
  return sections;
}

std::string_view FirstLine(std::string_view text) {
  return text.substr(0, std::min(text.find_first_of("\r\n"), text.size()));
}

}  // namespace syslog::detail
