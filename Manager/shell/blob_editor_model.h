#pragma once
// What the editors of named blobs (field dictionaries, field collections, filter lists) decide
// without a window: the kinds table, the section index of the content, the sort, the type line
// of a field collection, the filter-list count, the export file's layout, the import size limit
// and the save plan. The windows (CFieldDictionaryDlg, CFieldCollectionDlg, CFilterListDlg)
// only show them.
// Rules: (1) stored content is UTF-8 with CR LF line ends and is kept byte for byte; the text
// box holds one wide character per code point and LF line ends, so positions and lines of the
// index are the box's, computed on its text; comparisons use the stored form. (2) A sort keeps
// every section, equal names included, in their text order among themselves. (3) A changed name
// is saved as an add under the new name and then a delete of the old one, never the other way:
// a failure between the two keeps the blob under both names rather than under none.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "storage/blob_header.h"

namespace console {

enum class BlobKind { kFieldDictionary, kFieldCollection, kFilterList };

// The operations whose failure the editors report, in the order of the keyword table.
enum class BlobFailure { kAdd, kEdit, kRenameAdd, kRenameDelete, kExport, kImport };

struct BlobKindInfo {
  const char* kind;           // "FD", "FC", "FL": the storage's name of the kind
  const char* help_key;       // help topic and window-size key
  const char* extension;      // file extension without the dot
  const char* noun;           // "Field Dictionary": the title of a read-only editor
  const char* file_filter;    // the export dialog's filter
  const char* import_filter;  // the import dialog's filter
  const char* content_label;  // the label above the content box (collections: by type)
  bool has_index;             // section index list and sort button
  bool has_type;              // type box (field collections)
  const char* keywords[6];    // "BRD_ERR_..." by BlobFailure
};
const BlobKindInfo& BlobKindOf(BlobKind kind);

// "New Field Dictionary", "Field Dictionary (Read Only)" or "Edit Field Dictionary".
std::string BlobEditorTitle(BlobKind kind, bool is_new, bool read_only);
// "Unable to Modify", "Unable to Export" or "Unable to Import".
std::string BlobFailureTitle(BlobFailure failure);
// The error dialog's message: the taken-name text for SQLite's constraint violation (locally
// and from a remote server alike), else the error's own text.
std::string BlobFailureMessage(BlobFailure failure, const boost::system::error_code& ec);

// The section index of a text as the box shows it (LF line ends). A line that, trimmed of
// white space, is not empty and begins with "#" starts a section named by the rest, trimmed
// again. `starts` has one more entry than `names`: the end of the text plus the line end the
// scan appends.
struct SectionIndex {
  std::vector<std::wstring> names;
  std::vector<long> lines;   // 0-based line of each section's "#" line, ascending
  std::vector<long> starts;  // character offset of each section's first character, then the end
};
SectionIndex ScanSections(std::wstring_view shown);
// The list row of a name: the name, or "[DEFAULT]" for the section without a name.
std::wstring SectionRowText(const std::wstring& name);
// The label above the index list: "Index [n]:".
std::string SectionCountLabel(std::size_t sections);
// The row to select for the caret on `line`: the last section that starts on or above it;
// none when the caret is above the first section or there is no section.
std::optional<std::size_t> SectionAtLine(const SectionIndex& index, long line);
// The text with its sections in name order (UTF-16 code units, case-sensitive, the empty name
// first, equal names in text order), the text before the first section kept first, every
// section ending with a line end. Unchanged for an empty text or one without sections.
std::wstring SortSectionsText(std::wstring_view shown);

// The box's text of stored content: each CR LF shown as LF; invalid UTF-8 shown as U+FFFD.
std::wstring ShownFromStored(std::string_view stored);
// The stored form of the box's text: `stored` itself when the box still shows it, else the text
// as UTF-8 with each LF written as CR LF (the exact inverse of ShownFromStored for CR LF text).
std::string StoredFromShown(std::wstring_view shown, std::string_view stored);

// A field collection's type and the text shown without its type line.
struct FieldCollectionText {
  bool csv = false;  // comma-separated field names; else regular-expression extractors
  std::string shown;
};
// The first line (up to the first CR or LF), trimmed of spaces and tabs: "!CSV" gives the CSV
// type; "!CSV" or "!REGEXP" is a type line that is not shown (nothing is shown when the text has
// no line end after it).
FieldCollectionText ParseFieldCollectionText(std::string_view text);
// The stored content of a collection: a typed type line dropped, "!CSV" and CR LF before the
// text of the CSV type.
std::string FieldCollectionStored(std::string_view text, bool csv);
// The content label of a collection of that type.
std::string FieldCollectionLabel(bool csv);

// The items of a filter list: the pieces between CR and LF characters (each on its own) that
// hold more than spaces, tabs, vertical tabs and form feeds.
std::int64_t FilterListCount(std::string_view content);

// The export file: the description, "\r\n---\r\n" and the content.
inline constexpr std::string_view kBlobFileSeparator = "\r\n---\r\n";
std::string BlobFileText(std::string_view description, std::string_view content);
// An import file split: without the separator the whole text is the content and no description
// comes with it; with it, the bytes before its first occurrence are the description.
struct BlobFileParts {
  std::optional<std::string> description;
  std::string content;
};
BlobFileParts SplitBlobFile(std::string_view bytes);
// An import reads no more than this; a larger file is refused as too large (errc 27).
inline constexpr std::uint64_t kMaxBlobImportBytes = 64ull * 1024 * 1024;
boost::system::result<std::string> ReadBlobImportFile(const std::filesystem::path& path);

// What "Apply" does with the storage.
enum class BlobSave { kNothing, kAdd, kEdit, kRename };
BlobSave PlanBlobSave(bool is_new, const strg::BlobHeader& initial,
                      const std::string& initial_content, const strg::BlobHeader& edited,
                      const std::string& edited_content);

}  // namespace console
