#include "Manager/Settings/collector_config_file.h"

#include <boost/json.hpp>

#include "core/configuration_v6/config_merge.h"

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
  return current;
}
