#pragma once
// What the parsers list and the parser issue report decide without a window: the rows of the
// list (stored parsers merged by id after a reload, installed ones kept as loaded), the names of
// new and duplicated parsers, which commands a row offers, why a delete is refused, and the
// report's JSON text. CParsersDlg and CParserIssueDlg only show them.
// Rules: (1) a number counts in a name only when the rest after the prefix prints back exactly
// as the number read (console::NextTabNumber); (2) installed rows are never touched by a reload;
// (3) the report's answers follow the viewer's own members, in the order "originator",
// "comments", "email", so the saved file and the sent body are one text.

#include <boost/json/fwd.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/parser.h"

namespace console {

// ---- the parsers list ----

inline constexpr char kParsersHelpKey[] = "ui-parsers";
// "Create New" is refused once the list holds more than this many rows (both groups).
inline constexpr std::size_t kMaxParserRows = 500;
// The message example of a new parser.
inline constexpr char kNewParserExample[] =
    "<165>1 2003-08-24T05:14:15.000003-07:00 192.0.2.1 myproc 8710 - -% %It's time to make the "
    "do-nuts.";

struct ParserRow {
  enum Type : std::int32_t { kStored = 0, kInstalled = 1 };
  std::int32_t type = kStored;
  strg::Parser parser;
  // Originators using it; -1 while unknown (installed rows).
  std::int32_t uses = -1;
  bool InUse() const { return uses > 0; }
};
// Rows are held by pointer: a window's items keep their addresses across reloads.
using ParserRows = std::vector<std::unique_ptr<ParserRow>>;
// A row's group and name for the grouped rows' steps (grouped_rows.h).
struct ParserRowAccess {
  static int Group(const ParserRow& row) { return row.type; }
  static const std::string& Name(const ParserRow& row) { return row.parser.name; }
};

// Merges the stored list `parsers` into `rows`: the first row holding each parser's id is
// updated (with its uses from `uses`, 0 when absent), a missing one appended, stored rows of ids
// no longer listed removed (the last first); installed rows stay. Returns the next number of a
// new parser's default name.
std::int32_t MergeStoredParsers(ParserRows& rows, const std::vector<strg::Parser>& parsers,
                                const std::map<std::int64_t, std::int32_t>& uses);

// "Parser N" with the numbered prefix and the example message; id -1.
strg::Parser MakeNewParser(std::int32_t next_number);
// `name` + " - copy " + N, N the next free number over the names of every row.
std::string DuplicateParserName(const std::string& name, const ParserRows& rows);

// Why a delete of `row` is refused in the dialog (text 10456 in use, 10464 the default); none
// when it may go ahead. `default_id` is the parser the list marks as the default.
std::optional<std::uint32_t> ParserDeleteRefusal(const ParserRow& row,
                                                 std::optional<std::int64_t> default_id);
// The question before deleting: the standard question, a blank line, "Parser: " and the name.
std::string DeleteParserQuestion(const std::string& name);

// The context menu as command ids (0 stands for a separator): 3031 set default, 3029 open,
// 3028 duplicate, 3030 delete, 3027 new. `row` is null for empty space or a group heading.
std::vector<int> ParserListMenu(const ParserRow* row, bool is_default, bool read_only);

struct ParserListButtons {
  bool duplicate = false;
  bool open = false;
  bool remove = false;
};
ParserListButtons ParserListButtonStates(const ParserRow* selected, bool read_only);

// The help question's text.
std::string ParsersHelpText();

// ---- the parser issue report ----

inline constexpr char kParserIssueHelpKey[] = "ui-parser-issue";
inline constexpr char kParserIssuePath[] = "/v1/submit-parser-issue";
inline constexpr char kParserIssuePreference[] = "parser-issue";

struct ParserIssueAnswers {
  std::string originator;
  std::string comments;
  std::string email;
};

// `text` without leading and trailing white space (blank, tab, line breaks, vertical tab, form
// feed).
std::string TrimWhiteSpace(std::string_view text);
// The answers trimmed; the report may go only when the originator is then not empty.
ParserIssueAnswers TrimAnswers(const ParserIssueAnswers& answers);
// The body with the trimmed answers added after its own members: "originator" always,
// "comments" and "email" only when not empty. A member of the body with one of these names is
// replaced by the answer (and dropped when the answer is left out), so the answers always come
// last. Serialised compactly.
std::string ParserIssueReportText(const boost::json::object& body,
                                  const ParserIssueAnswers& answers);
// The remembered e-mail in the preference value; empty unless {"email": string}.
std::string ParserIssueEmail(const boost::json::value& preference);
// The preference value that remembers `email`.
boost::json::value ParserIssueEmailPreference(const std::string& email);

}  // namespace console
