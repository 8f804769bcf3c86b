#pragma once
// The parser editor's rules without its windows: the section types the console offers (in the
// order of the type list), how one section's parameters are read from and written to the
// stored params text, and the priority the live test strips from a sample. Headless; any
// thread.
//
// Stored form: the params of a type with parameters are a compact JSON object with the keys in
// the table's order ("name", "until", "max_len" for "field-until"), texts as strings and the
// length as an integer; a type without parameters stores the empty text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace console {

struct SectionParam {
  const char* key;        // the JSON key
  std::uint32_t caption;  // string id of its row
  bool number;            // a whole number (signed 32-bit), else a text
};

struct SectionType {
  const char* key;        // the type key the parser builder knows
  std::uint32_t label;    // string id shown in the type list
  std::span<const SectionParam> params;
};

// The ten types in the order of the type list.
std::span<const SectionType> ParserSectionTypes();
// The row of `key` (byte-exact), or nothing for a type the console does not know.
std::optional<std::size_t> FindSectionType(std::string_view key);

// One parameter's value: `text` for text parameters, `number` for the length.
struct SectionValue {
  std::string text;
  std::int32_t number = 0;
  friend bool operator==(const SectionValue&, const SectionValue&) = default;
};

// The values of the parameters of type row `type`, in table order, read from a params text.
// Text that is not a JSON object, a missing member or one of another JSON type gives "" or 0.
std::vector<SectionValue> ReadSectionParams(std::size_t type, std::string_view params);
// The params text of type row `type`: the empty text for a type without parameters; values
// missing at the end count as "" or 0.
std::string WriteSectionParams(std::size_t type, const std::vector<SectionValue>& values);

// The sample the live test runs: a leading priority of one to three digits in angle brackets
// removed ("<13>x" -> "x", "<5>" -> ""); four digits, a letter, or no closing ">" remove nothing.
std::string StripTestPriority(std::string_view sample);

}  // namespace console
