/*
 * Holds the fixed descriptions of the three blob lists and computes their names, rows and change
 * decisions from the arguments alone, with no state kept between calls. Numbering is a chain:
 * CanonicalNumber reads the suffix, RaiseNextNumber folds it into a running next number, and
 * NumberedName writes the result. MergeStoredRows runs that fold over the stored headers and
 * DuplicateBlobName over the rows, so a new item and a copy follow the same number rules. The
 * custom name functions fill in the names at the start, find a blank one and tell which lists
 * differ.
 */
#include "Manager/shell/blob_list_model.h"

#include <charconv>

#include "Manager/shell/grouped_rows.h"

namespace console {

namespace {

// Written with CR LF because this is the stored form of content, not the LF text of the editor's
// box.
constexpr char kNewCollection[] =
    "#EXAMPLE-MSG1\r\nip=(?<IP>\\S+)\r\n\r\n#EXAMPLE-MSG2\r\nIP:(?<IP>\\S+)";
// The lone "#" near the end starts the section without a name, which the editor's index lists as
// "[DEFAULT]".
constexpr char kNewDictionary[] =
    "#KEYWORD\r\nReplacement text.\r\n\r\n#another keyword\r\n\r\nEmpty lines can be added for "
    "readability.\r\n\r\n\r\n#\r\nBlank keyword for default text replacement.";

// The initializers are positional and nearly all of them are strings, so two swapped entries would
// still compile; keep the order of BlobListKindInfo. This is the only kind whose installed names
// do not raise a copy's number.
const BlobListKindInfo kCollections{BlobKind::kFieldCollection,
                                    "FC",
                                    "ui-field-collections",
                                    "Field Collections",
                                    "Collection name",
                                    "Keywords",
                                    "Coll",
                                    kNewCollection,
                                    "Edit Field Collection",
                                    "Field collection",
                                    false,
                                    "BRD_ERR_ENUM_FIELD_COLL",
                                    "BRD_ERR_LOAD_FIELD_COLL",
                                    "BRD_ERR_LOAD_INSTALLED_FIELD_COLL",
                                    "BRD_ERR_DELETE_FIELD_COLL"};
const BlobListKindInfo kFilterLists{BlobKind::kFilterList,
                                    "FL",
                                    "ui-filter-lists",
                                    "Filter Lists",
                                    "Filter list name",
                                    "Items",
                                    "List",
                                    "",
                                    "Edit Filter List",
                                    "Filter list",
                                    true,
                                    "BRD_ERR_ENUM_FILTER_LIST",
                                    "BRD_ERR_LOAD_FILTER_LIST",
                                    "BRD_ERR_LOAD_INSTALLED_FILTER_LIST",
                                    "BRD_ERR_DELETE_FILTER_LIST"};
const BlobListKindInfo kDictionaries{BlobKind::kFieldDictionary,
                                     "FD",
                                     "ui-field-dictionaries",
                                     "Field Dictionaries",
                                     "Dictionary name",
                                     "Keywords",
                                     "Dict",
                                     kNewDictionary,
                                     "Edit Field Dictionary",
                                     "Field dictionary",
                                     true,
                                     "BRD_ERR_ENUM_FIELD_DICT",
                                     "BRD_ERR_LOAD_FIELD_DICT",
                                     "BRD_ERR_LOAD_INSTALLED_FIELD_DICT",
                                     "BRD_ERR_DELETE_FIELD_DICT"};

}  // namespace

// Dictionaries leave the switch by break, so the final return covers them and every path yields a
// table.
const BlobListKindInfo& BlobListKindOf(BlobKind kind) {
  switch (kind) {
    case BlobKind::kFieldCollection: return kCollections;
    case BlobKind::kFilterList: return kFilterLists;
    case BlobKind::kFieldDictionary: break;
  }
  return kDictionaries;
}

std::optional<std::int32_t> CanonicalNumber(std::string_view text) {
  // Ten digits are the length of the largest allowed number. The limit also keeps the value at or
  // below 9999999999, which fits 64 bits, so from_chars cannot overflow and its result needs no
  // check.
  if (text.empty() || text.size() > 10) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // "0" alone passes, "007" does not.
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  // Must come before the narrowing cast: 2147483648 has ten digits and gets this far, but does not
  // fit 32 bits.
  if (value > kMaxBlobNumber) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::int32_t RaiseNextNumber(std::int32_t next, std::string_view name, std::string_view prefix) {
  // A name equal to the prefix carries no number and is passed over here too.
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return next;
  const std::optional<std::int32_t> number = CanonicalNumber(name.substr(prefix.size()));
  // An equal number still raises: with next 1, "Coll1" gives 2.
  if (!number || *number < next) return next;
  // Adding one to the largest value would overflow.
  return *number == kMaxBlobNumber ? *number : *number + 1;
}

std::string NumberedName(std::string_view prefix, std::int32_t number) {
  return std::string(prefix) + std::to_string(number);
}

// The escaped bytes are the UTF-8 form of the dash, independent of the source file's encoding.
std::string BlobCountText(std::int64_t count, const std::string& formatted) {
  return count == -1 ? std::string("\xE2\x80\x94") : formatted;
}

std::int32_t MergeStoredRows(BlobRows& rows, const std::vector<strg::BlobHeader>& headers,
                             std::string_view prefix,
                             const std::function<std::string(std::int64_t)>& format) {
  std::int32_t next = 1;
  // Counts the incoming headers, not the old rows, so installed and vanished names have no
  // influence. Gaps are not filled: "Coll1" and "Coll3" give 4.
  for (const strg::BlobHeader& header : headers) next = RaiseNextNumber(next, header.name, prefix);
  MergeStoredByName<BlobRowAccess>(
      rows, headers, [](const strg::BlobHeader& header) { return header.name; },
      [&format](BlobRow& row, const strg::BlobHeader& header) {
        row.header = header;
        // The formatter is called only for a known count and never sees -1.
        row.count_text =
            BlobCountText(header.count, header.count == -1 ? "" : format(header.count));
      });
  return next;
}

// The whole source name is the prefix, digits included: copying "Coll1" beside "Coll12" reads the
// suffix 2 and proposes "Coll13", while without "Coll12" it proposes "Coll11". The source's own
// row has no suffix and changes nothing.
std::string DuplicateBlobName(const std::string& source, const BlobRows& rows,
                              bool count_installed) {
  std::int32_t next = 1;
  for (const auto& row : rows)
    if (row->type == BlobRow::kStored || count_installed)
      next = RaiseNextNumber(next, row->header.name, source);
  return NumberedName(source, next);
}

std::string DeleteBlobQuestion(const BlobListKindInfo& info, const std::string& name) {
  // The first literal is made a std::string so that the following + operators join text.
  return std::string("Are you sure you want to delete the items listed below?\r\n\r\n") +
         info.item_label + ": " + name;
}

std::vector<std::string> LoadedCustomNames(const std::vector<std::string>& cached,
                                           const std::vector<std::string>& standard) {
  std::vector<std::string> names = standard;
  // The standard list fixes the length: surplus cached names are ignored and missing ones keep the
  // standard name. Standard A, B, C with cached X and a blank gives X, B, C.
  for (std::size_t i = 0; i < names.size() && i < cached.size(); ++i)
    if (!cached[i].empty()) names[i] = cached[i];
  return names;
}

std::optional<std::size_t> FirstEmptyName(const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i].empty()) return i;
  return std::nullopt;
}

CustomNamesChange CompareCustomNames(const std::vector<std::string>& loaded_severities,
                                     const std::vector<std::string>& severities,
                                     const std::vector<std::string>& loaded_facilities,
                                     const std::vector<std::string>& facilities) {
  // Compares length, order and bytes, so a name edited and then typed back counts as unchanged.
  return {severities != loaded_severities, facilities != loaded_facilities};
}

}  // namespace console
