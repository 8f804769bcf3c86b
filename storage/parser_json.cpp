/*
 * Converts parser definitions to and from JSON for Boost.JSON's value_to and value_from. The
 * parser overloads hand the context and each section to their own converters, and the reader
 * overlays what it finds on a default parser.
 */
#include "storage/parser_json.h"

#include <boost/json.hpp>

#include "core/json_read.h"
#include "storage/context_cfg_json.h"

namespace strg {

namespace json = boost::json;
using core::json_read::ReadInteger;
using core::json_read::ReadRecordList;
using core::json_read::ReadString;

Parser tag_invoke(json::value_to_tag<Parser>, const json::value& jv) {
  Parser p;
  const json::object* o = jv.if_object();
  if (o == nullptr) return p;
  ReadInteger(*o, "id", p.id);
  ReadString(*o, "name", p.name);
  ReadString(*o, "description", p.description);
  ReadString(*o, "message_example", p.message_example);
  std::string version;
  // The version does not steer the reading: any text here gives the same parser.
  ReadString(*o, "version", version);
  core::json_read::ReadRecord(*o, "context", p.context);
  ReadRecordList(*o, "sections", p.sections);
  return p;
}

Parser::Section tag_invoke(json::value_to_tag<Parser::Section>, const json::value& jv) {
  Parser::Section s;
  if (const json::object* o = jv.if_object()) {
    // Without a "type" the section stays "header-rfc".
    ReadString(*o, "type", s.type);
    ReadString(*o, "params", s.params);
  }
  return s;
}

void tag_invoke(json::value_from_tag, json::value& jv, const Parser& p) {
  json::object o(jv.storage());
  o.emplace("version", "7");
  o.emplace("name", p.name);
  o.emplace("description", p.description);
  o.emplace("message_example", p.message_example);
  o.emplace("context", json::value_from(p.context, jv.storage()));
  o.emplace("sections", json::value_from(p.sections, jv.storage()));
  // An unstored parser has no "id" key, so reading it back gives -1 again.
  if (p.id != -1) o.emplace("id", p.id);
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const Parser::Section& s) {
  // Boost.JSON makes an object, not nested arrays, from a list of string-led pairs.
  jv = {{"type", s.type}, {"params", s.params}};
}

}  // namespace strg
