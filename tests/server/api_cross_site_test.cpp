// Requests a page of another site can make a browser send with the session's cookie, over raw
// sockets against the server object: an HTML form's body types (text/plain, form-encoded,
// multipart) and a foreign Origin or Referer are refused before any handler runs, and nothing
// is stored; the clients of the API (JSON with its type, from no page or from the API's own
// origin) still get through. Every reply says that its type is not to be guessed.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "server/api_table.h"
#include "tests/support/api_server.h"
#include "tests/support/http_client.h"

namespace {

namespace json = boost::json;
using brd_test::RawExchange;

struct Reply {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
};

Reply Split(const RawExchange& exchange) {
  Reply r;
  r.status = brd_test::RawStatus(exchange.reply);
  const std::size_t end = exchange.reply.find("\r\n\r\n");
  r.head = exchange.reply.substr(0, end);
  if (end != std::string::npos) r.body = exchange.reply.substr(end + 4);
  return r;
}

bool HasNoSniff(const Reply& r) {
  return r.head.find("\r\nX-Content-Type-Options: nosniff") != std::string::npos;
}

// The body of a 403 or 415 of the request gate: {"message": a text that is not empty}.
std::string GateMessage(const Reply& r) {
  boost::system::error_code ec;
  const json::value v = json::parse(r.body, ec);
  if (ec || !v.is_object() || !v.as_object().contains("message") ||
      !v.at("message").is_string())
    return {};
  return std::string(v.at("message").as_string());
}

class ApiCrossSiteTest : public brd_test::ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    StartApiServer();
    if (HasFatalFailure()) return;
    sid_ = Login("admin");
  }

  std::string Own() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // One request as a browser would write it: the session's cookie, `headers` (each line ended
  // by CR LF) and the body with its length; `host` for the Host header (none when empty),
  // the API's own address and port when not given.
  Reply Send(const std::string& method, const std::string& target, const std::string& headers,
             const std::string& body, std::optional<std::string> host = std::nullopt) {
    port_ = Port();
    if (!host) host = "127.0.0.1:" + std::to_string(port_);
    std::string request = method + " " + target + " HTTP/1.1\r\n" +
                          (host->empty() ? std::string() : "Host: " + *host + "\r\n") +
                          "Cookie: sid=" + sid_ + "\r\nConnection: close\r\n" + headers;
    if (!body.empty() || method == "POST" || method == "PUT")
      request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    return Split(brd_test::RawSocketHttp(port_, request, true));
  }

  std::string sid_;
  std::uint16_t port_ = 0;
};

// The body of an HTML form with enctype text/plain whose one field's name and value are chosen
// so that "name=value\r\n" reads as the JSON document that makes an Administrator account.
std::string TextPlainFormBody(const std::string& username) {
  const std::string name = R"({"user":{"username":")" + username +
                           R"(","full_name":"M","role":"Admin"},"password":"Mallory-pw-1","pad":")";
  return name + "=" + "\"}" + "\r\n";
}

