/*
 * Keeps the parsers list in step with the storage, decides which commands a row offers, and builds
 * the text of the parser issue report. After each load MergeStoredParsers updates the rows in
 * place and returns the number that MakeNewParser takes for the next default name. The menu and
 * the buttons depend on a row's type and the read-only state, while use and default status block a
 * delete only in ParserDeleteRefusal. The report functions are independent of the rows.
 */
#include "Manager/shell/parser_list_rules.h"

#include <algorithm>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <iterator>
#include <set>
#include <utility>

#include "Manager/common/res_strings.h"
#include "Manager/shell/view_tabs_impl.h"

namespace console {

namespace {

// Command ids of the list (shared with the other list dialogs).
constexpr int kCmdNew = 3027;
constexpr int kCmdDuplicate = 3028;
constexpr int kCmdOpen = 3029;
constexpr int kCmdDelete = 3030;
constexpr int kCmdSetDefault = 3031;

std::string NewParserPrefix() { return LoadResString(10452) + " "; }

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

// Only the names in `parsers` are numbered, so installed rows do not affect the result: stored
// "Parser 1" and "Parser 3" give 4.
std::int32_t MergeStoredParsers(ParserRows& rows, const std::vector<strg::Parser>& parsers,
                                const std::map<std::int64_t, std::int32_t>& uses) {
  const std::string prefix = NewParserPrefix();
  std::vector<std::string> names;
  names.reserve(parsers.size());
  std::set<std::int64_t> loaded;
  for (const strg::Parser& parser : parsers) {
    names.push_back(parser.name);
    loaded.insert(parser.id);
    const auto use = uses.find(parser.id);
    const std::int32_t count = use != uses.end() ? use->second : 0;
    // The type is compared along with the id, so an installed row that has the same id is neither
    // matched nor overwritten.
    auto same = std::find_if(rows.begin(), rows.end(), [&](const auto& row) {
      return row->type == ParserRow::kStored && row->parser.id == parser.id;
    });
    if (same == rows.end()) {
      rows.push_back(std::make_unique<ParserRow>());
      // push_back may move the vector's storage, so the iterator is taken anew; the ParserRow
      // objects themselves stay where they are.
      same = std::prev(rows.end());
    }
    (*same)->type = ParserRow::kStored;
    (*same)->parser = parser;
    (*same)->uses = count;
  }
  // Going backwards, an erase shifts only rows already visited, so none is skipped. The decrement
  // inside the condition ends the loop at 0 without the unsigned index wrapping into the body.
  for (std::size_t i = rows.size(); i-- > 0;)
    if (rows[i]->type == ParserRow::kStored && loaded.count(rows[i]->parser.id) == 0)
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
  return NextTabNumber(prefix, names);
}

// The number comes from MergeStoredParsers; the id of -1 is the mark of a parser not stored yet.
strg::Parser MakeNewParser(std::int32_t next_number) {
  strg::Parser parser;
  parser.id = -1;
  parser.name = NewParserPrefix() + std::to_string(next_number);
  parser.message_example = kNewParserExample;
  return parser;
}

// Unlike the default name of a new parser, this looks at installed rows too, so the copy's number
// also passes those of installed copies.
std::string DuplicateParserName(const std::string& name, const ParserRows& rows) {
  const std::string prefix = name + " - " + LoadResString(31037) + " ";
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (const auto& row : rows) names.push_back(row->parser.name);
  return prefix + std::to_string(NextTabNumber(prefix, names));
}

// Use is tested first, so a default parser that is in use gives 10456. An unknown use count of -1
// does not count as in use.
std::optional<std::uint32_t> ParserDeleteRefusal(const ParserRow& row,
                                                 std::optional<std::int64_t> default_id) {
  if (row.InUse()) return 10456;
  if (default_id && *default_id == row.parser.id) return 10464;
  return std::nullopt;
}

std::string DeleteParserQuestion(const std::string& name) {
  return LoadResString(31036) + "\r\n\r\n" + LoadResString(10452) + ": " + name;
}

// A stored row that is not the default gives 3031, 0, 3029, 3028, 3030, 0, 3027 when writable;
// read-only leaves 3029 alone. Empty space offers 3027 or, when read-only, an empty menu.
std::vector<int> ParserListMenu(const ParserRow* row, bool is_default, bool read_only) {
  std::vector<int> menu;
  if (row == nullptr) {
    if (!read_only) menu.push_back(kCmdNew);
    return menu;
  }
  const bool stored = row->type == ParserRow::kStored;
  if (stored && !is_default && !read_only) menu.insert(menu.end(), {kCmdSetDefault, 0});
  menu.push_back(kCmdOpen);
  if (!read_only) {
    menu.push_back(kCmdDuplicate);
    // The default and parsers in use get this command too; ParserDeleteRefusal holds the reason to
    // refuse them.
    if (stored) menu.push_back(kCmdDelete);
    menu.insert(menu.end(), {0, kCmdNew});
  }
  return menu;
}

// Follows the same conditions as ParserListMenu, so a change to one needs the same change in the
// other.
ParserListButtons ParserListButtonStates(const ParserRow* selected, bool read_only) {
  if (selected == nullptr) return {};
  return {.duplicate = !read_only,
          .open = true,
          .remove = !read_only && selected->type == ParserRow::kStored};
}

std::string ParsersHelpText() {
  return LoadResString(10458) + "\n\n" + LoadResString(10460) + "\n\n" + LoadResString(10459) +
         "\n\n" + LoadResString(31100) + "\n";
}

// Shrinks only the view and copies once at the end; a text of nothing but white space becomes
// empty.
std::string TrimWhiteSpace(std::string_view text) {
  while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

ParserIssueAnswers TrimAnswers(const ParserIssueAnswers& answers) {
  return {TrimWhiteSpace(answers.originator), TrimWhiteSpace(answers.comments),
          TrimWhiteSpace(answers.email)};
}

std::string ParserIssueReportText(const boost::json::object& body,
                                  const ParserIssueAnswers& answers) {
  const ParserIssueAnswers trimmed = TrimAnswers(answers);
  // A member of these names in the body would otherwise keep its place among the body's own
  // members, and an answer left out would keep the viewer's value. Copied member by member:
  // object::erase moves the last member into the gap, which would reorder the body.
  boost::json::object report;
  report.reserve(body.size() + 3);
  // With the body {"email":"x","line":1} and only the originator "fw1" answered, the report is
  // {"line":1,"originator":"fw1"}.
  for (const auto& member : body) {
    const std::string_view key = member.key();
    if (key != "originator" && key != "comments" && key != "email")
      report.emplace(key, member.value());
  }
  // Added even when empty, so the caller has to check the trimmed originator before sending.
  report.emplace("originator", trimmed.originator);
  if (!trimmed.comments.empty()) report.emplace("comments", trimmed.comments);
  if (!trimmed.email.empty()) report.emplace("email", trimmed.email);
  return boost::json::serialize(report);
}

// A preference of another kind, or one whose "email" is missing or no string, reads as no address
// rather than an error.
std::string ParserIssueEmail(const boost::json::value& preference) {
  const boost::json::object* object = preference.if_object();
  if (object == nullptr) return {};
  const boost::json::value* email = object->if_contains("email");
  if (email == nullptr || !email->is_string()) return {};
  return std::string(email->get_string());
}

// Writes the same shape that ParserIssueEmail reads, so the two must change together.
boost::json::value ParserIssueEmailPreference(const std::string& email) {
  return boost::json::object{{"email", email}};
}

}  // namespace console
