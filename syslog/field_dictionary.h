#pragma once
// syslog::FieldDictionary: the object built from a named blob "FD" of the storage
// index: texts by key that template modifiers read ("KB:") or render as templates ("KBX:").
// The enclosure caches it by name; holders keep the shared object and ask the enclosure again
// when they see `valid` cleared (the enclosure clears it when the blob's table changes).
// Each enclosure builds its own object, so the entries compiled on first use belong to that
// enclosure's thread and were compiled against it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "syslog/detail_text_hash.h"

namespace syslog {

class Enclosure;
class Printer;

class FieldDictionary {
 public:
  // Keeps the text and reads its sections (see detail_blob_sections.h): the default section is
  // the default entry, every other section the entry for its key. Never fails.
  explicit FieldDictionary(std::string text);
  ~FieldDictionary();
  // Entries are slices of the owned text: the object stays where it was built.
  FieldDictionary(const FieldDictionary&) = delete;
  FieldDictionary& operator=(const FieldDictionary&) = delete;

  // The entry for exactly `key`, or none.
  std::optional<std::string_view> Entry(std::string_view key) const;
  std::optional<std::string_view> DefaultEntry() const { return default_entry_; }

  // Renders the entry for `key` (else the default entry, else nothing) as a template against
  // `enclosure`'s current message. Entries are compiled on first use and kept; their parts
  // run one level below `depth`, so a cycle through computed fields and dictionaries ends.
  std::string Render(std::string_view key, Enclosure& enclosure, int depth = 5);

  const std::string& Text() const { return text_; }

  std::int64_t stamp = -1;  // the blob's change stamp, -1 when never loaded
  bool valid = true;

 private:
  std::string text_;
  std::optional<std::string_view> default_entry_;
  std::shared_ptr<Printer> default_printer_;
  detail::TextMap<std::string_view> entries_;
  detail::TextMap<std::shared_ptr<Printer>> compiled_;
};

}  // namespace syslog
