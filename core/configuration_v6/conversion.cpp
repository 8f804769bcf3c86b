/*
 * Supplies the look-up, the value rules and the list and record converters that the conversion
 * tables are built from. ApplyPairs drives a table: LookUp finds the source, and the pair's rule
 * checks its kind and writes the target through WritePointer. For lists, ForEach empties the
 * target and calls an element converter per object, which usually runs a table of its own through
 * AppendConverted. The code keeps no state between calls, and a source that does not fit is
 * skipped or replaced by an empty value instead of being reported.
 */
#include "core/configuration_v6/conversion.h"

#include <charconv>
#include <limits>

#include <boost/json.hpp>

#include "core/configuration_v6/json_pointer.h"

namespace core::v6 {

namespace json = boost::json;

const json::value* LookUp(const json::value& previous, std::string_view source) {
  // The leading slash alone decides how a source is read: "/core/port" is walked from the root,
  // while "name" is a direct member and gives nullptr when the previous value is not an object.
  if (source.starts_with('/')) return FindPointer(previous, source);
  const json::object* o = previous.if_object();
  return o != nullptr ? o->if_contains(source) : nullptr;
}

std::optional<std::int64_t> DecimalTextValue(std::string_view text) {
  // from_chars takes exactly this form: an optional "-", no "+", no blanks, stops at the first
  // non-digit and refuses a value outside the range.
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // Text after the digits is no error: "10MB" gives 10. Only a missing number or one out of range
  // ends here, such as "" or "99999999999999999999".
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

void ConvertBool(const json::value* source, json::value& current, std::string_view target) {
  // A real JSON true or false is not a string and is skipped here, which leaves the current value
  // in place, as does a string like "True".
  if (source == nullptr || !source->is_string()) return;
  const json::string& s = source->get_string();
  if (s == "true") WritePointer(current, target, true);
  else if (s == "false") WritePointer(current, target, false);
}

void ConvertInt(const json::value* source, json::value& current, std::string_view target) {
  if (const std::optional<std::int64_t> v = ParseBrd6Int(source))
    WritePointer(current, target, *v);
}

void ConvertStr(const json::value* source, json::value& current, std::string_view target) {
  if (source != nullptr && source->is_string()) WritePointer(current, target, *source);
}

void ConvertArrayAsIs(const json::value* source, json::value& current, std::string_view target) {
  // This rule writes even without a source, so a table row that uses it can empty a current list.
  if (source != nullptr && source->is_array()) WritePointer(current, target, *source);
  else WritePointer(current, target, json::array{});
}

void ForEach(const json::value* source, json::value& current, std::string_view target,
             ElementConverter convert) {
  if (source == nullptr || !source->is_array()) return;
  json::value* list = FindPointer(current, target);
  if (list == nullptr) {
    // WritePointer may refuse the target. In that case nothing has been changed yet and the list
    // is given up.
    if (!WritePointer(current, target, json::array{})) return;
    list = FindPointer(current, target);
  }
  if (list == nullptr || !list->is_array()) return;
  json::array& out = list->get_array();
  // The source must not be this same array, because clearing it would destroy the elements about
  // to be read.
  out.clear();
  for (const json::value& element : source->get_array())
    if (element.is_object()) convert(element, out);
}

void ApplyPairs(const json::value& previous, json::value& current, std::span<const Pair> pairs) {
  // A rule is called even when the look-up found nothing, since some rules, such as
  // ConvertArrayAsIs, act on nullptr. As the order is kept, a later pair with the same target
  // would overwrite an earlier one.
  for (const Pair& p : pairs) p.rule(LookUp(previous, p.source), current, p.target);
}

namespace {

// An element converter's pairs go into a fresh object that is appended whatever they wrote.
void AppendConverted(const json::value& element, json::array& target, std::span<const Pair> pairs) {
  // Members whose source is missing or unfit are left out of the new object, except those written
  // by ConvertArrayAsIs, which become [].
  json::value converted = json::object{};
  ApplyPairs(element, converted, pairs);
  target.push_back(std::move(converted));
}

constexpr Pair kSmtpProfile[] = {
    {"name", "/name", ConvertStr},          {"server", "/server", ConvertStr},
    {"login", "/login", ConvertStr},        {"password", "/password", ConvertStr},
    {"from", "/from", ConvertStr},          {"port", "/port", ConvertInt},
    {"starttls", "/starttls", ConvertBool}, {"secure", "/secure", ConvertBool},
    {"timeout", "/timeout", ConvertInt},
};

constexpr Pair kDynamicOriginator[] = {
    {"addr_min", "/addr_min", ConvertStr},
    {"addr_max", "/addr_max", ConvertStr},
    {"regexp", "/regexp", ConvertStr},
    {"type", "/type", ConvertInt},
    {"discard_if_unable_to_extract", "/discard_if_unable_to_extract", ConvertBool},
    {"create_originators", "/create_originators", ConvertBool},
};

// The previous "command" text moves to the member "format".
constexpr Pair kDbCommand[] = {
    {"command", "/format", ConvertStr},
    {"filter", "/filter", ConvertStr},
};

// The previous alert had no subject: its name serves as one.
constexpr Pair kAlert[] = {
    {"name", "/name", ConvertStr},
    {"filter", "/filter", ConvertStr},
    {"alert", "/body", ConvertStr},
    {"name", "/subject", ConvertStr},
};

constexpr Pair kLayoutColumn[] = {
    {"name", "/name", ConvertStr},
    {"format", "/format", ConvertStr},
    {"width", "/width", ConvertInt},
};

constexpr Pair kLayoutColor[] = {
    {"name", "/name", ConvertStr},
    {"filter", "/filter", ConvertStr},
    {"color_front", "/color_front", ConvertInt},
    {"color_back", "/color_back", ConvertInt},
};

constexpr Pair kLayoutDetailsPart[] = {
    {"name", "/name", ConvertStr},
    {"format", "/format", ConvertStr},
    {"filter", "/filter", ConvertStr},
};

// "complex" holds the filter expression and becomes "filter". The severities are left out when
// they are not number strings, but "originators" is always written, as [] if need be.
constexpr Pair kFilter[] = {
    {"min_severity", "/min_severity", ConvertInt},
    {"max_severity", "/max_severity", ConvertInt},
    {"complex", "/filter", ConvertStr},
    {"originators", "/originators", ConvertArrayAsIs},
};

constexpr Pair kContext[] = {
    {"extractor", "/extractor", ConvertStr},
    {"fields", "/fields", ConvertArrayAsIs},
};

}  // namespace

void ConvertSmtpProfile(const json::value& element, json::array& target) {
  AppendConverted(element, target, kSmtpProfile);
}

void ConvertDynamicOriginator(const json::value& element, json::array& target) {
  AppendConverted(element, target, kDynamicOriginator);
}

void ConvertDbCommand(const json::value& element, json::array& target) {
  AppendConverted(element, target, kDbCommand);
}

void ConvertAlert(const json::value& element, json::array& target) {
  AppendConverted(element, target, kAlert);
}

void ConvertLayoutColumn(const json::value& element, json::array& target) {
  // The current viewer sizes columns by hand, so every converted column may be resized.
  json::value converted = json::object{};
  ApplyPairs(element, converted, kLayoutColumn);
  // get_object is valid here because the value started as an object and the pairs write only to
  // members below its root.
  converted.get_object()["resizable"] = true;
  target.push_back(std::move(converted));
}

void ConvertLayoutColor(const json::value& element, json::array& target) {
  AppendConverted(element, target, kLayoutColor);
}

void ConvertLayoutDetailsPart(const json::value& element, json::array& target) {
  AppendConverted(element, target, kLayoutDetailsPart);
}

void ConvertFilter(const json::value& previous, json::value& target) {
  // The reset comes before the pairs are read, so `previous` must not be a part of `target`.
  target = json::object{};
  ApplyPairs(previous, target, kFilter);
  // The current filter names at most one group: a filter on several groups becomes one on none.
  const json::value* groups = LookUp(previous, "groups");
  // With ["web"] the group becomes "web"; with ["web", "db"], [] or no list it becomes the empty
  // string. The single element is copied as it stands, without a check of its kind.
  if (groups != nullptr && groups->is_array() && groups->get_array().size() == 1)
    target.get_object()["group"] = groups->get_array().front();
  else
    target.get_object()["group"] = "";
}

void ConvertContext(const json::value& previous, json::value& target) {
  // As in ConvertFilter, the old content goes first, so `previous` must lie outside `target`.
  // "fields" is present afterwards even when the previous context had none.
  target = json::object{};
  ApplyPairs(previous, target, kContext);
}

std::optional<std::int64_t> ParseBrd6Int(const json::value* source) {
  if (source == nullptr || !source->is_string()) return std::nullopt;
  return DecimalTextValue(source->get_string());
}

std::optional<std::int64_t> ParseBrd6DaysAsHours(const json::value* source) {
  // The largest day count whose hours still fit: 384307168202282325 days give 9223372036854775800
  // hours, and one day more would exceed the signed 64-bit maximum.
  constexpr std::int64_t kMaxDays = std::numeric_limits<std::int64_t>::max() / 24;
  const std::optional<std::int64_t> days = ParseBrd6Int(source);
  // Checked before the multiplication, because signed overflow is undefined behaviour. Negative
  // counts within the limit pass, so "-2" gives -48 and range checks are left to the caller.
  if (!days || *days > kMaxDays || *days < -kMaxDays) return std::nullopt;
  return *days * 24;
}

Brd6StorageLimits ReadBrd6StorageLimits(const json::value& previous) {
  // The two limits are read independently: "30" days with no "/storage/keep_gbs" gives 720 hours
  // and an empty keep_gb.
  return {ParseBrd6DaysAsHours(LookUp(previous, "/storage/keep_days")),
          ParseBrd6Int(LookUp(previous, "/storage/keep_gbs"))};
}

}  // namespace core::v6
