/*
 * Converts User to and from Boost.JSON through tag_invoke overloads, which the library finds by
 * argument-dependent lookup because they live in User's namespace.
 */
#include "users_db/user_json.h"

#include <boost/json.hpp>

#include "core/json_read.h"

namespace users {

namespace json = boost::json;

void tag_invoke(json::value_from_tag, json::value& jv, const User& user) {
  json::object o;
  o.emplace("username", user.username);
  o.emplace("full_name", user.full_name);
  o.emplace("role", user.role);
  jv = std::move(o);
}

User tag_invoke(json::value_to_tag<User>, const json::value& jv) {
  User user;
  // Null for any other kind of value, which skips all three reads.
  if (const json::object* o = jv.if_object()) {
    core::json_read::ReadString(*o, "username", user.username);
    core::json_read::ReadString(*o, "full_name", user.full_name);
    core::json_read::ReadString(*o, "role", user.role);
  }
  return user;
}

}  // namespace users
