#include "Manager/Settings/collector_config_file.h"

#include <boost/json.hpp>

#include "core/configuration_v6/config_merge.h"
#include "core/configuration_v6/json_pointer.h"

namespace json = boost::json;

CollectorImportKind ClassifyCollectorImport(const json::value& file) {
  const json::object* o = file.if_object();
  if (o == nullptr) return CollectorImportKind::kIgnored;
  const json::value* version = o->if_contains("version");
  if (version != nullptr && version->is_string() && version->get_string() == "7" &&
      o->contains("collector"))
    return CollectorImportKind::kCurrent;
  if (o->contains("core")) return CollectorImportKind::kPrevious;
  return CollectorImportKind::kIgnored;
}

json::value ConvertCollectorImport(json::value current, const json::value& previous) {
  core::v6::MergeCollectorConfig(current, previous);
  // The listeners were rebuilt from the previous ones, whose key password field held the
  // identifier of a password enciphered for the old computer, not the password: none is
  // imported (the migration deciphers them).
  const json::value* interfaces = core::v6::FindPointer(previous, "/network/interfaces");
  json::value* network = core::v6::FindPointer(current, "/network");
  if (interfaces != nullptr && interfaces->is_array() && network != nullptr &&
      network->is_array()) {
    for (json::value& listener : network->get_array())
      if (json::value* tls = core::v6::FindPointer(listener, "/tls"); tls && tls->is_object())
        tls->get_object().erase("private_key_pwd");
  }
  return current;
}
