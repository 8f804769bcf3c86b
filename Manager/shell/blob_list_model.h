#pragma once
// What the list dialogs of named blobs (field collections, filter lists, field dictionaries) and
// the custom names dialog decide without a window: the kinds table of the lists, the numbering of
// new and duplicated names, the merge of a reloaded stored list into the rows, and which custom
// name lists changed. The windows (CFieldCollectionsDlg, CFilterListsDlg, CFieldDictionariesDlg,
// CFacilitySeverityDlg) only show them.
// Rules: (1) a number counts in a name only in its canonical decimal form (digits only, no sign,
// no leading zero, at most 2147483647), so "Coll007" or "Coll+9" never raise the next number;
// (2) stored rows are matched by name byte for byte and updated in place, installed rows are
// never touched by a reload.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Manager/shell/blob_editor_model.h"
#include "storage/blob_header.h"

namespace console {

struct BlobListKindInfo {
  BlobKind editor;               // the editor's kind (Manager/shell/blob_editor_model.h)
  const char* kind;              // "FC", "FL", "FD"
  const char* help_key;          // help topic and window-size key
  const char* title;             // the window's title
  const char* name_caption;      // the name column's caption
  const char* count_caption;     // the count column's caption
  const char* prefix;            // of new names: "Coll1"
  const char* new_content;       // the content of a new blob
  const char* question_caption;  // of the question for an installed row
  const char* item_label;        // before the name in the delete question
  bool installed_raise_copies;   // installed names raise a duplicate's number
  const char* enum_keyword;
  const char* load_keyword;
  const char* load_installed_keyword;
  const char* delete_keyword;
};
const BlobListKindInfo& BlobListKindOf(BlobKind kind);

// The list refuses "Create New" once it holds more than this many rows.
inline constexpr std::size_t kMaxBlobListRows = 1000;
inline constexpr std::int32_t kMaxBlobNumber = 2147483647;
inline constexpr char kNewBlobDescription[] = "Include a description, purpose, version, etc. here.";
inline constexpr char kInstalledBlobQuestion[] =
    "Entities in the installation folder are read-only.\r\nDo you want to create a copy in the "
    "syslog storage?\r\n\r\nYes = Create an editable copy in the storage.\r\nNo = Open the item "
    "in read-only mode.";

// The number `text` is the canonical decimal form of; none otherwise.
std::optional<std::int32_t> CanonicalNumber(std::string_view text);
// `next` raised by `name` when it is `prefix` followed by a canonical number at least `next`:
// that number plus one (2147483647 stays).
std::int32_t RaiseNextNumber(std::int32_t next, std::string_view name, std::string_view prefix);
// `prefix` followed by the decimal text of `number`.
std::string NumberedName(std::string_view prefix, std::int32_t number);

// One row of a list: a stored (type 0) or an installed (type 1) blob.
struct BlobRow {
  enum Type : std::int32_t { kStored = 0, kInstalled = 1 };
  std::int32_t type = kStored;
  strg::BlobHeader header;
  // The count column's text: "—" for an unknown count (-1), else the number formatted.
  std::string count_text;
};
using BlobRows = std::vector<std::unique_ptr<BlobRow>>;
// A row's group and name for the grouped rows' steps (grouped_rows.h).
struct BlobRowAccess {
  static int Group(const BlobRow& row) { return row.type; }
  static const std::string& Name(const BlobRow& row) { return row.header.name; }
};

// Merges the stored list `headers` into `rows`: the first stored row of each name is updated,
// a missing one appended, stored rows of names no longer listed removed (the last first);
// installed rows stay. The result is the next new-item number for `prefix`. `format` gives the
// count column's text of a known count.
std::int32_t MergeStoredRows(BlobRows& rows, const std::vector<strg::BlobHeader>& headers,
                             std::string_view prefix,
                             const std::function<std::string(std::int64_t)>& format);
std::string BlobCountText(std::int64_t count, const std::string& formatted);

// The proposed name of a copy of `source`: `source` followed by one more than the highest
// canonical number any counted row's name carries after it (1 when none); installed rows count
// only when `count_installed`.
std::string DuplicateBlobName(const std::string& source, const BlobRows& rows,
                              bool count_installed);

// The delete question for one blob.
std::string DeleteBlobQuestion(const BlobListKindInfo& info, const std::string& name);

// Custom names.
inline constexpr char kCustomNamesHelpKey[] = "ui-severity-facility-names";
// The names the dialog starts with: the cache's, each empty one (the cache after a failed read)
// replaced by its standard name, so that a dialog never opens with blank names Apply refuses.
std::vector<std::string> LoadedCustomNames(const std::vector<std::string>& cached,
                                           const std::vector<std::string>& standard);
// The first empty name (a name of spaces is not empty).
std::optional<std::size_t> FirstEmptyName(const std::vector<std::string>& names);
// Which lists Apply stores.
struct CustomNamesChange {
  bool severities = false;
  bool facilities = false;
  bool Any() const { return severities || facilities; }
};
CustomNamesChange CompareCustomNames(const std::vector<std::string>& loaded_severities,
                                     const std::vector<std::string>& severities,
                                     const std::vector<std::string>& loaded_facilities,
                                     const std::vector<std::string>& facilities);

}  // namespace console
