#pragma once
// What the viewer grid's context menu copies and reports, without the window: the grid's rows
// as comma- and tab-separated text, the messages formatted again by the back end from fixed
// templates (as parsed in JSON, as received), and the payload of a parser issue report.
// Texts are UTF-8 with "\r\n" line ends.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "options/layout.h"
#include "storage/grid_message.h"

class IParsers;
class IStorageViewer;

// The back end's templates of the copies and the report.
inline constexpr char kJsonCopyTemplate[] =
    R"({{"RAW_MESSAGE":"{RAW_MESSAGE|EscJSON}")"
    R"({*|,"{FIELD_NAME|EscJSON}":"{FIELD_VALUE|EscJSON}"})"
    R"(,"MESSAGE":"{MESSAGE|EscJSON}"}})"
    "\r\n";
inline constexpr char kTextCopyTemplate[] = "<{PRIORITY}>{RAW_MESSAGE}\r\n";
inline constexpr char kParserIssueTemplate[] =
    R"({{"RAW_MESSAGE":"{RAW_MESSAGE|EscJSON}")"
    R"({*|,"{FIELD_NAME|EscJSON}":"{FIELD_VALUE|EscJSON}"})"
    R"(,"MESSAGE":"{MESSAGE|EscJSON}","parser_id":"{PARSER_ID}"}})";

// One column of the grid as shown: its caption, the row cell it shows, and whether it is shown.
struct GridColumn {
  std::string caption;
  std::size_t item = 0;
  bool visible = true;
};

// A header line of the captions (never quoted), then per row every cell in double quotes with
// inner double quotes doubled, joined by ","; every line ends with "\r\n" (a row without cells
// is an empty line).
std::string CopyAsCsv(const std::vector<GridColumn>& columns,
                      const std::vector<const strg::GridMessage*>& rows);
// Per row its cells as they are, joined by "\t", then "\r\n"; no header.
std::string CopyAsTab(const std::vector<const strg::GridMessage*>& rows);

// Each row's message formatted by the back end with `format` (one details part, no context),
// in row order; a row the back end fails on adds nothing.
std::string CopyFormatted(IStorageViewer& viewer,
                          const std::vector<const strg::GridMessage*>& rows,
                          const char* format);

// The report that the message `row` was parsed wrongly: "version", "parser" (the message's
// parser, null when not known), "msg" (the message as the back end formats it with the parser
// issue template, without its "parser_id"; absent when formatting failed), "columns" (caption
// to cell text of every visible column whose cell exists) and "layout".
boost::json::object BuildParserIssuePayload(IStorageViewer& viewer, IParsers& parsers,
                                            const std::vector<GridColumn>& columns,
                                            const strg::GridMessage& row,
                                            const view::Layout& layout);

// The parser id of a report: the whole text as a decimal integer as strtoll reads it (leading
// blanks and a sign allowed, nothing may follow); nothing for an empty text, any other text
// or an overflow.
std::optional<std::int64_t> ParsePlainInteger(const std::string& text);
