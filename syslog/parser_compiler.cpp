#include "syslog/parser_compiler.h"

#include <algorithm>
#include <boost/json.hpp>
#include <climits>
#include <cmath>
#include <string>
#include <string_view>

#include "core/json_read.h"
#include "storage/parser.h"
#include "syslog/context.h"
#include "syslog/parser.h"
#include "syslog/sections_body.h"
#include "syslog/sections_header.h"

namespace syslog {

namespace {

namespace json = boost::json;

// The params of a section: a JSON object, or an empty object when the text is empty, does
// not parse or is not an object, so that every member then reads as missing.
json::object ParseParams(const std::string& text) {
  if (text.empty()) return {};
  boost::system::error_code ec;
  json::value value = json::parse(text, ec);
  if (ec || !value.is_object()) return {};
  return std::move(value.get_object());
}

std::string ReadString(const json::object& params, std::string_view key) {
  std::string out;
  core::json_read::ReadString(params, key, out);
  return out;
}

// Any JSON number, cut to an int (fractions dropped, out of range clamped); 0 otherwise.
int ReadLimit(const json::object& params, std::string_view key) {
  const json::value* v = params.if_contains(key);
  if (v == nullptr) return 0;
  if (const std::int64_t* i = v->if_int64())
    return static_cast<int>(std::clamp<std::int64_t>(*i, INT_MIN, INT_MAX));
  if (const std::uint64_t* u = v->if_uint64())
    return static_cast<int>(std::min<std::uint64_t>(*u, INT_MAX));
  if (const double* d = v->if_double(); d && std::isfinite(*d))
    return static_cast<int>(std::clamp<double>(std::trunc(*d), INT_MIN, INT_MAX));
  return 0;
}

// The section for one definition entry, or an empty callable when the type is unknown or a
// parameter it needs is empty.
Parser::Section MakeSection(const strg::Parser::Section& def) {
  const std::string_view type = def.type;
  if (type == "skip-spaces") return parser::Sec_SkipSymbols(" ");
  if (type == "header-rfc") return parser::Sec_RfcHeader();
  if (type == "header-rfc-sd") return parser::Sec_RfcSD();
  if (type == "field-timestamp-legacy") return parser::Sec_FieldTimestampLegacy();
  if (type == "body-cef") return parser::Sec_CEFBody();
  if (type == "body-name-value") return parser::Sec_NameValueFields();
  if (type == "body-csv") return parser::Sec_ExtractCSV();
  if (type == "skip-symbols") {
    const std::string symbols = ReadString(ParseParams(def.params), "symbols");
    if (symbols.empty()) return {};
    return parser::Sec_SkipSymbols(symbols);
  }
  if (type == "skip-until") {
    const std::string until = ReadString(ParseParams(def.params), "until");
    if (until.empty()) return {};
    return parser::Sec_SkipUntil(until);
  }
  if (type == "field-until") {
    const json::object params = ParseParams(def.params);
    const std::string until = ReadString(params, "until");
    const std::string name = ReadString(params, "name");
    if (until.empty() || name.empty()) return {};
    return parser::Sec_FieldUntil(until, name, ReadLimit(params, "max_len"));
  }
  return {};
}

}  // namespace

bool IsUsableSection(const strg::Parser::Section& def) { return static_cast<bool>(MakeSection(def)); }

bool HasNothingToParse(const strg::Parser& def) {
  return def.sections.empty() && def.context.extractor.empty();
}

std::shared_ptr<Parser> CompileParser(const strg::Parser& definition, Enclosure& enclosure) {
  auto parser = std::make_shared<Parser>();
  parser->context = std::make_shared<Context>(definition.context, enclosure);
  parser->stamp = definition.stamp;
  parser->name = definition.name;
  parser->valid = true;
  parser->sections.reserve(definition.sections.size());
  for (const strg::Parser::Section& def : definition.sections)
    if (Parser::Section section = MakeSection(def)) parser->sections.push_back(std::move(section));
  return parser;
}

}  // namespace syslog
