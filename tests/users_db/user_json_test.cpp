/*
 * Checks both directions of the conversion between users::User and JSON: writing gives a fixed
 * text, and reading puts up with input of the wrong shape.
 */
#include "users_db/user_json.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace {

namespace json = boost::json;

TEST(UserJson, WritesAllThreeKeysInOrder) {
  EXPECT_EQ(json::serialize(json::value_from(users::User{"ann", "Ann Ö", "Admin"})),
            R"({"username":"ann","full_name":"Ann Ö","role":"Admin"})");
  // Empty members are still written, so a reader finds all three keys.
  EXPECT_EQ(json::serialize(json::value_from(users::User{})),
            R"({"username":"","full_name":"","role":""})");
}

TEST(UserJson, ReaderTakesOnlyStringsAndNeverFails) {
  struct Case {
    const char* name;
    const char* text;
    users::User want;
  };
  // A bad member costs only itself: with full_name 5 and role null, username "a" survives. A value
  // that is no object gives an empty user.
  const Case cases[] = {
      {"complete", R"({"username":"a","full_name":"b","role":"c","x":1})", {"a", "b", "c"}},
      {"missing keys", R"({"role":"Observer"})", {"", "", "Observer"}},
      {"number and null", R"({"username":"a","full_name":5,"role":null})", {"a", "", ""}},
      {"array", R"(["a","b","c"])", {}},
      {"string", R"("a")", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto user = json::value_to<users::User>(json::parse(c.text));
    EXPECT_EQ(user.username, c.want.username);
    EXPECT_EQ(user.full_name, c.want.full_name);
    EXPECT_EQ(user.role, c.want.role);
  }
}

}  // namespace
