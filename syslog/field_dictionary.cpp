/*
 * Serves texts by key and renders them as templates. The constructor indexes slices of the owned
 * text; Render tries the printers already compiled, then compiles the entry for the key, then
 * turns to the default entry.
 */
#include "syslog/field_dictionary.h"

#include <utility>

#include "syslog/detail_blob_sections.h"
#include "syslog/printer.h"

namespace syslog {

FieldDictionary::FieldDictionary(std::string text) : text_(std::move(text)) {
  for (const detail::BlobSection& section : detail::ReadBlobSections(text_)) {
    if (section.key.empty())
      default_entry_ = section.content;
    else
      entries_.insert_or_assign(std::string(section.key), section.content);
  }
}

FieldDictionary::~FieldDictionary() = default;

std::optional<std::string_view> FieldDictionary::Entry(std::string_view key) const {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::string FieldDictionary::Render(std::string_view key, Enclosure& enclosure, int depth) {
  // Held by a local reference: rendering may come back here for another key and add entries.
  std::shared_ptr<Printer> printer;
  if (const auto it = compiled_.find(key); it != compiled_.end()) {
    printer = it->second;
  } else if (const auto entry = entries_.find(key); entry != entries_.end()) {
    // The printer stays bound to the enclosure of this first call, and later calls for the key
    // reuse it.
    printer = std::make_shared<Printer>(entry->second, enclosure);
    // Stored before PrintTo runs, so a nested Render of the same key finds it.
    compiled_.emplace(std::string(key), printer);
  } else if (default_entry_) {
    if (!default_printer_) default_printer_ = std::make_shared<Printer>(*default_entry_, enclosure);
    printer = default_printer_;
  }
  std::string out;
  if (printer) printer->PrintTo(out, depth);
  return out;
}

}  // namespace syslog
