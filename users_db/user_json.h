#pragma once
// JSON form of users::User: {"username","full_name","role"}, all three always written, in that
// order. The reader never fails: anything but an object, a missing key or a value that is not a
// string leaves that field empty; other keys are ignored.

#include <boost/json/fwd.hpp>

#include "users_db/user.h"

namespace users {

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const User& user);
User tag_invoke(boost::json::value_to_tag<User>, const boost::json::value& jv);

}  // namespace users
