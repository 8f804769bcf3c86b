#pragma once
// The real server object with its management API on for tests of API handlers: a fresh data
// folder (DataRootTest), "/ui" on 127.0.0.1 at a free port, and one account per default role,
// inserted with hashes derived ahead of time (test_accounts.h) after the start has prepared
// users.db.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "server/server.h"
#include "tests/support/data_root.h"
#include "tests/support/http_client.h"

namespace brd_test {

// The JSON body of a handler's error reply, {"code","category"[,"message"]}: code -1 when the
// body is not one.
struct ApiError {
  int code = -1;
  std::string category;
  std::string message;
};
ApiError ApiErrorOf(const HttpResult& r);

// `body` for a comparison with `expected`, an error body written without its "message" (such as
// {"code":22,"category":"generic"}): when `body` is that error with a "message" that is not
// empty, the body without it; otherwise `body` as it is. So a table of expected codes and
// categories also holds that every refusal says why.
std::string Unmessaged(const std::string& body, const std::string& expected);

// What the server has stored under `roots` (the data folder when none is given), as one text
// to compare before and after a request: every regular file's path and content, an SQLite
// database (found by its header) as its sqlite3 ".dump". Left out is what changes by itself:
// logs, status records and their history, temporary files, configuration history copies,
// SQLite's journals.
std::string StoredState(std::vector<std::filesystem::path> roots = {});

// The body of a parser the server takes: the members `members` (such as R"("name":"p1")" or
// R"("id":5,"name":"p5")", no braces) and one "header-rfc" section, as a parser without a
// section or an extractor is refused.
std::string ParserBody(std::string_view members);

class ApiServerTest : public DataRootTest {
 protected:
  // Accounts "admin", "operator" and "observer" of the roles Admin, Operator and Observer; each
  // password is the user name followed by "-pw".
  static std::string Password(std::string_view user) { return std::string(user) + "-pw"; }

  void SetUp() override;
  void TearDown() override;

  // Writes server.config.json with the web server on (plus `extra_ui`, e.g. R"(,"https":true)",
  // and after the "ui" section `extra_sections`, e.g. R"(,"reports":{"refresh":1})") and starts
  // the server; fails the test when the start or the accounts fail.
  void StartApiServer(std::string_view extra_ui = "", std::string_view extra_sections = "");

  core::Server& Server() { return *server_; }
  std::uint16_t Port() { return server_->WebServer() ? server_->WebServer()->Port() : 0; }

  // The session id of a fresh login; fails the test when the login does not give one.
  std::string Login(std::string_view user);
  // One request with the session's cookie (none when `sid` is empty).
  HttpResult Call(const std::string& sid, const std::string& method, const std::string& target,
                  std::optional<std::string> body = std::nullopt);

  std::unique_ptr<core::Server> server_;
};

}  // namespace brd_test
