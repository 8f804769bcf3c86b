/*
 * Turns a stored text into rules that add fields to a message, chosen by a selector. The
 * constructor reads the sections once and fills either the extractor table or the table of column
 * rows, depending on the first line. Apply only reads these tables: it takes the entry for the
 * selector, else the default. In CSV mode it splits nothing itself but copies the numbered fields
 * the message already holds to their column names.
 */
#include "syslog/field_collection.h"

#include <cstdio>
#include <utility>

#include "syslog/detail_blob_sections.h"
#include "syslog/extractor.h"
#include "syslog/message.h"

namespace syslog {

namespace {

constexpr std::string_view kCsvMark = "!CSV";

std::string_view Trim(std::string_view text, std::string_view blanks) {
  const std::size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// The column names of one CSV section; a content of one blank item gives no names.
std::vector<std::string> SplitRow(std::string_view content) {
  std::vector<std::string> row;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t comma = content.find(',', pos);
    const std::size_t end = comma == std::string_view::npos ? content.size() : comma;
    // Blank items stay in the row as empty names, so later items keep their column: "a,,b" gives
    // "a", "" and "b", and "b" still names column 003.
    row.emplace_back(Trim(content.substr(pos, end - pos), " \t\r\n\v\f"));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  if (row.size() == 1 && row.front().empty()) row.clear();
  return row;
}

}  // namespace

FieldCollection::FieldCollection(std::string text) : text_(std::move(text)) {
  csv_ = Trim(detail::FirstLine(text_), " \t") == kCsvMark;
  for (const detail::BlobSection& section : detail::ReadBlobSections(text_)) {
    if (csv_) {
      std::vector<std::string> row = SplitRow(section.content);
      // A blank section is not stored, so a selector that has no other row falls back to the
      // default row.
      if (row.empty()) continue;
      if (section.key.empty())
        default_row_ = std::move(row);
      else
        rows_.insert_or_assign(std::string(section.key), std::move(row));
    } else {
      auto extractor = std::make_shared<const Extractor>(section.content);
      if (section.key.empty())
        default_extractor_ = std::move(extractor);
      else
        extractors_.insert_or_assign(std::string(section.key), std::move(extractor));
    }
  }
}

FieldCollection::~FieldCollection() = default;

void FieldCollection::Apply(Message& msg, std::string_view selector,
                            std::string_view prefix) const {
  if (!csv_) {
    const auto it = extractors_.find(selector);
    const Extractor* extractor =
        it != extractors_.end() ? it->second.get() : default_extractor_.get();
    if (extractor != nullptr) extractor->Apply(msg, prefix);
    return;
  }
  const auto it = rows_.find(selector);
  const Row& row = it != rows_.end() ? it->second : default_row_;
  std::string name;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i].empty()) continue;
    char column[24];
    // Columns count from 1, so row[0] reads "001"; the width is a minimum, and the thousandth
    // column is "1000".
    std::snprintf(column, sizeof column, "%03zu", i + 1);
    const Message::Field* field = msg.FindField(FieldKey(column), column);
    if (field == nullptr || field->value.Empty()) continue;
    const MessagePart value = field->value;  // SetField may grow the field table
    name.assign(prefix);
    name += row[i];
    msg.SetField(FieldKey(name), name, value);
  }
}

}  // namespace syslog
