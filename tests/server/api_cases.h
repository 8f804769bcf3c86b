#pragma once
// The error bodies the management API answers, as the handler tests expect them, and one case of
// the tables of requests that the rights tests send.

#include <optional>
#include <string>

namespace brd_test {

inline constexpr char kError22[] = R"({"code":22,"category":"generic"})";
inline constexpr char kError30[] = R"({"code":30,"category":"generic"})";
inline constexpr char kNotFound12[] = R"({"code":12,"category":"SQLite Error"})";

// The 404 body of a request whose target ("parser?id=0", after "/api/") names a record or file
// that does not exist; `error` is the code and category part, as kNotFound12.
inline std::string NotFoundReply(const std::string& error, const std::string& target) {
  return error.substr(0, error.size() - 1) + R"(,"message":"Not found: )" + target +
         R"( names nothing that exists on the server."})";
}

struct Request {
  const char* method;
  std::string target;
  std::optional<std::string> body;
  int status;  // the admin's
};

}  // namespace brd_test
