#pragma once
// syslog::FieldCollection: the object built from a named blob "FC" of the storage
// index: extractors, or column namings ("!CSV" blobs), chosen by a selector value.
// The enclosure caches it by name; a context keeps the object it got first for its whole life.
// Immutable after construction apart from `stamp` and `valid`, so it may be shared.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "syslog/detail_text_hash.h"

namespace syslog {

class Extractor;
struct Message;

class FieldCollection {
 public:
  // Parses the blob text (see the section format in detail_blob_sections.h). A first line of
  // "!CSV" (spaces and tabs around it allowed) makes each section a comma-separated row of
  // column names; otherwise each section is an extractor pattern. Never fails: a pattern that
  // does not compile gives an extractor that sets nothing; an empty text an empty collection.
  explicit FieldCollection(std::string text);
  ~FieldCollection();
  FieldCollection(const FieldCollection&) = delete;
  FieldCollection& operator=(const FieldCollection&) = delete;

  // Sets fields of `msg` named `prefix` + a name, chosen by the exact bytes of `selector`
  // (else the default section): the extractor's named groups, or in CSV mode the row's names
  // for the non-empty column fields "001", "002", ... Nothing when neither exists.
  void Apply(Message& msg, std::string_view selector, std::string_view prefix) const;

  bool IsCsv() const { return csv_; }
  const std::string& Text() const { return text_; }

  std::int64_t stamp = -1;  // the blob's change stamp, -1 when never loaded
  bool valid = true;

 private:
  using Row = std::vector<std::string>;

  std::string text_;
  std::shared_ptr<const Extractor> default_extractor_;
  detail::TextMap<std::shared_ptr<const Extractor>> extractors_;
  bool csv_ = false;
  Row default_row_;
  detail::TextMap<Row> rows_;
};

}  // namespace syslog
