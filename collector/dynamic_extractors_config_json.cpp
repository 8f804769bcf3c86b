/*
 * Reads and writes the rules that tell how originator ids are taken from message texts. The reader
 * of the whole section walks the rule list and calls the single-rule reader for each element,
 * adding the element's position to the key path when one fails. Of a rule's fields only the type
 * can fail the read; other unusable values are accepted, and reported only while noting is on. The
 * tag_invoke overloads connect both directions to Boost.JSON's conversions.
 */
#include "collector/dynamic_extractors_config_json.h"

#include <boost/json.hpp>

#include <boost/asio/ip/address.hpp>

#include "collector/regex_search.h"
#include "core/json_read.h"

namespace core {

namespace json = boost::json;
using namespace json_read;

namespace {

// The overload with an error code reports a bad address without throwing.
bool IsAddress(const std::string& text) {
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(text, ec);
  return !ec;
}

// What the collector's extractors would refuse of a rule, with a log line, when it applies it
// (DynamicExtractors::CreateDynamicExtractor): noted at the key that causes it.
void NoteUnusableRule(const json::object& o, const DynamicOriginatorCfg& cfg) {
  // Checked even when the key is absent, because a rule cannot be built without a lower address
  // that parses.
  if (!IsAddress(cfg.addr_min))
    NoteKey("addr_min", "an IP address (the first of the senders the rule is for) is required.");
  if (!cfg.addr_max.empty() && !IsAddress(cfg.addr_max))
    NoteKey("addr_max", "an IP address or an empty text (only addr_min) is required.");
  // Only a number in the input is judged here, so a missing type, or one of another JSON type,
  // gives no note about its value.
  if (const json::value* type = o.if_contains("type"); type != nullptr && type->is_number() &&
      cfg.type != 0 && cfg.type != 2 && cfg.type != 3)
    NoteKey("type", "0 (regexp), 2 (RFC 5424 host) or 3 (RFC 5424 host/app) is required.");
  std::string why;
  // The expression matters only for type 0. An over-long one is not noted, since the extractor
  // accepts it as a rule that never finds an id.
  if (cfg.type == 0 && cfg.regexp.size() <= kMaxRegexPattern && !CompileRegex(cfg.regexp, &why))
    NoteKey("regexp", "a regular expression that compiles is required: " + why);
}

}  // namespace

boost::system::result<DynamicOriginatorCfg> tag_invoke(json::try_value_to_tag<DynamicOriginatorCfg>,
                                                       const json::value& jv) {
  // Boost.JSON's conversion has no place for the refused key, so only the error itself is passed
  // on.
  return ReadDynamicOriginatorCfg(jv, nullptr);
}

boost::system::result<DynamicOriginatorsCfg> tag_invoke(
    json::try_value_to_tag<DynamicOriginatorsCfg>, const json::value& jv) {
  return ReadDynamicOriginatorsCfg(jv, nullptr);
}

boost::system::result<DynamicOriginatorCfg> ReadDynamicOriginatorCfg(const json::value& jv,
                                                                     RefusedKey* refused) {
  DynamicOriginatorCfg cfg;
  const json::object* o = jv.if_object();
  if (o == nullptr) return cfg;
  ReadString(*o, "addr_min", cfg.addr_min);
  ReadString(*o, "addr_max", cfg.addr_max);
  ReadString(*o, "regexp", cfg.regexp);
  // The one read here that can end with an error; it stops the rule, and through the caller the
  // whole list.
  if (auto ec = ReadNumberExact(*o, "type", cfg.type, refused)) return ec;
  ReadBool(*o, "discard_if_unable_to_extract", cfg.discard_if_unable_to_extract);
  ReadBool(*o, "create_originators", cfg.create_originators);
  // Runs after the fields are read, since the check of the expression depends on the type.
  if (Noting()) NoteUnusableRule(*o, cfg);
  return cfg;
}

boost::system::result<DynamicOriginatorsCfg> ReadDynamicOriginatorsCfg(const json::value& jv,
                                                                       RefusedKey* refused) {
  DynamicOriginatorsCfg cfg;
  const json::object* o = jv.if_object();
  if (o == nullptr) return cfg;
  AskKey("dynamic_originators", KeyKind::kRecordList);
  // A value that is not an array is noted and otherwise treated like a missing key, leaving the
  // default rules.
  if (const json::value* rules = o->if_contains("dynamic_originators"); rules && !rules->is_array())
    NoteWrongKey("dynamic_originators", KeyKind::kRecordList, *rules);
  if (const json::value* rules = o->if_contains("dynamic_originators"); rules && rules->is_array()) {
    const json::array& list = rules->get_array();
    ReadPlace list_place("dynamic_originators");
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Noted before the place for this element is opened, because the position is itself the
      // wrong key. The element still yields a rule made of defaults, so positions in the result
      // match those in the JSON list.
      if (!list[i].is_object()) NoteWrongKey(std::to_string(i), KeyKind::kObject, list[i]);
      ReadPlace place(i);
      auto r = ReadDynamicOriginatorCfg(list[i], refused);
      if (!r) {
        // The rule reader knows only its own object; for the third rule "/type" becomes
        // "/dynamic_originators/2/type".
        if (refused != nullptr) refused->Prefix("/dynamic_originators/" + std::to_string(i));
        return r.error();
      }
      cfg.dynamic_originators.push_back(std::move(*r));
    }
  }
  ReadBool(*o, "create_originators", cfg.create_originators);
  return cfg;
}

// Uses the key names that ReadDynamicOriginatorCfg looks up, so a written rule reads back with the
// same values; change both together.
void tag_invoke(json::value_from_tag, json::value& jv, const DynamicOriginatorCfg& cfg) {
  jv = json::object{{"addr_min", cfg.addr_min},
                    {"addr_max", cfg.addr_max},
                    {"regexp", cfg.regexp},
                    {"type", cfg.type},
                    {"discard_if_unable_to_extract", cfg.discard_if_unable_to_extract},
                    {"create_originators", cfg.create_originators}};
}

void tag_invoke(json::value_from_tag, json::value& jv, const DynamicOriginatorsCfg& cfg) {
  json::object o;
  o["create_originators"] = cfg.create_originators;
  // Converts each rule through the overload above, in list order, which matters because the first
  // matching rule wins.
  o["dynamic_originators"] = json::value_from(cfg.dynamic_originators);
  jv = std::move(o);
}

}  // namespace core
