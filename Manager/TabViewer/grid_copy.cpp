/*
 * Builds the texts and the issue report that the viewer grid hands out. The CSV and tab copies use
 * the cells already held in the rows, while CopyFormatted and BuildParserIssuePayload pass each
 * row's `i` to the back end to have the message formatted again through a one-part template made
 * by OnePart. The report then reads the parser id out of that formatted text, checks it with
 * ParsePlainInteger and loads the parser.
 */
#include "Manager/TabViewer/grid_copy.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include <boost/json.hpp>

#include "Manager/shell/interfaces.h"
#include "options/layout_json.h"
#include "storage/context_cfg.h"
#include "storage/parser_json.h"

namespace json = boost::json;

namespace {

constexpr char kIssueVersion[] = "7.0.2";

std::vector<view::Layout::DetailsPart> OnePart(const char* format) {
  view::Layout::DetailsPart part;
  part.format = format;
  return {part};
}

}  // namespace

std::string CopyAsCsv(const std::vector<GridColumn>& columns,
                      const std::vector<const strg::GridMessage*>& rows) {
  std::string out;
  // The header takes the captions in the order given, without looking at `visible` or `item`, and
  // the rows below write their cells in stored order. The captions match the data only if the
  // caller passes columns in cell order.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i != 0) out += ',';
    out += columns[i].caption;
  }
  out += "\r\n";
  for (const strg::GridMessage* row : rows) {
    for (std::size_t i = 0; i < row->c.size(); ++i) {
      if (i != 0) out += ',';
      out += '"';
      for (char ch : row->c[i]) {
        if (ch == '"') out += '"';
        out += ch;
      }
      out += '"';
    }
    out += "\r\n";
  }
  return out;
}

std::string CopyAsTab(const std::vector<const strg::GridMessage*>& rows) {
  std::string out;
  for (const strg::GridMessage* row : rows) {
    for (std::size_t i = 0; i < row->c.size(); ++i) {
      if (i != 0) out += '\t';
      out += row->c[i];
    }
    out += "\r\n";
  }
  return out;
}

std::string CopyFormatted(IStorageViewer& viewer,
                          const std::vector<const strg::GridMessage*>& rows,
                          const char* format) {
  const std::vector<view::Layout::DetailsPart> parts = OnePart(format);
  const strg::ContextCfg no_context;
  std::string out;
  for (const strg::GridMessage* row : rows)
    if (auto text = viewer.FormatMessageDetails(row->i, no_context, parts)) out += *text;
  return out;
}

std::optional<std::int64_t> ParsePlainInteger(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  // Rejects text without digits, such as "abc", and text with a tail, such as "12a", where `end`
  // stops at the "a".
  if (end == begin || *end != '\0' || errno == ERANGE) return std::nullopt;
  // strtoll stops at an embedded NUL: the whole text must have been read.
  if (static_cast<std::size_t>(end - begin) != text.size()) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

json::object BuildParserIssuePayload(IStorageViewer& viewer, IParsers& parsers,
                                     const std::vector<GridColumn>& columns,
                                     const strg::GridMessage& row, const view::Layout& layout) {
  json::object payload;
  payload["version"] = kIssueVersion;
  // Set up front so that the key is there with null whenever one of the steps below finds no
  // parser.
  payload["parser"] = nullptr;
  const strg::ContextCfg no_context;
  if (auto text = viewer.FormatMessageDetails(row.i, no_context, OnePart(kParserIssueTemplate))) {
    // With an error code, parse reports bad JSON instead of throwing, and the text then goes into
    // the report as a plain string.
    boost::system::error_code ec;
    json::value msg = json::parse(*text, ec);
    if (ec) {
      payload["msg"] = json::string(*text);
    } else if (json::object* object = msg.if_object()) {
      // The id is copied because the erase below destroys the value it is read from. The template
      // writes it in quotes, so it arrives as a string.
      std::optional<std::string> parser_id;
      if (const json::value* id = object->if_contains("parser_id"))
        if (const json::string* s = id->if_string()) parser_id = std::string(*s);
      object->erase("parser_id");
      if (parser_id)
        if (const std::optional<std::int64_t> id = ParsePlainInteger(*parser_id))
          if (auto parser = parsers.LoadParser(*id)) payload["parser"] = json::value_from(*parser);
      payload["msg"] = std::move(msg);
    } else {
      payload["msg"] = std::move(msg);
    }
  }
  json::object cells;
  // The bounds check skips columns whose cell this row lacks. Of two visible columns with the same
  // caption, the later one's text remains.
  for (const GridColumn& column : columns)
    if (column.visible && column.item < row.c.size())
      cells[column.caption] = row.c[column.item];
  payload["columns"] = std::move(cells);
  payload["layout"] = json::value_from(layout);
  return payload;
}
