/*
 * Cuts a text into the lines that membership tests look up.
 */
#include "syslog/filter_list.h"

#include <utility>

namespace syslog {

FilterList::FilterList(std::string text) : text_(std::move(text)) {
  const std::string_view rest = text_;
  std::size_t pos = 0;
  while (pos < rest.size()) {
    std::size_t end = rest.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = rest.size();
    // In "a\r\nb" the LF is found at pos 2 itself, so nothing is added.
    if (end > pos) items_.emplace(rest.substr(pos, end - pos));
    pos = end + 1;
  }
}

}  // namespace syslog