TEST_F(ApiCrossSiteTest, FormBodiesAndForeignOriginsAreRefusedAndTheApiOwnClientsPass) {
  struct Case {
    const char* name;
    std::string headers;
    std::string body;
    int status;  // 204: the account is made
  };
  port_ = Port();
  const std::string own = Own();
  const std::string json_type = "Content-Type: application/json\r\n";
  auto account = [](const std::string& username) {
    return R"({"user":{"username":")" + username +
           R"(","full_name":"M","role":"Admin"},"password":"Mallory-pw-1"})";
  };
  const std::string multipart_body =
      "--b0undary\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n" + account("m6") +
      "\r\n--b0undary--\r\n";
  const std::vector<Case> cases = {
      {"text/plain form from another site", "Origin: http://evil.test\r\n"
                                            "Content-Type: text/plain\r\n",
       TextPlainFormBody("m1"), 403},
      {"text/plain form without Origin or Referer", "Content-Type: text/plain\r\n",
       TextPlainFormBody("m2"), 415},
      {"text/plain form from the same origin",
       "Origin: " + own + "\r\nContent-Type: text/plain\r\n",
       TextPlainFormBody("m3"), 415},
      {"text/plain with a charset", "Content-Type: text/plain;charset=UTF-8\r\n",
       TextPlainFormBody("m4"), 415},
      {"form-encoded", "Content-Type: application/x-www-form-urlencoded\r\n",
       "x=" + account("m5"), 415},
      {"multipart", "Content-Type: multipart/form-data; boundary=b0undary\r\n", multipart_body,
       415},
      {"JSON without a type", "", account("m7"), 415},
      {"a type that merely contains json", "Content-Type: text/plain; x=application/json\r\n",
       account("m8"), 415},
      {"JSON from another site", "Origin: http://evil.test\r\n" + json_type, account("m9"), 403},
      {"JSON from another port of this host",
       "Origin: http://127.0.0.1:" + std::to_string(port_ + 1) + "\r\n" + json_type,
       account("m10"), 403},
      {"JSON from this host and port over another scheme",
       "Origin: https://127.0.0.1:" + std::to_string(port_) + "\r\n" + json_type, account("m11"),
       403},
      {"JSON from an opaque origin", "Origin: null\r\n" + json_type, account("m12"), 403},
      {"JSON with a foreign Referer", "Referer: http://evil.test/page?x=1\r\n" + json_type,
       account("m13"), 403},
      {"JSON with a foreign Origin and the API's own Referer",
       "Origin: http://evil.test\r\nReferer: " + own + "/api/\r\n" + json_type, account("m14"),
       403},
      {"JSON with a Referer that is no URL", "Referer: nonsense\r\n" + json_type,
       account("m15"), 403},
      {"JSON's type and then text/plain", json_type + "Content-Type: text/plain\r\n",
       account("m16"), 415},
      {"the API's own Origin and then a foreign one",
       "Origin: " + own + "\r\nOrigin: http://evil.test\r\n" + json_type, account("m17"), 403},
      // What the API's own clients send.
      {"JSON, no Origin (the console, brd7-apicli, curl)", json_type, account("ok1"), 204},
      {"JSON with a charset", "Content-Type: application/json; charset=utf-8\r\n",
       account("ok2"), 204},
      {"JSON's type in capitals", "Content-Type: Application/JSON\r\n", account("ok3"), 204},
      {"JSON from the API's own origin", "Origin: " + own + "\r\n" + json_type, account("ok4"),
       204},
      {"JSON from the API's own origin, host in capitals",
       "Origin: HTTP://127.0.0.1:" + std::to_string(port_) + "\r\n" + json_type, account("ok5"),
       204},
      {"JSON with the API's own Referer", "Referer: " + own + "/api/general\r\n" + json_type,
       account("ok6"), 204},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = brd_test::StoredState();
    const Reply r = Send("POST", "/api/user", c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << r.head << "\n" << r.body;
    EXPECT_TRUE(HasNoSniff(r)) << r.head;
    if (c.status != 204) {
      EXPECT_NE(GateMessage(r), "") << r.body;
      EXPECT_EQ(brd_test::StoredState(), before);
    } else {
      EXPECT_NE(brd_test::StoredState(), before);
    }
  }
}

// Every resource of the table, each verb it answers: the form trick from another site is 403,
// the same from the API's own origin 415, a read asked from another site 403; nothing changes.
TEST_F(ApiCrossSiteTest, EveryResourceRefusesFormBodiesAndForeignOrigins) {
  const std::string before = brd_test::StoredState();
  const std::string form = TextPlainFormBody("mallory");
  std::set<std::string> seen;
  for (const core::ApiRow& row : core::ApiResourceTable()) {
    std::string method;
    switch (row.verb) {
      case core::ApiVerb::kGet: method = "GET"; break;
      case core::ApiVerb::kDelete: method = "DELETE"; break;
      case core::ApiVerb::kPost: method = "POST"; break;
      case core::ApiVerb::kPut:
      case core::ApiVerb::kPutReply: method = "PUT"; break;
    }
    const std::string target = "/api/" + std::string(row.resource) + "?id=1&name=x";
    if (!seen.insert(method + target).second) continue;
    SCOPED_TRACE(method + " " + target);
    const bool has_body = method == "POST" || method == "PUT";
    const Reply foreign = Send(method, target,
                               "Origin: http://evil.test\r\n" +
                                   std::string(has_body ? "Content-Type: text/plain\r\n" : ""),
                               has_body ? form : "");
    EXPECT_EQ(foreign.status, 403) << foreign.body;
    EXPECT_NE(GateMessage(foreign), "") << foreign.body;
    const Reply referred =
        Send(method, target, "Referer: http://evil.test/\r\nContent-Type: application/json\r\n",
             has_body ? "{}" : "");
    EXPECT_EQ(referred.status, 403) << referred.body;
    if (!has_body) continue;
    const Reply typed = Send(method, target,
                             "Origin: " + Own() + "\r\nContent-Type: text/plain\r\n", form);
    EXPECT_EQ(typed.status, 415) << typed.body;
    EXPECT_NE(GateMessage(typed), "") << typed.body;
  }
  EXPECT_GT(seen.size(), 100u);
  EXPECT_EQ(brd_test::StoredState(), before);
}

