/*
 * Converts blob texts between their stored form, UTF-8 with CR LF line ends, and the shown form,
 * wide characters with LF, and works out titles, messages and the kind of save. ScanSections finds
 * the #keyword lines of a shown text, and sorting and the line lookup build on its offsets, which
 * hold only until the text changes. The field collection functions take the mode marker off the
 * first line and put it back. Export files join description and content with a separator that
 * SplitBlobFile looks for on import. The functions keep no state between calls.
 */
#include "Manager/shell/blob_editor_model.h"

#include <algorithm>
#include <numeric>
#include <system_error>

#include <boost/system/errc.hpp>

#include <fmt/format.h>

#include "Manager/common/console_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/user_dialogs.h"
#include "core/files.h"
#include "core/text.h"

namespace console {

namespace {

// BlobKindOf uses the value of BlobKind as the index, so the rows must stay in the order of that
// enumeration, and a new kind needs its row at the matching place.
const BlobKindInfo kKinds[] = {
    {"FD", "ui-field-dictionary", "fd", "Field Dictionary",
     "Field Dictionary File (*.fd)|*.fd|All Files (*.*)|*",
     "Field Dictionary File (*.fd)|*.fd|Text Files (*.txt)|*.txt|All Files (*.*)|*",
     "List of #keywords, each followed by replacement text:", true, false,
     {"BRD_ERR_ADD_FIELD_DICT", "BRD_ERR_EDIT_FIELD_DICT", "BRD_ERR_RENAME_ADD_FIELD_DICT",
      "BRD_ERR_RENAME_DEL_FIELD_DICT", "BRD_ERR_EXPORT_FIELD_DICT", "BRD_ERR_IMPORT_FIELD_DICT"}},
    {"FC", "ui-field-collection", "fc", "Field Collection",
     "Field Collection File (*.fc)|*.fc|All Files (*.*)|*",
     "Field Collection File (*.fc)|*.fc|Text Files (*.txt)|*.txt|All Files (*.*)|*",
     "List of #keywords, each followed by a field extractor expression:", true, true,
     {"BRD_ERR_ADD_FIELD_COLL", "BRD_ERR_EDIT_FIELD_COLL", "BRD_ERR_RENAME_ADD_FIELD_COLL",
      "BRD_ERR_RENAME_DEL_FIELD_COLL", "BRD_ERR_EXPORT_FIELD_COLL", "BRD_ERR_IMPORT_FIELD_COLL"}},
    {"FL", "ui-filter-list", "fl", "Filter List",
     "Filter List File (*.fl)|*.fl|All Files (*.*)|*",
     "Filter List File (*.fl)|*.fl|Text Files (*.txt)|*.txt|All Files (*.*)|*",
     "Filter list items, one per line:", false, false,
     {"BRD_ERR_ADD_FILTER_LIST", "BRD_ERR_EDIT_FILTER_LIST", "BRD_ERR_RENAME_ADD_FILTER_LIST",
      "BRD_ERR_RENAME_DEL_FILTER_LIST", "BRD_ERR_EXPORT_FILTER_LIST",
      "BRD_ERR_IMPORT_FILTER_LIST"}},
};

// Covers the ASCII blanks only, so a no-break space counts as text. CR is included, so a stray one
// at a line's end does not become part of a name.
bool IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\v' || c == L'\f' || c == L'\r' || c == L'\n';
}

// The result is a view into the caller's text and is valid only as long as that text; a text of
// blanks gives an empty view.
std::wstring_view TrimWide(std::wstring_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view TrimSpacesTabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The order of the names as UTF-16 code units: a code point above U+FFFF is a high surrogate
// first, which sorts below U+E000..U+FFFF.
std::u16string Utf16Key(const std::wstring& name) {
  std::u16string key;
  key.reserve(name.size());
  for (wchar_t c : name) {
    const auto cp = static_cast<std::uint32_t>(c);
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      // U+1F600 less 0x10000 is 0xF600: its upper bits give 0xD83D and its lower ten bits 0xDE00.
      key += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      key += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      key += static_cast<char16_t>(cp);
    }
  }
  return key;
}

}  // namespace

// The index is not checked, so the kind must be one that has a row.
const BlobKindInfo& BlobKindOf(BlobKind kind) { return kKinds[static_cast<int>(kind)]; }

std::string BlobEditorTitle(BlobKind kind, bool is_new, bool read_only) {
  const std::string noun = BlobKindOf(kind).noun;
  // A new blob gets its title before read_only is looked at.
  if (is_new) return "New " + noun;
  if (read_only) return noun + " (" + LoadResString(31108) + ")";
  return "Edit " + noun;
}

