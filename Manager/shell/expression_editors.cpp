/*
 * Judges extractor and filter expressions for the editors and grid rows, and supplies what the
 * insert menus offer and put into the text. The check functions give a full message, while the
 * colour functions reduce the same kind of compile test to one colour. Each check compiles the
 * expression afresh and keeps nothing between calls; the menu lists are the only lasting data. A
 * chosen menu entry goes through PlanInsertion, which adds the spacing and places the caret.
 */
#include "Manager/shell/expression_editors.h"

#include <exception>

#include "Manager/common/res_strings.h"
#include "syslog/enclosure.h"
#include "syslog/extractor.h"
#include "syslog/filter_expr.h"

namespace console {

std::string EditorTitle(std::uint32_t editor_text_id, std::string_view caption) {
  std::string title = LoadResString(editor_text_id);
  title += ": ";
  title += caption;
  return title;
}

std::string FilterCheckText(std::string_view expression) {
  if (expression.empty()) return LoadResString(30806);
  syslog::Enclosure enclosure(nullptr);
  auto compiled = syslog::FilterExpr::Compile(expression, enclosure);
  if (compiled) return LoadResString(30808);
  return LoadResString(30807) + ": " + compiled.error().message();
}

// A thrown exception counts as a refusal here, so FilterColour can turn a row red without handling
// exceptions itself.
bool ValidateFilter(std::string_view expression) {
  try {
    syslog::Enclosure enclosure(nullptr);
    return syslog::FilterExpr::Compile(expression, enclosure).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

std::uint32_t ExtractorColour(std::string_view expression) {
  if (expression.empty()) return kColourBlack;
  return syslog::Extractor(expression).Error().empty() ? kColourBlack : kColourRed;
}

std::uint32_t FilterColour(std::string_view expression, std::uint32_t valid) {
  if (expression.empty()) return kColourGrey;
  return ValidateFilter(expression) ? valid : kColourRed;
}

// The order of the tests matters: `extract` is called only once the pattern builds, has something
// to put and there is a sample, so a remote request is not spent on input already known to give
// nothing.
std::string ExtractorCheckText(const std::string& expression, const std::string& sample,
                               const FieldExtractor& extract) {
  if (expression.empty()) return LoadResString(30904);
  const syslog::Extractor extractor(expression);
  if (!extractor.Error().empty()) return LoadResString(30905) + ": " + extractor.Error();
  if (extractor.Putters().empty()) return LoadResString(30906);
  if (sample.empty()) return LoadResString(30908);
  auto fields = extract(expression, sample);
  // The call's own error is dropped here, unlike the compile error above, which is shown with its
  // message.
  if (!fields) return LoadResString(30905);
  if (fields->empty()) return LoadResString(30907);
  return *fields;
}

const std::vector<std::string>& StandardFieldsMenu() {
  // Built on the first call and returned by reference. Separators take up a position too, so an
  // index into the list counts them.
  static const std::vector<std::string> entries = {
      "{MESSAGE}",   "",           "{ORIGINATOR_NAME}", "{ORIGINATOR_ID}", "{RECEIVED}",
      "{RECEIVED_UTC}", "",        "{SEVERITY}",        "{SEVERITY_NUM}",  "{FACILITY}",
      "{FACILITY_NUM}", "{PRIORITY}", "",               "{TIMESTAMP}",     "{HOSTNAME}",
      "{APPNAME}",   "{PROCID}",   "{MSGID}",           "",                "{RAW_MESSAGE}"};
  return entries;
}

const std::vector<std::string>& OperatorsMenu() {
  static const std::vector<std::string> entries = {
      "=",           "!=",          "",           "<",           "<=",
      ">",           ">=",          "",           "CONTAINS",    "DOES_NOT_CONTAIN",
      "STARTS_WITH", "ENDS_WITH",   "",           "IN",          "NOT_IN",
      "",            "RE_MATCHES",  "RE_MATCHES_I", "RE_CONTAINS", "RE_CONTAINS_I"};
  return entries;
}

const std::vector<std::string>& LogicMenu() {
  static const std::vector<std::string> entries = {"and", "or", "not", "( ... )"};
  return entries;
}

Insertion PlanInsertion(InsertKind kind, std::string_view entry, bool at_end) {
  Insertion insertion;
  if (kind == InsertKind::kAsIs) {
    insertion.text = entry;
    return insertion;
  }
  // Room for the two spaces and the two quotes.
  insertion.text.reserve(entry.size() + 4);
  insertion.text.append(" ").append(entry).append(" ");
  if (kind == InsertKind::kOperator && at_end) {
    // Every operator takes a value next: the user types it straight between the quotes.
    insertion.text += "\"\"";
    // For "=" at the end the text is a space, "=", a space and two quotes, 5 characters; stepping
    // back 1 puts the caret at offset 4, between the quotes.
    insertion.caret_back = 1;
  }
  return insertion;
}

std::string MultilineEditorSizeKey(std::string_view key) {
  return key.empty() ? std::string("ui-multiline-editor") : std::string(key);
}

}  // namespace console
