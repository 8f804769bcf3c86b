/*
 * Converts the text-cleaning settings to and from JSON through the overloads that Boost.JSON's
 * value_to and value_from find by argument-dependent lookup.
 */
#include "syslog/preprocessor/preprocessor_config_json.h"

#include <boost/json.hpp>

#include "core/json_read.h"

namespace syslog {

namespace json = boost::json;

PreprocessorConfig tag_invoke(json::value_to_tag<PreprocessorConfig>, const json::value& jv) {
  PreprocessorConfig cfg;
  // A value that is not an object, such as null or an array, is no error: the defaults come back
  // whole.
  if (const json::object* o = jv.if_object()) {
    core::json_read::ReadBool(*o, "utf8", cfg.utf8);
    core::json_read::ReadBool(*o, "remove_bom", cfg.remove_bom);
    core::json_read::ReadBool(*o, "remove_trailing_symbols", cfg.remove_trailing_symbols);
    core::json_read::ReadString(*o, "locale", cfg.locale);
  }
  return cfg;
}

void tag_invoke(json::value_from_tag, json::value& jv, const PreprocessorConfig& cfg) {
  // Keys must match those read above, or a saved setting would return as its default.
  jv = json::object{{"utf8", cfg.utf8},
                    {"remove_bom", cfg.remove_bom},
                    {"remove_trailing_symbols", cfg.remove_trailing_symbols},
                    {"locale", cfg.locale}};
}

}  // namespace syslog