std::string BlobFailureTitle(BlobFailure failure) {
  switch (failure) {
    case BlobFailure::kExport:
      return "Unable to Export";
    case BlobFailure::kImport:
      return "Unable to Import";
    // The remaining failures are those of changing the stored blob, and they share one title.
    default:
      return "Unable to Modify";
  }
}

std::string BlobFailureMessage(BlobFailure failure, const boost::system::error_code& ec) {
  // The "name taken" text is kept for changes to the store; export and import failures concern a
  // file and show the error's own message.
  const bool storage = failure != BlobFailure::kExport && failure != BlobFailure::kImport;
  if (storage && IsNameTakenError(ec)) return LoadResString(31103);
  return ec.message();
}

SectionIndex ScanSections(std::wstring_view shown) {
  SectionIndex index;
  std::wstring text(shown);
  // The added line end lets the loop treat the last line like the others, even when the text does
  // not end with one.
  text += L'\n';
  std::size_t position = 0;
  long line = 0;
  for (;;) {
    const std::size_t end = text.find(L'\n', position);
    if (end == std::wstring::npos) break;
    const std::wstring_view trimmed =
        TrimWide(std::wstring_view(text).substr(position, end - position));
    if (!trimmed.empty() && trimmed.front() == L'#') {
      // The start is that of the whole line, including blanks before the "#", so cutting at these
      // offsets keeps the indentation with its section. A lone "#" gives an empty name.
      index.starts.push_back(static_cast<long>(position));
      index.lines.push_back(line);
      index.names.emplace_back(TrimWide(trimmed.substr(1)));
    }
    position = end + 1;
    ++line;
  }
  // A closing entry makes starts one longer than names, so section i runs from starts[i] to
  // starts[i + 1]. It counts the added line end and so lies one past the shown text: "a\n#X\nb"
  // has 6 characters and gives starts 2 and 7.
  index.starts.push_back(static_cast<long>(text.size()));
  return index;
}

std::wstring SectionRowText(const std::wstring& name) {
  return name.empty() ? std::wstring(L"[DEFAULT]") : name;
}

std::string SectionCountLabel(std::size_t sections) {
  return fmt::format("Index [{}]:", sections);
}

std::optional<std::size_t> SectionAtLine(const SectionIndex& index, long line) {
  const auto after = std::upper_bound(index.lines.begin(), index.lines.end(), line);
  if (after == index.lines.begin()) return std::nullopt;
  return static_cast<std::size_t>(after - index.lines.begin()) - 1;
}

