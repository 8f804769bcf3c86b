#pragma once
// What the console's expression editors show and insert, without windows: the check texts of
// the extractor and filter editors, the entries of the insert menus and the rule that places
// the inserted text and the caret. Texts are UTF-8 with "\r\n" line breaks. UI thread only.

#include <boost/system/result.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace console {

// The window title: the editor's own text ("Editor"), ": " and the caption.
std::string EditorTitle(std::uint32_t editor_text_id, std::string_view caption);

// The filter editor's check, run on every change: the blank-expression note, "SYNTAX OK", or
// "INVALID SYNTAX: " and the compiler's message. Compiled without a storage index.
std::string FilterCheckText(std::string_view expression);

// True when the text compiles as a filter expression (without a storage index, as
// FilterCheckText); nothing is evaluated. Any failure of the compiler, thrown or returned, is
// false.
bool ValidateFilter(std::string_view expression);

// The value colours of the grid rows that hold expressions, as 0x00BBGGRR.
inline constexpr std::uint32_t kColourBlack = 0x000000;
inline constexpr std::uint32_t kColourRed = 0x0000FF;
inline constexpr std::uint32_t kColourGrey = 0x808080;
inline constexpr std::uint32_t kColourBlue = 0xFF0000;

// An extractor row: black when empty or when the expression builds, red when the extractor
// refuses it (it does not compile or is longer than the extractor takes).
std::uint32_t ExtractorColour(std::string_view expression);
// A filter row: grey when empty, red when ValidateFilter refuses it, else `valid`.
std::uint32_t FilterColour(std::string_view expression, std::uint32_t valid);

// The listing of the fields an expression takes from a sample (IParsers::ExtractFields).
using FieldExtractor = std::function<boost::system::result<std::string>(
    const std::string& expression, const std::string& sample)>;

// The extractor editor's check: a hint for an empty expression, the compiler's message for
// one that does not compile, a hint when it has no named group or no sample is given, else
// the fields `extract` lists (one line each), "No fields were extracted." when there are
// none, or only "The regular expression is invalid." when that call fails.
std::string ExtractorCheckText(const std::string& expression, const std::string& sample,
                               const FieldExtractor& extract);

// Entries of the insert menus in order; an empty entry is a separator.
const std::vector<std::string>& StandardFieldsMenu();
const std::vector<std::string>& OperatorsMenu();
const std::vector<std::string>& LogicMenu();

enum class InsertKind {
  kAsIs,      // field placeholders and the format editor's items
  kOperator,  // between spaces; at the end of the text also an empty pair of quotes
  kLogic,     // between spaces
};

// What a menu choice puts in place of the selection, and where the caret goes after it.
struct Insertion {
  std::string text;
  // How many characters before the end of the inserted text the caret stands (1: between
  // the quotes an operator brings at the end of the text).
  std::size_t caret_back = 0;
};

// `at_end`: before the insertion the selection was empty and the caret stood at the end.
Insertion PlanInsertion(InsertKind kind, std::string_view entry, bool at_end);

// The window-size key of the multi-line editor, which may be opened without a key.
std::string MultilineEditorSizeKey(std::string_view key);

}  // namespace console
