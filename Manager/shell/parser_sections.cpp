/*
 * One constant table drives the section code: a type key is looked up as a row index, and that
 * index selects the parameter list by which stored JSON is read into values and written back.
 * Values match parameters by position alone, so a vector must be used with the row it was read
 * for. Stripping the test priority is independent of the table.
 */
#include "Manager/shell/parser_sections.h"

#include <boost/json.hpp>

namespace json = boost::json;

namespace console {
namespace {

constexpr SectionParam kFieldUntil[] = {
    {"name", 10508, false}, {"until", 10515, false}, {"max_len", 10516, true}};
constexpr SectionParam kSkipSymbols[] = {{"symbols", 10514, false}};
constexpr SectionParam kSkipUntil[] = {{"until", 10510, false}};

constexpr SectionType kTypes[] = {
    {"header-rfc", 10500, {}},
    {"header-rfc-sd", 10518, {}},
    {"field-timestamp-legacy", 10501, {}},
    {"field-until", 10511, kFieldUntil},
    {"body-cef", 10503, {}},
    {"body-name-value", 10504, {}},
    {"body-csv", 10517, {}},
    {"skip-spaces", 10505, {}},
    {"skip-symbols", 10512, kSkipSymbols},
    {"skip-until", 10513, kSkipUntil},
};

}  // namespace

std::span<const SectionType> ParserSectionTypes() { return kTypes; }

std::optional<std::size_t> FindSectionType(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kTypes); ++i)
    if (key == kTypes[i].key) return i;
  return std::nullopt;
}

std::vector<SectionValue> ReadSectionParams(std::size_t type, std::string_view params) {
  if (type >= std::size(kTypes)) return {};
  const std::span<const SectionParam> wanted = kTypes[type].params;
  // Sized before any parsing, so bad text still yields one default value per parameter.
  std::vector<SectionValue> values(wanted.size());
  if (wanted.empty() || params.empty()) return values;
  boost::system::error_code ec;
  const json::value parsed = json::parse(params, ec);
  const json::object* object = ec ? nullptr : parsed.if_object();
  if (object == nullptr) return values;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const json::value* member = object->if_contains(wanted[i].key);
    if (member == nullptr) continue;
    // 3000000000 does not fit and leaves 0; 5.0 would convert exactly, but is refused for being
    // stored as a double.
    if (wanted[i].number) {
      // A length beyond 32 bits or a fraction is no length the row can show.
      if (auto n = json::try_value_to<std::int32_t>(*member); n && !member->is_double())
        values[i].number = *n;
    } else if (const json::string* s = member->if_string()) {
      values[i].text.assign(s->data(), s->size());
    }
  }
  return values;
}

std::string WriteSectionParams(std::size_t type, const std::vector<SectionValue>& values) {
  if (type >= std::size(kTypes) || kTypes[type].params.empty()) return {};
  json::object object;
  const std::span<const SectionParam> wanted = kTypes[type].params;
  // Boost.JSON objects keep insertion order, so this loop fixes the key order of the stored text.
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const SectionValue value = i < values.size() ? values[i] : SectionValue{};
    if (wanted[i].number)
      object[wanted[i].key] = value.number;
    else
      object[wanted[i].key] = value.text;
  }
  return json::serialize(object);
}

std::string StripTestPriority(std::string_view sample) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (sample.size() <= 2 || sample[0] != '<' || !digit(sample[1])) return std::string(sample);
  // The first digit is already checked, so end stops at 4 at most: "<13>x" stops at 3 on the
  // bracket and leaves "x", while "<1234>x" stops at 4 on a digit and stays whole.
  std::size_t end = 2;
  while (end < sample.size() && end < 4 && digit(sample[end])) ++end;
  if (end >= sample.size() || sample[end] != '>') return std::string(sample);
  return std::string(sample.substr(end + 1));
}

}  // namespace console