std::wstring SortSectionsText(std::wstring_view shown) {
  const SectionIndex index = ScanSections(shown);
  // Without sections the text comes back unchanged, with no line end added.
  if (index.names.empty() || shown.empty()) return std::wstring(shown);
  std::wstring text(shown);
  // The last section may move up, and without a line end the next "#" line would be joined to its
  // last line.
  if (text.back() != L'\n') text += L'\n';
  std::vector<std::size_t> order(index.names.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<std::u16string> keys;
  keys.reserve(index.names.size());
  for (const std::wstring& name : index.names) keys.push_back(Utf16Key(name));
  // Sorting indexes leaves the offsets untouched, and the stable sort keeps sections of the same
  // name in their present order. An empty name sorts first.
  std::stable_sort(order.begin(), order.end(),
                   [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  auto piece = [&text](long from, long to) {
    // The closing offset can lie one past the text when it already ended with a line end, so both
    // ends are clamped.
    const auto begin = std::min(static_cast<std::size_t>(from), text.size());
    const auto end = std::min(static_cast<std::size_t>(to), text.size());
    return std::wstring_view(text).substr(begin, end - begin);
  };
  // Text above the first section belongs to none and stays at the top. "#b\n#a" gives "#a\n#b\n".
  std::wstring sorted(piece(0, index.starts.front()));
  for (std::size_t i : order) sorted += piece(index.starts[i], index.starts[i + 1]);
  return sorted;
}

std::wstring ShownFromStored(std::string_view stored) {
  const std::wstring wide = core::Utf8ToWide(std::string(stored));
  std::wstring shown;
  shown.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR stays in the shown text.
    if (wide[i] == L'\r' && i + 1 < wide.size() && wide[i + 1] == L'\n') continue;
    shown += wide[i];
  }
  return shown;
}

std::string StoredFromShown(std::wstring_view shown, std::string_view stored) {
  // LF-only or invalid text the user left alone goes back as it came.
  if (ShownFromStored(stored) == shown) return std::string(stored);
  const std::string utf8 = core::WideToUtf8(shown);
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 16);
  // Going byte by byte is correct in UTF-8, where the LF byte does not occur inside a longer
  // character. Once the text was edited, its LF-only lines get a CR too.
  for (char c : utf8) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

FieldCollectionText ParseFieldCollectionText(std::string_view text) {
  FieldCollectionText parsed;
  const std::size_t end = text.find_first_of("\r\n");
  const std::string_view first = TrimSpacesTabs(text.substr(0, end));
  // The marker must match exactly, capitals included, apart from spaces and tabs around it.
  parsed.csv = first == "!CSV";
  if (!parsed.csv && first != "!REGEXP") {
    // Without a marker the first line is content, so the whole text is shown and the mode is not
    // CSV.
    parsed.shown = std::string(text);
    return parsed;
  }
  // A marker with no line after it leaves the shown text empty.
  if (end == std::string_view::npos) return parsed;
  std::size_t next = end + 1;
  // CR LF counts as one line break, so the LF does not show up as an empty first line:
  // "!CSV\r\n#a" shows "#a".
  if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
  parsed.shown = std::string(text.substr(next));
  return parsed;
}

std::string FieldCollectionStored(std::string_view text, bool csv) {
  // Parsing first removes a marker already there, so it is not doubled. A "!REGEXP" line is
  // dropped for good, since a text without a marker is read as that mode anyway.
  std::string shown = ParseFieldCollectionText(text).shown;
  return csv ? "!CSV\r\n" + shown : shown;
}

std::string FieldCollectionLabel(bool csv) {
  return csv ? "List of #keywords, each followed by comma-separated field names:"
             : BlobKindOf(BlobKind::kFieldCollection).content_label;
}

std::int64_t FilterListCount(std::string_view content) {
  std::int64_t count = 0;
  std::size_t position = 0;
  for (;;) {
    const std::size_t end = content.find_first_of("\r\n", position);
    std::string_view piece = content.substr(position, end == std::string_view::npos
                                                           ? std::string_view::npos
                                                           : end - position);
    const std::size_t first = piece.find_first_not_of(" \t\v\f");
    // CR LF splits into two breaks with an empty piece between them, which is not counted:
    // "a\r\n\r\n b" gives 2.
    if (first != std::string_view::npos) ++count;
    if (end == std::string_view::npos) break;
    position = end + 1;
  }
  return count;
}

std::string BlobFileText(std::string_view description, std::string_view content) {
  std::string text;
  text.reserve(description.size() + kBlobFileSeparator.size() + content.size());
  text.append(description).append(kBlobFileSeparator).append(content);
  return text;
}

BlobFileParts SplitBlobFile(std::string_view bytes) {
  BlobFileParts parts;
  // The first separator divides the file; later ones stay in the content. A file without one is
  // content only, with an empty description.
  const std::size_t k = bytes.find(kBlobFileSeparator);
  if (k == std::string_view::npos) {
    parts.content = std::string(bytes);
    return parts;
  }
  parts.description = std::string(bytes.substr(0, k));
  parts.content = std::string(bytes.substr(k + kBlobFileSeparator.size()));
  return parts;
}

boost::system::result<std::string> ReadBlobImportFile(const std::filesystem::path& path) {
  const boost::system::error_code too_large =
      boost::system::errc::make_error_code(boost::system::errc::file_too_large);
  std::error_code size_ec;
  const std::uintmax_t size = std::filesystem::file_size(path, size_ec);
  // This spares reading a file known to be too large. When the size cannot be had, the read below
  // decides.
  if (!size_ec && size > kMaxBlobImportBytes) return too_large;
  // One byte beyond the limit is asked for, so a file of exactly the limit can be told from a
  // larger one.
  auto bytes = core::ReadFileData(path, 0, kMaxBlobImportBytes + 1);
  if (!bytes) return bytes.error();
  // The file may have grown since its size was taken.
  if (bytes->size() > kMaxBlobImportBytes) return too_large;
  return bytes;
}

BlobSave PlanBlobSave(bool is_new, const strg::BlobHeader& initial,
                      const std::string& initial_content, const strg::BlobHeader& edited,
                      const std::string& edited_content) {
  if (is_new) return BlobSave::kAdd;
  // Header and content must both be unchanged for nothing to be written.
  if (edited == initial && edited_content == initial_content) return BlobSave::kNothing;
  if (edited.name == initial.name) return BlobSave::kEdit;
  // A different name leads here whether or not the content changed too, so a rename has to carry
  // the edited content along.
  return BlobSave::kRename;
}

}  // namespace console
