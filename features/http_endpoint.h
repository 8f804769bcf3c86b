#pragma once
// HttpEndpoint: one HTTP endpoint of the server configuration ("/http_endpoints"), found by its
// name. The password may hold secret references; it is kept and compared as configured.

#include <cstdint>
#include <string>

struct HttpEndpoint {
  std::string name;
  std::string server;
  std::string request_type;
  std::string content_type;
  std::string user_agent;
  std::string headers;
  std::int32_t authentication = 0;
  std::string username;
  std::string password;

  bool operator==(const HttpEndpoint&) const = default;
};
