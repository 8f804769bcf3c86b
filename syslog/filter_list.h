#pragma once
// syslog::FilterList: the object built from a named blob "FL" of the storage
// index: a list of exact lines that filter terms test membership in.
// The enclosure caches it by name; holders keep the shared object and ask the enclosure again
// when they see `valid` cleared (the enclosure clears it when the blob's table changes).
// Immutable after construction apart from `stamp` and `valid`.

#include <cstdint>
#include <string>
#include <string_view>

#include "syslog/detail_text_hash.h"

namespace syslog {

class FilterList {
 public:
  // Every non-empty line of `text` (split at each CR and LF), exactly as written, is an item;
  // duplicates collapse. An empty text gives an empty list.
  explicit FilterList(std::string text);

  // True when `item` is one of the lines, compared as exact bytes.
  bool Contains(std::string_view item) const { return items_.find(item) != items_.end(); }
  std::size_t Size() const { return items_.size(); }
  const std::string& Text() const { return text_; }

  std::int64_t stamp = -1;  // the blob's change stamp, -1 when never loaded
  bool valid = true;

 private:
  std::string text_;
  detail::TextSet items_;
};

}  // namespace syslog
