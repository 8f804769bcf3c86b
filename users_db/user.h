#pragma once
// The account and rights records that the login, the user handlers and the console exchange.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace users {

// One account of users.db; all three texts are UTF-8.
struct User {
  std::string username;
  std::string full_name;
  std::string role;
};

// A role's rights: API resource name to method mask. Bit n of a mask allows the HTTP verb whose
// boost.beast `http::verb` value is n (DELETE 2, GET 4, POST 16, PUT 32).
using Rights = std::map<std::string, std::uint64_t>;

// A role's rights as stored, in order: (resource, mask) pairs.
using RightsList = std::vector<std::pair<std::string, std::uint64_t>>;

}  // namespace users
