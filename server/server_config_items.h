#pragma once
// The names of the items that server.config.json lists (e-mail accounts, HTTP endpoints), for
// the management API and the console's local mode alike. Any thread.

#include <string>
#include <string_view>
#include <vector>

namespace core {

// The "name" strings of the objects in the array at `pointer` of server.config.json, in order.
// A file that cannot be read or parsed, a root that is not an object, a pointer that does not
// address an array: an empty list. Never fails.
std::vector<std::string> EnumNamedItemsInServerConfig(std::string_view pointer);

}  // namespace core
