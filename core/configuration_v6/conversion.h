#pragma once
// Value rules that carry settings of a previous-version JSON document over into a current one.
// The previous version stored numbers and booleans as JSON strings ("514", "true"); the rules take
// numbers only from such strings and booleans only from "true" and "false".
// A conversion is a table of pairs (source, target, rule). A source is a JSON Pointer from the
// previous value's root ("/core/port") or a bare member name of the previous object ("name");
// a target is a JSON Pointer into the current value, written as WritePointer does. No rule reports
// an error: a missing source, a value of another kind or a target that cannot be written costs
// that pair only, and the pairs after it are still applied.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace core::v6 {

// The previous value at `source`, or nullptr.
const boost::json::value* LookUp(const boost::json::value& previous, std::string_view source);

// Decimal text rule: an optional "-" then digits, read from the first character up to the first
// non-digit; no value without a digit where one is needed (empty, " 5", "+5", "-") or outside the
// signed 64-bit range.
std::optional<std::int64_t> DecimalTextValue(std::string_view text);

// Rules: (look-up result, current value, target pointer).
using Rule = void (*)(const boost::json::value* source, boost::json::value& current,
                      std::string_view target);

void ConvertBool(const boost::json::value* source, boost::json::value& current,
                 std::string_view target);  // "true"/"false" only, exact
void ConvertInt(const boost::json::value* source, boost::json::value& current,
                std::string_view target);  // a string with a decimal text value
void ConvertStr(const boost::json::value* source, boost::json::value& current,
                std::string_view target);  // a string, as is
// A copy of an array; anything else writes [] so a list the previous document lacks is emptied.
void ConvertArrayAsIs(const boost::json::value* source, boost::json::value& current,
                      std::string_view target);

// Element converters rebuild one list entry: (previous element, always an object; target array).
// Each appends exactly one object, even when none of its pairs wrote anything.
using ElementConverter = void (*)(const boost::json::value& element, boost::json::array& target);

// Without a source array the current list stays. Otherwise the target list (created empty when
// missing, left alone when not an array) is emptied and each object of the source is converted
// into it; elements of another kind are skipped.
void ForEach(const boost::json::value* source, boost::json::value& current, std::string_view target,
             ElementConverter convert);

// ForEach as a rule of a pair table.
template <ElementConverter Convert>
void ForEachOf(const boost::json::value* source, boost::json::value& current,
               std::string_view target) {
  ForEach(source, current, target, Convert);
}

struct Pair {
  std::string_view source;
  std::string_view target;
  Rule rule;
};

// Applies the pairs in order, each looking its source up in `previous`.
void ApplyPairs(const boost::json::value& previous, boost::json::value& current,
                std::span<const Pair> pairs);

void ConvertSmtpProfile(const boost::json::value& element, boost::json::array& target);
void ConvertDynamicOriginator(const boost::json::value& element, boost::json::array& target);
void ConvertDbCommand(const boost::json::value& element, boost::json::array& target);
void ConvertAlert(const boost::json::value& element, boost::json::array& target);
void ConvertLayoutColumn(const boost::json::value& element, boost::json::array& target);
void ConvertLayoutColor(const boost::json::value& element, boost::json::array& target);
void ConvertLayoutDetailsPart(const boost::json::value& element, boost::json::array& target);

// A previous filter as a current filter record ("min_severity", "max_severity", "filter",
// "originators", "group"). Only a "groups" list of exactly one name keeps its group; any other
// gives the empty group. The target is overwritten whatever it held.
void ConvertFilter(const boost::json::value& previous, boost::json::value& target);
// A previous context as a current context record ("extractor", "fields").
void ConvertContext(const boost::json::value& previous, boost::json::value& target);

// The decimal text value of a string source.
std::optional<std::int64_t> ParseBrd6Int(const boost::json::value* source);

// A day count under the decimal text rule as hours; no value when the hours do not fit.
std::optional<std::int64_t> ParseBrd6DaysAsHours(const boost::json::value* source);

struct Brd6StorageLimits {
  std::optional<std::int64_t> keep_hours;  // "/storage/keep_days" times 24
  std::optional<std::int64_t> keep_gb;     // "/storage/keep_gbs"
};
// Each limit is absent by itself; the caller checks the ranges.
Brd6StorageLimits ReadBrd6StorageLimits(const boost::json::value& previous);

}  // namespace core::v6