// Every kind of reply carries the header: the gate's, a bare refusal, a handler's result and
// error, the login, the allow list, the logout, and the refusal of a request that cannot be
// read at all.
TEST_F(ApiCrossSiteTest, EveryReplySaysItsTypeIsNotToBeGuessed) {
  const std::string json_type = "Content-Type: application/json\r\n";
  struct Case {
    const char* name;
    std::string method, target, headers, body;
    int status;
  };
  const std::vector<Case> cases = {
      {"outside /api/", "GET", "/index.html", "", "", 404},
      {"handler result", "GET", "/api/general", "", "", 200},
      {"handler error", "GET", "/api/feature?id=99999", "", "", 404},
      {"no such resource", "GET", "/api/nothing-here", "", "", 403},
      {"allow list", "OPTIONS", "/api/general", "", "", 204},
      {"write without content", "PUT", "/api/preference?name=x", json_type, R"("v")", 204},
      {"gate", "POST", "/api/user", "Content-Type: text/plain\r\n", "{}", 415},
      {"login refused", "POST", "/api/login", json_type, R"({"username":"x","password":"y"})",
       401},
      {"logout", "POST", "/api/logout", json_type, "{}", 200},
      {"header block over the limit", "GET", "/api/general",
       "X-Big: " + std::string(20000, 'a') + "\r\n", "", 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = Send(c.method, c.target, c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << r.head << "\n" << r.body;
    EXPECT_TRUE(HasNoSniff(r)) << r.head;
  }
  // A login from the API's own page, and its reply.
  const Reply login = Send("POST", "/api/login", "Origin: " + Own() + "\r\n" + json_type,
                           R"({"username":"admin","password":"admin-pw"})");
  EXPECT_EQ(login.status, 200) << login.body;
  EXPECT_TRUE(HasNoSniff(login)) << login.head;
  // A login sent by another site's page: refused before the password is looked at.
  const Reply foreign_login = Send("POST", "/api/login", "Origin: http://evil.test\r\n" + json_type,
                                   R"({"username":"admin","password":"admin-pw"})");
  EXPECT_EQ(foreign_login.status, 403) << foreign_login.body;
  EXPECT_EQ(foreign_login.head.find("Set-Cookie"), std::string::npos) << foreign_login.head;
}

// A page of another site whose name was made to point at 127.0.0.1 (DNS rebinding) names that
// site in Host and Origin alike, so they agree. On a loopback address the API answers requests
// for this machine's own names only: the rebound page can neither write, read nor guess
// passwords (which would lock 127.0.0.1 out for the local Administrator), and the data folder
// stays as it was.
TEST_F(ApiCrossSiteTest, RequestsForAnotherHostNameAreRefusedOnALoopbackAddress) {
  port_ = Port();
  const std::string p = std::to_string(port_);
  const std::string json_type = "Content-Type: application/json\r\n";
  const std::string rebound = "evil.example:" + p;
  const std::string from_rebound = "Origin: http://" + rebound + "\r\n";
  const std::string account =
      R"({"user":{"username":"rebound","full_name":"M","role":"Admin"},"password":"Mal-pw-1"})";
  struct Case {
    const char* name;
    std::string host;
    std::string method, target, headers, body;
    int status;
  };
  const std::vector<Case> cases = {
      {"the rebound page writes", rebound, "POST", "/api/user", from_rebound + json_type, account,
       403},
      {"the rebound page reads", rebound, "GET", "/api/server-config", from_rebound, "", 403},
      {"the rebound name without Origin", rebound, "GET", "/api/general", "", "", 403},
      {"a name that starts like localhost", "localhost.evil.example:" + p, "GET", "/api/general",
       "", "", 403},
      {"an address that is not loopback", "10.0.0.1:" + p, "GET", "/api/general", "", "", 403},
      {"a user name before the host", "admin@127.0.0.1:" + p, "GET", "/api/general", "", "",
       403},
      {"localhost", "localhost:" + p, "GET", "/api/general", "", "", 200},
      {"LOCALHOST without a port", "LOCALHOST", "GET", "/api/general", "", "", 200},
      {"another loopback address", "127.0.0.2:" + p, "GET", "/api/general", "", "", 200},
      {"the IPv6 loopback address", "[::1]:" + p, "GET", "/api/general", "", "", 200},
      {"no Host header", "", "GET", "/api/general", "", "", 200},
      {"a page of localhost writes", "localhost:" + p, "PUT", "/api/preference?name=x",
       "Origin: http://localhost:" + p + "\r\n" + json_type, R"("v")", 204},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = brd_test::StoredState();
    const Reply r = Send(c.method, c.target, c.headers, c.body, c.host);
    EXPECT_EQ(r.status, c.status) << r.head << "\n" << r.body;
    EXPECT_TRUE(HasNoSniff(r)) << r.head;
    if (c.status == 403) {
      EXPECT_NE(GateMessage(r).find("Host"), std::string::npos) << r.body;
      EXPECT_EQ(brd_test::StoredState(), before);
    }
  }
  // Password guesses from the rebound page are not checked: the address they come from keeps
  // no failures, and the Administrator still logs in from it.
  for (unsigned i = 0; i < 8; ++i) {
    const Reply guess = Send("POST", "/api/login", from_rebound + json_type,
                             R"({"username":"admin","password":"guess"})", rebound);
    EXPECT_EQ(guess.status, 403) << guess.body;
  }
  brd_test::HttpResult login;
  EXPECT_FALSE(brd_test::LoginSid(Port(), "admin", Password("admin"), &login).empty())
      << login.status;
}

}  // namespace
