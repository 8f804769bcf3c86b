/*
 * Reads server.config.json afresh on each call and picks the names out of one array, so callers
 * get the file's current content and share no state here.
 */
#include "server/server_config_items.h"

#include <boost/json.hpp>

#include "core/core_common.h"
#include "core/files.h"

namespace core {

namespace json = boost::json;

std::vector<std::string> EnumNamedItemsInServerConfig(std::string_view pointer) {
  std::vector<std::string> names;
  auto config = ReadJsonFile(GetServerConfigDir(false) / "server.config.json");
  if (!config || !config->is_object()) return names;
  boost::system::error_code ec;
  // This overload reports a malformed or unresolved pointer as null instead of throwing, so the
  // null test covers both.
  const json::value* items = config->find_pointer(pointer, ec);
  if (items == nullptr || !items->is_array()) return names;
  for (const json::value& item : items->get_array()) {
    if (const json::object* o = item.if_object())
      if (const json::value* name = o->if_contains("name"); name && name->is_string())
        names.emplace_back(name->get_string());
  }
  return names;
}

}  // namespace core
