/*
 * Converts previous report templates and view layouts into current ones and splits a text into its
 * header and its "#" sections. Both converters make sure the current value is an object, apply
 * their tables and then overwrite the nested records with results from SubRecord. Values outside
 * those records mostly survive when the previous item lacks them.
 */
#include "core/configuration_v6/item_conversion.h"

#include <boost/json.hpp>

#include "core/configuration_v6/conversion.h"
#include "core/configuration_v6/json_pointer.h"

namespace core::v6 {

namespace json = boost::json;

namespace {

constexpr Pair kTemplate[] = {
    {"name", "/name", ConvertStr},
    {"description", "/description", ConvertStr},
    {"/collector/cmd_pre", "/collector/cmd_pre", ConvertStr},
    {"/collector/cmd_post", "/collector/cmd_post", ConvertStr},
    {"/collector/cmds", "/collector/cmds", ConvertArrayAsIs},
};

constexpr Pair kTemplateOutput[] = {
    {"/output/body", "/output/body", ConvertStr},
    {"/output/filename", "/output/filename", ConvertStr},
};

constexpr Pair kLayout[] = {
    {"name", "/name", ConvertStr},
    {"description", "/description", ConvertStr},
};

// A missing list keeps the current columns or colors, while a present one replaces them, even when
// it is empty.
constexpr Pair kLayoutLists[] = {
    {"columns", "/columns", ForEachOf<ConvertLayoutColumn>},
    {"colors", "/colors", ForEachOf<ConvertLayoutColor>},
};

constexpr Pair kDetails[] = {
    {"style", "/style", ConvertStr},
    {"size", "/size", ConvertInt},
    {"position", "/position", ConvertInt},
    {"parts", "/parts", ForEachOf<ConvertLayoutDetailsPart>},
};

// A sub-record converted from the previous object member `name` when there is one, else empty.
json::value SubRecord(const json::value& previous, std::string_view name,
                      void (*convert)(const json::value&, json::value&)) {
  // The result is {} when the member is missing or no object, so the caller's write also removes
  // what the current record held.
  json::value record = json::object{};
  if (const json::value* p = LookUp(previous, name); p != nullptr && p->is_object())
    convert(*p, record);
  return record;
}

void ConvertDetails(const json::value& previous, json::value& target) {
  // Does not reset the target as ConvertFilter does; it relies on SubRecord passing a fresh
  // object.
  ApplyPairs(previous, target, kDetails);
}

}  // namespace

void ConvertReportTemplateConfig(json::value& current, const json::value& previous) {
  // The pairs need an object as their root, so a value of another kind is discarded first.
  if (!current.is_object()) current = json::object{};
  ApplyPairs(previous, current, kTemplate);
  const json::value* debug_copy = LookUp(previous, "/collector/debug_copy");
  // The previous text is reduced to a flag: any non-empty string gives true, and an empty, missing
  // or non-string value gives false, overwriting the current flag either way.
  WritePointer(current, "/collector/dump_data",
               debug_copy != nullptr && debug_copy->is_string() &&
                   !debug_copy->get_string().empty());
  ApplyPairs(previous, current, kTemplateOutput);
  WritePointer(current, "/context", SubRecord(previous, "context", ConvertContext));
}

void ConvertViewLayoutConfig(json::value& current, const json::value& previous) {
  if (!current.is_object()) current = json::object{};
  ApplyPairs(previous, current, kLayout);
  // Set for every converted layout, whatever the previous one held.
  WritePointer(current, "/fit_columns", true);
  ApplyPairs(previous, current, kLayoutLists);
  WritePointer(current, "/details", SubRecord(previous, "details", ConvertDetails));
  WritePointer(current, "/filter", SubRecord(previous, "filter", ConvertFilter));
  WritePointer(current, "/context", SubRecord(previous, "context", ConvertContext));
}

void SplitKbHeader(std::string_view text, std::string& header, std::string& sections) {
  // Both outputs are cleared before the text is read, so `text` must not be a view into either
  // string.
  header.clear();
  sections.clear();
  if (!text.empty() && text.front() == '#') {
    sections = text;
    return;
  }
  const std::size_t at = text.size() <= 1 ? std::string_view::npos : text.find("\n#");
  if (at == std::string_view::npos) {
    // Without a section the whole text is the header, and trailing blanks are kept, unlike below.
    header = text;
    return;
  }
  // For "abc \n\n#x" the match is at 5: the head is "abc \n\n", trimmed to "abc", and the sections
  // start at 6 with "#x".
  std::string_view head = text.substr(0, at + 1);
  const std::size_t last = head.find_last_not_of("\n\r \t");
  // A head made up of nothing but blanks and line breaks gives an empty header.
  head = last == std::string_view::npos ? std::string_view{} : head.substr(0, last + 1);
  header = head;
  sections = text.substr(at + 1);
}

}  // namespace core::v6
