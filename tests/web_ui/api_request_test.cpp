#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/json.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "core/core_common.h"
#include "core/files.h"
#include "platform/win32_errors.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/http_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/processes.h"
#include "tests/support/test_pki.h"
#include "users_db/default_rights.h"
#include "users_db/users_database.h"
#include "web_ui/server.h"

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
namespace errc = boost::system::errc;
using namespace std::chrono_literals;
using brd_test::HttpCall;
using brd_test::HttpResult;
using brd_test::LoginFrom;
using Context = ui::Server::Context;

constexpr std::int64_t kSecond = 10'000'000;  // in 100-ns ticks

// Bits of boost.beast's method numbers.
constexpr std::uint64_t kDel = 1u << 1, kGet = 1u << 2, kHead = 1u << 3, kPost = 1u << 4,
                        kPut = 1u << 5, kTrace = 1u << 8;

class ApiRequestTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    RegisterHandlers(server_);
  }
  void TearDown() override {
    server_.Stop();
    DataRootTest::TearDown();
  }

  // users.db with three accounts: "tess" (every test resource), "gil" (GET on users only) and
  // "nora" (a role without rights).
  static void MakeUsers() {
    const auto& file = core::GetUsersDbFile(true);
    // The path is cached with its folder made once per process; each test's root is new.
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(users::PrepareUsersDb(file));
    users::Database db;
    ASSERT_TRUE(db.Open(file, true));
    ASSERT_TRUE(db.AddRoleRights("Tester", {{"echo", kDel | kGet | kPost | kPut},
                                            {"empty", kGet},
                                            {"fail", kGet},
                                            {"fault", kGet},
                                            {"taken", kGet},
                                            {"nofolder", kGet},
                                            {"throw", kGet},
                                            {"boom", kGet},
                                            {"report", kPut},
                                            {"nohandler", kGet | kDel},
                                            {"users", kGet | kPut},
                                            {"headonly", kHead},
                                            {"traced", kTrace},
                                            {"pooled", kPost | kPut},
                                            {"stored", kPost}}));
    ASSERT_TRUE(db.AddRoleRights("GetOnly", {{"users", kGet}}));
    ASSERT_TRUE(db.AddUser({"tess", "Tess", "Tester"}, "pw-tess"));
    ASSERT_TRUE(db.AddUser({"gil", "Gil", "GetOnly"}, "pw-gil"));
    ASSERT_TRUE(db.AddUser({"nora", "Nora", "Nobody"}, "pw-nora"));
  }

  static void RegisterHandlers(ui::Server& s) {
    s.AddGetHandler("echo", [](const Context& c) -> boost::system::result<std::string> {
      json::object o;
      o["user"] = c.user;
      for (const char* key : {"name", "x"})
        if (auto it = c.query.find(key); it != c.query.end()) o[key] = (*it).value;
      return json::serialize(o);
    });
    s.AddGetHandler("users", [](const Context&) -> boost::system::result<std::string> {
      return std::string("[]");
    });
    s.AddGetHandler("empty",
                    [](const Context&) -> boost::system::result<std::string> { return std::string(); });
    s.AddGetHandler("fail", [](const Context&) -> boost::system::result<std::string> {
      return errc::make_error_code(errc::invalid_argument);
    });
    s.AddGetHandler("fault", [](const Context&) -> boost::system::result<std::string> {
      return errc::make_error_code(errc::io_error);
    });
    s.AddGetHandler("taken", [](const Context&) -> boost::system::result<std::string> {
      return platform::Win32Err::FileExists;
    });
    s.AddGetHandler("nofolder", [](const Context&) -> boost::system::result<std::string> {
      return platform::Win32Err::PathNotFound;
    });
    s.AddGetHandler("throw", [](const Context&) -> boost::system::result<std::string> {
      throw boost::system::system_error(errc::make_error_code(errc::io_error));
    });
    s.AddGetHandler("boom", [](const Context&) -> boost::system::result<std::string> {
      throw std::runtime_error("handler broke");
    });
    s.AddPostHandler("echo", [](const Context&, const json::value& body)
                                 -> boost::system::result<std::string> { return json::serialize(body); });
    s.AddPutHandler("echo", [](const Context&, const json::value&) -> boost::system::result<void> {
      return {};
    });
    s.AddPutHandler("users", [](const Context&, const json::value&) -> boost::system::result<void> {
      return {};
    });
    s.AddPutReplyHandler("report", [](const Context&, const json::value&)
                                       -> boost::system::result<std::string> {
      return std::string(R"({"tm":1})");
    });
    s.AddDeleteHandler("echo", [](const Context&) -> boost::system::result<void> { return {}; });
  }

  static ui::ServerConfig Plain(unsigned threads = 4) {
    ui::ServerConfig c;
    c.active = true;
    c.port = 0;
    c.local_ip = "127.0.0.1";
    c.thread_number = threads;
    return c;
  }

  std::uint16_t Port() const { return server_.Port(); }
  HttpResult Call(const std::string& method, const std::string& target, const std::string& sid,
                  std::optional<std::string> body = std::nullopt) const {
    HttpCall call;
    call.method = method;
    call.target = target;
    if (!sid.empty()) call.cookie = "sid=" + sid;
    call.body = std::move(body);
    return brd_test::Curl(Port(), call);
  }

  // The login throttle of server_ runs on the test's clock, which stands still until
  // MoveThrottleClock: a lock-out lasts while the test looks at it, however slow the machine.
  // Before server_.Start.
  void HoldThrottleClock() {
    server_.SetThrottleClock([this] { return throttle_t0_ + throttle_moved_.load(); });
  }
  void MoveThrottleClock(ui::LoginThrottle::Clock::duration by) {
    throttle_moved_.store(throttle_moved_.load() + by);
  }

  brd_test::LogCapture log_;
  const ui::LoginThrottle::Clock::time_point throttle_t0_ = ui::LoginThrottle::Clock::now();
  std::atomic<ui::LoginThrottle::Clock::duration> throttle_moved_{};
  ui::Server server_{"Tarvik/7.0.2"};
};

const std::regex kSessionCookie(
    "sid=[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}; Path=/api/; "
    "Max-Age=600; HttpOnly; SameSite=Lax");

TEST_F(ApiRequestTest, StatusTable) {
  MakeUsers();
  ASSERT_TRUE(server_.Start(Plain()));
  const std::string sid = brd_test::LoginSid(Port(), "tess", "pw-tess");
  ASSERT_EQ(sid.size(), 36u);
  enum CookieKind { kNone, kValid, kGiven };
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    CookieKind cookie;
    std::optional<std::string> body;
    int status;
    const char* reply_body = nullptr;  // checked when given
    std::string given_cookie = {};
  };
  const std::vector<Case> cases = {
      {"root is outside the API", "GET", "/", kValid, {}, 404},
      {"index.html", "GET", "/index.html", kValid, {}, 404},
      {"/api without slash", "GET", "/api", kValid, {}, 404},
      {"empty resource not in rights", "GET", "/api/", kValid, {}, 403},
      {"no cookie", "GET", "/api/echo", kNone, {}, 401},
      {"unknown sid", "GET", "/api/echo", kGiven, {}, 401, nullptr, "sid=nope"},
      {"empty sid", "GET", "/api/echo", kGiven, {}, 401, nullptr, "sid="},
      {"GET login is no login", "GET", "/api/login", kNone, {}, 401},
      {"logout without cookie", "POST", "/api/logout", kNone, "{}", 401},
      {"target that is no reference", "GET", "/api/a%zz", kValid, {}, 400},
      {"handler text", "GET", "/api/echo", kValid, {}, 200, R"({"user":"tess"})"},
      {"empty handler text", "GET", "/api/empty", kValid, {}, 204},
      {"handler refusal of what was sent", "GET", "/api/fail", kValid, {}, 400,
       R"({"code":22,"category":"generic","message":"Bad request: fail lacks a parameter or )"
       R"(body field it needs, or one of them is unusable."})"},
      {"handler error of the server", "GET", "/api/fault", kValid, {}, 500,
       R"({"code":5,"category":"generic"})"},
      {"handler error: a name that exists", "GET", "/api/taken", kValid, {}, 409,
       R"({"code":80,"category":"win32","message":"Already exists: taken names something that )"
       R"(exists on the server already; choose another name, or change or delete the existing )"
       R"(one."})"},
      {"handler error: a folder that does not exist", "GET", "/api/nofolder", kValid, {}, 404,
       R"({"code":3,"category":"win32","message":"Not found: nofolder names nothing that )"
       R"(exists on the server."})"},
      {"handler throws system_error", "GET", "/api/throw", kValid, {}, 400},
      {"handler throws", "GET", "/api/boom", kValid, {}, 500, ""},
      {"no handler", "GET", "/api/nohandler", kValid, {}, 404},
      {"no DELETE handler", "DELETE", "/api/nohandler", kValid, {}, 404},
      {"resource not in rights", "GET", "/api/groups", kValid, {}, 403},
      {"names match exactly", "GET", "/api/Echo", kValid, {}, 403},
      {"bit not set", "DELETE", "/api/users", kValid, {}, 403},
      {"HEAD has its own bit", "HEAD", "/api/echo", kValid, {}, 403},
      {"HEAD granted, no HEAD dispatch", "HEAD", "/api/headonly", kValid, {}, 405},
      {"TRACE granted, no TRACE dispatch", "TRACE", "/api/traced", kValid, {}, 405},
      {"POST object", "POST", "/api/echo", kValid, R"({"a":1})", 200, R"({"a":1})"},
      {"POST array", "POST", "/api/echo", kValid, "[1,2]", 200, "[1,2]"},
      {"POST string", "POST", "/api/echo", kValid, R"("s")", 400},
      {"POST invalid JSON", "POST", "/api/echo", kValid, "{", 400,
       R"({"code":22,"category":"generic","message":"The body is not valid JSON: incomplete JSON (at byte 1)."})"},
      {"POST with a regular expression's backslash written as it is", "POST", "/api/echo", kValid,
       R"({"filter":"{MESSAGE} RE_CONTAINS \"\w+\""})", 400,
       R"({"code":22,"category":"generic","message":"The body is not valid JSON: syntax error (at byte 36). Inside a JSON string a backslash starts an escape: write a backslash as \\\\ (a regular expression's \\w as \\\\w) and a quote as \\\"."})"},
      {"POST with a short unicode escape", "POST", "/api/echo", kValid, R"({"a":"\u12"})", 400,
       R"({"code":22,"category":"generic","message":"The body is not valid JSON: expected hex digit (at byte 10). Inside a JSON string a backslash starts an escape: write a backslash as \\\\ (a regular expression's \\w as \\\\w) and a quote as \\\"."})"},
      {"POST with data after the object", "POST", "/api/echo", kValid, "{} x", 400,
       R"({"code":22,"category":"generic","message":"The body is not valid JSON: extra data (at byte 3)."})"},
      {"PUT body cut short", "PUT", "/api/echo", kValid, R"({"a":)", 400,
       R"({"code":22,"category":"generic","message":"The body is not valid JSON: incomplete JSON (at byte 5)."})"},
      {"PUT body of white space only", "PUT", "/api/echo", kValid, " ", 400},
      {"PUT string", "PUT", "/api/echo", kValid, R"("s")", 204},
      {"PUT number", "PUT", "/api/echo", kValid, "1", 400},
      {"PUT falls back to PUT with reply", "PUT", "/api/report", kValid, "{}", 200, R"({"tm":1})"},
      {"GET ignores an invalid body", "GET", "/api/echo", kValid, "{", 200},
      {"DELETE", "DELETE", "/api/echo", kValid, {}, 204},
      {"OPTIONS", "OPTIONS", "/api/echo", kValid, {}, 204},
      {"OPTIONS not in rights", "OPTIONS", "/api/groups", kValid, {}, 403},
      {"login body not an object", "POST", "/api/login", kNone, "[]", 400},
      {"login without password", "POST", "/api/login", kNone, R"({"username":"tess"})", 400},
      {"login with empty password", "POST", "/api/login", kNone,
       R"({"username":"tess","password":""})", 400},
      {"login with wrong password", "POST", "/api/login", kNone,
       R"({"username":"tess","password":"nope"})", 401},
      {"login of unknown user", "POST", "/api/login", kNone,
       R"({"username":"who","password":"pw-tess"})", 401},
      {"logout of unknown session", "POST", "/api/logout", kGiven, "{}", 200, "{}", "sid=gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpCall call;
    call.method = c.method;
    call.target = c.target;
    call.body = c.body;
    if (c.cookie == kValid) call.cookie = "sid=" + sid;
    if (c.cookie == kGiven) call.cookie = c.given_cookie;
    const HttpResult r = brd_test::Curl(Port(), call);
    EXPECT_EQ(r.status, c.status) << r.headers;
    if (c.reply_body) {
      EXPECT_EQ(r.body, c.reply_body);
    }
    EXPECT_EQ(r.Header("Server").has_value(), c.target != "/api/logout" || c.status != 200);
    const bool handler_reply =
        (c.status == 200 || c.status == 204) && c.target != "/api/logout";
    const auto cookie = r.Header("Set-Cookie");
    const bool logout = c.target == "/api/logout" && c.status == 200;  // the expiring cookie
    EXPECT_EQ(cookie.has_value(), handler_reply || logout) << r.headers;
    if (handler_reply && cookie) {
      EXPECT_EQ(*cookie, "sid=" + sid + "; Path=/api/; Max-Age=600; HttpOnly; SameSite=Lax");
    }
    if (c.status == 204) {
      EXPECT_FALSE(r.Header("Content-Length").has_value());
    }
    if (c.status >= 400 && !c.reply_body) {
      EXPECT_EQ(r.Header("Content-Length"), "0");  // bare replies end where a client can see
    }
  }
  EXPECT_EQ(brd_test::CountContaining(log_.Lines(), "E [Main] ("), 1u) << log_.Text();
  EXPECT_EQ(brd_test::CountContaining(log_.Lines(), ") Server error: 0: handler broke"), 1u);
}

TEST_F(ApiRequestTest, LoginSetsTheSessionCookieThatCurlSendsBack) {
  MakeUsers();
  ASSERT_TRUE(server_.Start(Plain()));
  const std::string jar = (brd_test::TestRoot() / "jar").string();
  HttpCall login;
  login.method = "POST";
  login.target = "/api/login";
  login.body = R"({"username":"tess","password":"pw-tess"})";
  login.extra = {"-c", jar};
  const HttpResult r = brd_test::Curl(Port(), login);
  ASSERT_EQ(r.status, 200) << r.headers;
  EXPECT_TRUE(std::regex_match(r.Header("Set-Cookie").value_or(""), kSessionCookie)) << r.headers;
  EXPECT_EQ(r.body, R"({"user":"tess"})");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("Content-Length"), "15");
  EXPECT_EQ(r.Header("Server"), "Tarvik/7.0.2");

  HttpCall get;
  get.target = "/api/echo?name=a+b&x=%41";
  get.extra = {"-b", jar};
  const HttpResult echo = brd_test::Curl(Port(), get);
  EXPECT_EQ(echo.status, 200) << echo.headers;
  EXPECT_EQ(echo.body, R"({"user":"tess","name":"a b","x":"A"})");

  HttpCall logout;
  logout.method = "POST";
  logout.target = "/api/logout";
  logout.body = "{}";
  logout.extra = {"-b", jar};
  const HttpResult out = brd_test::Curl(Port(), logout);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.Header("Set-Cookie"), "sid=; Path=/api/; Max-Age=0; HttpOnly; SameSite=Lax");
  EXPECT_EQ(out.body, "{}");
  EXPECT_FALSE(out.Header("Server").has_value());
  // The session is gone on the server, whatever the client keeps.
  const std::string sid = r.Header("Set-Cookie")->substr(4, 36);
  EXPECT_EQ(Call("GET", "/api/echo", sid).status, 401);
}

TEST_F(ApiRequestTest, CookiesAreSecureOverHttps) {
  if (!brd_test::GetTestPki().Ok()) GTEST_SKIP() << "the openssl tool could not make the PKI";
  MakeUsers();
  const auto& pki = brd_test::GetTestPki();
  ASSERT_TRUE(core::WriteFileData(core::GetCertificatesDir(true) / "web.pem",
                                  brd_test::JoinPemFiles(pki.server_cert, pki.server_key),
                                  core::WriteMode::Overwrite));
  ui::ServerConfig c = Plain();
  c.https = true;
  c.tls_config.version = 13;
  c.tls_config.certificate = "web";
  ASSERT_TRUE(server_.Start(c)) << log_.Text();
  HttpCall login;
  login.https = true;
  login.method = "POST";
  login.target = "/api/login";
  login.body = R"({"username":"tess","password":"pw-tess"})";
  const HttpResult r = brd_test::Curl(Port(), login);
  ASSERT_EQ(r.status, 200) << r.headers;
  const std::string cookie = r.Header("Set-Cookie").value_or("");
  EXPECT_TRUE(cookie.ends_with("; SameSite=Lax; Secure")) << cookie;
  HttpCall logout;
  logout.https = true;
  logout.method = "POST";
  logout.target = "/api/logout";
  logout.body = "{}";
  logout.cookie = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(brd_test::Curl(Port(), logout).Header("Set-Cookie"),
            "sid=; Path=/api/; Max-Age=0; HttpOnly; SameSite=Lax; Secure");
}

TEST_F(ApiRequestTest, CookieHeadersAndTargetsWrittenByHand) {
  MakeUsers();
  ASSERT_TRUE(server_.Start(Plain()));
  const std::string sid = brd_test::LoginSid(Port(), "tess", "pw-tess");
  ASSERT_EQ(sid.size(), 36u);
  struct Case {
    const char* name;
    std::string request_line;
    std::string cookie;
    int status;
  };
  const Case cases[] = {
      {"sid after another cookie", "GET /api/echo", "theme=dark; sid=" + sid, 200},
      {"xsid is another cookie", "GET /api/echo", "xsid=" + sid, 401},
      {"the space before the semicolon belongs to the sid", "GET /api/echo",
       "sid=" + sid + " ; x=1", 401},
      {"sid before another cookie", "GET /api/echo", "sid=" + sid + "; x=1", 200},
      {"percent-decoded resource", "GET /api/us%65rs", "sid=" + sid, 200},
      {"HEAD needs its own bit", "HEAD /api/users", "sid=" + sid, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = brd_test::RawHttp(
        Port(), c.request_line + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + c.cookie +
                    "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(brd_test::RawStatus(reply), c.status) << reply;
  }
  // Only the first Cookie header counts.
  const std::string two = brd_test::RawHttp(
      Port(), "GET /api/echo HTTP/1.1\r\nHost: localhost\r\nCookie: a=1\r\nCookie: sid=" + sid +
                  "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(brd_test::RawStatus(two), 401) << two;
}

// Requests the parser cannot take whole get a status and the connection's end, never silence:
// the client learns what was wrong at once instead of waiting for its own time-out.
TEST_F(ApiRequestTest, RequestsThatCannotBeReadAreAnsweredAndClosed) {
  ASSERT_TRUE(server_.Start(Plain()));
  const std::string big(8u << 20, 'x');
  struct Case {
    const char* name;
    std::string request;
    bool half_close;  // the client then shuts its sending side
    int status;
  };
  const Case cases[] = {
      {"garbage request line", "HELLO THERE\r\n\r\n", false, 400},
      {"no version", "GET /api/echo\r\nHost: localhost\r\n\r\n", false, 400},
      {"binary request line", std::string("\x16\x03\x01\x02\x00\x01\r\n\r\n", 10), false,
       400},
      {"content length not a number",
       "POST /api/echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: ten\r\n\r\n{}", false, 400},
      {"negative content length",
       "POST /api/echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: -2\r\n\r\n{}", false, 400},
      {"chunk size not hexadecimal",
       "POST /api/echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
       false, 400},
      {"body cut mid-way",
       "POST /api/echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n{\"a\":", true, 400},
      {"header cut mid-way", "POST /api/echo HTTP/1.1\r\nHost: localhost\r\nContent-Le", true, 400},
      {"body of 8 MiB",
       "POST /api/echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(big.size()) +
           "\r\n\r\n" + big,
       false, 413},
      {"chunked body of 8 MiB",
       "POST /api/echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n800000\r\n" +
           big + "\r\n0\r\n\r\n",
       false, 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    const brd_test::RawExchange r = brd_test::RawSocketHttp(Port(), c.request, c.half_close);
    EXPECT_EQ(brd_test::RawStatus(r.reply), c.status) << r.reply.substr(0, 200);
    EXPECT_NE(r.reply.find("\r\nConnection: close\r\n"), std::string::npos) << r.reply;
    EXPECT_TRUE(r.closed) << "the server closes after the answer";
    // Answered at once, not when the connection's time-out (5 s) ends it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  }
  // The server goes on serving.
  EXPECT_EQ(brd_test::RawStatus(brd_test::RawHttp(
                Port(), "GET /api/echo HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")),
            401);
}

TEST_F(ApiRequestTest, AllowListAndRoles) {
  MakeUsers();
  ASSERT_TRUE(server_.Start(Plain()));
  const std::string gil = brd_test::LoginSid(Port(), "gil", "pw-gil");
  const std::string tess = brd_test::LoginSid(Port(), "tess", "pw-tess");
  const std::string nora = brd_test::LoginSid(Port(), "nora", "pw-nora");
  ASSERT_FALSE(gil.empty());
  ASSERT_FALSE(tess.empty());
  ASSERT_FALSE(nora.empty());  // a role without rights still logs in

  EXPECT_EQ(Call("OPTIONS", "/api/users", gil).Header("Allow"), "OPTIONS, GET");
  EXPECT_EQ(Call("OPTIONS", "/api/echo", tess).Header("Allow"), "OPTIONS, DELETE, GET, POST, PUT");
  EXPECT_EQ(Call("PUT", "/api/users", gil, "{}").status, 403);
  EXPECT_EQ(Call("PUT", "/api/users", tess, "{}").status, 204);
  EXPECT_EQ(Call("GET", "/api/users", gil).status, 200);
  for (const char* target : {"/api/users", "/api/echo", "/api/"})
    EXPECT_EQ(Call("GET", target, nora).status, 403) << target;
}

TEST_F(ApiRequestTest, IdleLimitIs600SecondsAndOnlyAllowedRequestsRenew) {
  MakeUsers();
  auto now = std::make_shared<std::atomic<std::int64_t>>(1'000'000 * kSecond);
  server_.SetTickClock([now] { return now->load(); });
  ASSERT_TRUE(server_.Start(Plain()));
  const std::string a = brd_test::LoginSid(Port(), "tess", "pw-tess");
  const std::string b = brd_test::LoginSid(Port(), "tess", "pw-tess");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());

  *now += 600 * kSecond;  // exactly the limit: still alive, and renewed
  EXPECT_EQ(Call("GET", "/api/echo", a).status, 200);
  EXPECT_EQ(Call("GET", "/api/groups", b).status, 403);  // refused: no renewal
  *now += 600 * kSecond;
  EXPECT_EQ(Call("GET", "/api/echo", a).status, 200);
  EXPECT_EQ(Call("GET", "/api/echo", b).status, 401);
  *now += 601 * kSecond;
  EXPECT_EQ(Call("GET", "/api/echo", a).status, 401);
}

TEST_F(ApiRequestTest, LoginWithoutUsersDbIs503) {
  ASSERT_TRUE(server_.Start(Plain()));
  HttpResult r;
  EXPECT_EQ(brd_test::LoginSid(Port(), "tess", "pw-tess", &r), "");
  EXPECT_EQ(r.status, 503);
}

TEST_F(ApiRequestTest, GetStaysPromptWhileEightLoginsHash) {
  MakeUsers();
  ASSERT_TRUE(server_.Start(Plain(2)));
  const std::string sid = brd_test::LoginSid(Port(), "tess", "pw-tess");
  ASSERT_FALSE(sid.empty());
  // From an address each: checks under way count against their address until they end, so
  // more than five at once from one address would be refused.
  std::vector<std::future<int>> logins;
  for (int i = 0; i < 8; ++i)
    logins.push_back(std::async(std::launch::async, [&, i] {
      return LoginFrom(Port(), "127.0.7." + std::to_string(i + 1), "tess", "pw-tess");
    }));
  // Once every login has reached the server, both I/O threads would be busy hashing if the
  // password checks ran on them.
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] { return brd_test::CountContaining(log_.Lines(), "Request POST: /api/login") >= 9; }, 30s));
  EXPECT_EQ(Call("GET", "/api/echo", sid).status, 200);
  // Counted in hashes rather than milliseconds, so that a busy machine slows both sides: the
  // two login threads hash two at a time, and the GET is answered long before half the logins
  // are done. Behind hashing I/O threads it would be answered only after most of them.
  int still_hashing = 0;
  for (auto& f : logins)
    if (f.wait_for(0s) != std::future_status::ready) ++still_hashing;
  for (auto& f : logins) EXPECT_EQ(f.get(), 200);
  EXPECT_GE(still_hashing, 4) << "of 8 logins, " << 8 - still_hashing
                              << " were done when the GET was answered";
}

// Handlers registered for the login pool run there: with a single I/O thread, a GET is answered
// while such a handler is still busy, and the handler still sees its query and body.
TEST_F(ApiRequestTest, LoginPoolHandlersLeaveTheIoThreadFree) {
  MakeUsers();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> entered{0};
  server_.AddPostHandler(
      "pooled",
      [&](const Context& c, const json::value& body) -> boost::system::result<std::string> {
        ++entered;
        released.wait();
        json::object o;
        o["user"] = c.user;
        if (auto it = c.query.find("x"); it != c.query.end()) o["x"] = (*it).value;
        o["body"] = body;
        return json::serialize(o);
      },
      ui::Server::HandlerThread::kLoginPool);
  server_.AddPutHandler(
      "pooled",
      [](const Context&, const json::value&) -> boost::system::result<void> {
        return errc::make_error_code(errc::io_error);
      },
      ui::Server::HandlerThread::kLoginPool);
  ASSERT_TRUE(server_.Start(Plain(1)));
  const std::string sid = brd_test::LoginSid(Port(), "tess", "pw-tess");
  ASSERT_FALSE(sid.empty());
  auto slow = std::async(std::launch::async,
                         [&] { return Call("POST", "/api/pooled?x=a+b", sid, R"({"k":1})"); });
  ASSERT_TRUE(brd_test::WaitUntil([&] { return entered.load() == 1; }, 30s));
  EXPECT_EQ(Call("GET", "/api/echo", sid).status, 200) << "the I/O thread is free";
  release.set_value();
  const HttpResult r = slow.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"user":"tess","x":"a b","body":{"k":1}})");
  EXPECT_TRUE(r.Header("Set-Cookie").has_value());
  // Errors and the body check take the same road as on the I/O threads.
  const HttpResult failed = Call("PUT", "/api/pooled", sid, "{}");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"code":5,"category":"generic"})");
  EXPECT_EQ(Call("PUT", "/api/pooled", sid, "not json").status, 400);
  // The promise above outlives the handler's last touch of it only through the reply; stopping
  // here joins the threads that ran it before the locals go.
  server_.Stop();
}

// Storage reads run on their own pool, at most two of one session at once: a session's third
// read waits for one of its first two, another session's read does not, and the I/O thread
// answers other requests meanwhile.
TEST_F(ApiRequestTest, StorageReadsRunTwoAtATimePerSession) {
  MakeUsers();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::map<std::string, int> running;  // by session
  std::map<std::string, int> most;
  std::atomic<int> entered{0};
  server_.AddPostHandler(
      "stored",
      [&](const Context& c, const json::value&) -> boost::system::result<std::string> {
        {
          std::lock_guard lock(mutex);
          most[c.sid] = std::max(most[c.sid], ++running[c.sid]);
        }
        ++entered;
        released.wait();
        std::lock_guard lock(mutex);
        --running[c.sid];
        return std::string(R"({"ok":true})");
      },
      ui::Server::HandlerThread::kStoragePool);
  ASSERT_TRUE(server_.Start(Plain(1)));
  const std::string a = brd_test::LoginSid(Port(), "tess", "pw-tess");
  const std::string b = brd_test::LoginSid(Port(), "tess", "pw-tess");
  ASSERT_FALSE(a.empty() || b.empty());
  std::vector<std::future<HttpResult>> calls;
  for (const std::string* sid : {&a, &a, &a, &b})
    calls.push_back(std::async(std::launch::async,
                               [&, sid] { return Call("POST", "/api/stored", *sid, "{}"); }));
  ASSERT_TRUE(brd_test::WaitUntil([&] { return entered.load() == 3; }, 30s));
  EXPECT_EQ(Call("GET", "/api/echo", a).status, 200) << "the I/O thread is free";
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(running[a], 2);
    EXPECT_EQ(running[b], 1);
  }
  release.set_value();
  for (auto& call : calls) EXPECT_EQ(call.get().status, 200);
  EXPECT_EQ(entered.load(), 4);
  EXPECT_EQ(most[a], 2);
  server_.Stop();
}

TEST_F(ApiRequestTest, FullStorageQueueOfASessionIs503) {
  MakeUsers();
  ui::Server small("Tarvik/7.0.2", ui::Server::LoginLimits{},
                   ui::Server::StorageLimits{2, 8, 1, 1});
  RegisterHandlers(small);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> entered{0};
  small.AddPostHandler(
      "stored",
      [&](const Context&, const json::value&) -> boost::system::result<std::string> {
        ++entered;
        released.wait();
        return std::string("{}");
      },
      ui::Server::HandlerThread::kStoragePool);
  ASSERT_TRUE(small.Start(Plain()));
  const std::string sid = brd_test::LoginSid(small.Port(), "tess", "pw-tess");
  ASSERT_FALSE(sid.empty());
  auto post = [&] {
    HttpCall call;
    call.method = "POST";
    call.target = "/api/stored";
    call.cookie = "sid=" + sid;
    call.body = "{}";
    return brd_test::Curl(small.Port(), call).status;
  };
  auto first = std::async(std::launch::async, post);
  ASSERT_TRUE(brd_test::WaitUntil([&] { return entered.load() == 1; }, 30s));
  // Of the next two, one waits for the first and the other finds the session's queue full.
  auto second = std::async(std::launch::async, post);
  auto third = std::async(std::launch::async, post);
  auto ready = [](std::future<int>& f) { return f.wait_for(0s) == std::future_status::ready; };
  ASSERT_TRUE(brd_test::WaitUntil([&] { return ready(second) || ready(third); }, 30s));
  std::future<int>& refused = ready(second) ? second : third;
  std::future<int>& waiting = ready(second) ? third : second;
  EXPECT_EQ(refused.get(), 503);
  release.set_value();
  EXPECT_EQ(first.get(), 200);
  EXPECT_EQ(waiting.get(), 200);
  small.Stop();
}

TEST_F(ApiRequestTest, DropUserSessionsEndsEverySessionOfThatAccountOnly) {
  MakeUsers();
  ASSERT_TRUE(server_.Start(Plain()));
  const std::string first = brd_test::LoginSid(Port(), "tess", "pw-tess");
  const std::string second = brd_test::LoginSid(Port(), "tess", "pw-tess");
  const std::string other = brd_test::LoginSid(Port(), "gil", "pw-gil");
  ASSERT_FALSE(first.empty() || second.empty() || other.empty());
  server_.DropUserSessions("TESS");  // names compare byte for byte
  EXPECT_EQ(Call("GET", "/api/echo", first).status, 200);
  server_.DropUserSessions("tess");
  EXPECT_EQ(Call("GET", "/api/echo", first).status, 401);
  EXPECT_EQ(Call("GET", "/api/echo", second).status, 401);
  EXPECT_EQ(Call("GET", "/api/users", other).status, 200);
}

TEST_F(ApiRequestTest, FullLoginQueueIs503) {
  MakeUsers();
  ui::Server small("Tarvik/7.0.2", ui::Server::LoginLimits{1, 1});
  RegisterHandlers(small);
  ASSERT_TRUE(small.Start(Plain()));
  std::vector<std::future<int>> logins;
  for (int i = 0; i < 6; ++i)
    logins.push_back(std::async(std::launch::async, [&] {
      HttpResult r;
      brd_test::LoginSid(small.Port(), "tess", "pw-tess", &r);
      return r.status;
    }));
  int ok = 0, refused = 0;
  for (auto& f : logins) {
    const int status = f.get();
    ok += status == 200;
    refused += status == 503;
  }
  small.Stop();
  EXPECT_GE(ok, 1);
  EXPECT_GE(refused, 1);
  EXPECT_EQ(ok + refused, 6);
}

TEST_F(ApiRequestTest, FailedLoginsLockTheAddressOut) {
  MakeUsers();
  HoldThrottleClock();
  ASSERT_TRUE(server_.Start(Plain()));
  HttpResult r;
  for (unsigned i = 0; i < ui::LoginThrottle::kFreeFailures; ++i) {
    brd_test::LoginSid(Port(), "tess", "wrong", &r);
    EXPECT_EQ(r.status, 401);
  }
  ASSERT_EQ(brd_test::CountContaining(log_.Lines(), "further logins refused for 1 s."), 1u)
      << log_.Text();
  // Locked for that second: even the right password is refused, before any password check.
  EXPECT_EQ(brd_test::LoginSid(Port(), "tess", "pw-tess", &r), "");
  EXPECT_EQ(r.status, 401);
  MoveThrottleClock(999ms);
  EXPECT_EQ(brd_test::LoginSid(Port(), "tess", "pw-tess", &r), "");
  EXPECT_EQ(r.status, 401);
  // The lock-out ends; a success clears the count: the next failure is the first again, and
  // locks nothing.
  MoveThrottleClock(1ms);
  EXPECT_FALSE(brd_test::LoginSid(Port(), "tess", "pw-tess").empty());
  brd_test::LoginSid(Port(), "tess", "wrong", &r);
  EXPECT_EQ(r.status, 401);
  EXPECT_FALSE(brd_test::LoginSid(Port(), "tess", "pw-tess").empty());
  EXPECT_EQ(brd_test::CountContaining(log_.Lines(), "further logins refused for"), 1u)
      << log_.Text();
}

// Wrong passwords for one account from ever new addresses: no address reaches its own limit,
// the account does. Then a new address is refused even with the right password, before any
// key derivation, while the owner's address, known from an earlier login, still gets in.
TEST_F(ApiRequestTest, GuessingSpreadOverAddressesLocksTheAccountNotItsOwner) {
  MakeUsers();
  HoldThrottleClock();
  ASSERT_TRUE(server_.Start(Plain()));
  ASSERT_EQ(LoginFrom(Port(), "127.0.0.1", "tess", "pw-tess"), 200);
  for (unsigned i = 0; i < ui::LoginThrottle::kFreeAccountFailures; ++i)
    EXPECT_EQ(LoginFrom(Port(), "127.0.1." + std::to_string(i + 1), "tess", "wrong"), 401);
  EXPECT_EQ(brd_test::CountContaining(log_.Lines(), "Failed logins for the account tess"), 1u)
      << log_.Text();
  EXPECT_EQ(brd_test::CountContaining(log_.Lines(), "Failed logins from"), 0u);
  EXPECT_EQ(LoginFrom(Port(), "127.0.2.1", "tess", "pw-tess"), 401);
  EXPECT_EQ(LoginFrom(Port(), "127.0.0.1", "tess", "pw-tess"), 200);
  // Other accounts are not affected.
  EXPECT_EQ(LoginFrom(Port(), "127.0.2.1", "gil", "pw-gil"), 200);
}

// The addresses that logged in before are kept beside the accounts: after a restart, a flood
// against the account still does not lock out its owner's address.
TEST_F(ApiRequestTest, KnownAddressesOutliveARestart) {
  MakeUsers();
  {
    ui::Server first{"Tarvik/7.0.2"};
    RegisterHandlers(first);
    ASSERT_TRUE(first.Start(Plain()));
    ASSERT_EQ(LoginFrom(first.Port(), "127.0.0.1", "tess", "pw-tess"), 200);
    first.Stop();
  }
  const std::filesystem::path file = ui::Server::KnownAddressesFile();
  EXPECT_EQ(file.parent_path(), core::GetUsersDbFile(false).parent_path());
  EXPECT_EQ(brd_test::ReadText(file), R"([{"address":"127.0.0.1","account":"tess"}])");
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  HoldThrottleClock();
  ASSERT_TRUE(server_.Start(Plain()));
  for (unsigned i = 0; i < ui::LoginThrottle::kFreeAccountFailures; ++i)
    EXPECT_EQ(LoginFrom(Port(), "127.0.1." + std::to_string(i + 1), "tess", "wrong"), 401);
  EXPECT_EQ(LoginFrom(Port(), "127.0.2.1", "tess", "pw-tess"), 401);
  EXPECT_EQ(LoginFrom(Port(), "127.0.0.1", "tess", "pw-tess"), 200);
  // A file that is not a list of addresses adds none and stops nothing. A bare address, as an
  // earlier version kept them, names no account: it is known for every account that exists
  // when the file is read, a line says so, and the file is kept in the new form.
  struct Case {
    const char* text;
    bool known;
  };
  int round = 0;
  for (const Case& c : {Case{"{not json", false}, Case{R"(["127.0.3.1"])", true}}) {
    SCOPED_TRACE(c.text);
    ++round;
    server_.Stop();
    brd_test::WriteText(file, c.text);
    brd_test::LogCapture log;
    ASSERT_TRUE(server_.Start(Plain()));
    EXPECT_EQ(brd_test::CountContaining(log.Lines(), "name no account (kept by an earlier version)"),
              c.known ? 1u : 0u)
        << log.Text();
    if (c.known) {
      EXPECT_NE(brd_test::ReadText(file).find(R"({"address":"127.0.3.1","account":"gil"})"),
                std::string::npos)
          << brd_test::ReadText(file);
    }
    EXPECT_EQ(LoginFrom(Port(), "127.0.0.1", "tess", "pw-tess"), 200);
    // Each round's flood starts afresh: the earlier rounds' failures are forgotten.
    MoveThrottleClock(ui::LoginThrottle::kForget + ui::LoginThrottle::kMaxLockout);
    for (unsigned i = 0; i < ui::LoginThrottle::kFreeAccountFailures; ++i)
      EXPECT_EQ(LoginFrom(Port(), "127.0." + std::to_string(3 + round) + "." + std::to_string(i + 1),
                          "gil", "wrong"),
                401);
    EXPECT_EQ(brd_test::CountContaining(log.Lines(), "Failed logins for the account gil"), 1u)
        << log.Text();
    // While the account is locked out: known, let in; not known, refused.
    EXPECT_EQ(LoginFrom(Port(), "127.0.3.1", "gil", "pw-gil"), c.known ? 200 : 401);
  }
}

// Guesses sent all at once are counted as they are admitted, not as their checks end: a burst
// of 32 wrong logins from one address, and one of 32 from a new address each, have no more
// passwords checked per address and per account than guesses one after another would (5 and
// 10 free, then in W seconds floor(log2(W + 1)) more). The owner, at its known address, is
// let in all the while.
TEST_F(ApiRequestTest, ABurstOfGuessesIsCheckedNoFasterThanOneAfterAnother) {
  MakeUsers();
  ASSERT_TRUE(server_.Start(Plain()));
  ASSERT_EQ(LoginFrom(Port(), "127.0.0.1", "tess", "pw-tess"), 200);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::future<int>> guesses;
  for (int i = 0; i < 32; ++i)
    guesses.push_back(std::async(std::launch::async,
                                 [&] { return LoginFrom(Port(), "127.0.5.1", "tess", "wrong"); }));
  for (int i = 0; i < 32; ++i)
    guesses.push_back(std::async(std::launch::async, [&, i] {
      return LoginFrom(Port(), "127.0.6." + std::to_string(i + 1), "tess", "wrong");
    }));
  for (auto& g : guesses) {
    const int status = g.get();
    EXPECT_TRUE(status == 401 || status == 503) << status;
  }
  EXPECT_EQ(LoginFrom(Port(), "127.0.0.1", "tess", "pw-tess"), 200);
  const double window =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const unsigned later = static_cast<unsigned>(std::floor(std::log2(window + 1)));
  const std::string tag = "Wrong password for the account tess from ";
  unsigned checked = 0, from_one = 0;
  for (const std::string& line : log_.Lines()) {
    const std::size_t at = line.find(tag);
    if (at == std::string::npos) continue;
    ++checked;
    from_one += line.compare(at + tag.size(), 9, "127.0.5.1") == 0;
  }
  EXPECT_GE(checked, 1u);
  EXPECT_LE(from_one, ui::LoginThrottle::kFreeFailures + later) << window << " s";
  EXPECT_LE(checked, ui::LoginThrottle::kFreeAccountFailures + later) << window << " s";
}

// Other names' failures at the owner's address (every local process shares 127.0.0.1) lock
// that address for them, never for the account that logged in from it before.
TEST_F(ApiRequestTest, OtherNamesAtTheOwnersAddressLockOnlyThemselvesOut) {
  MakeUsers();
  HoldThrottleClock();
  ASSERT_TRUE(server_.Start(Plain()));
  ASSERT_EQ(LoginFrom(Port(), "127.0.0.1", "tess", "pw-tess"), 200);
  for (const char* name : {"nosuchname", "gil"})
    for (unsigned i = 0; i < ui::LoginThrottle::kFreeFailures + 1; ++i)
      EXPECT_EQ(LoginFrom(Port(), "127.0.0.1", name, "wrong"), 401);
  EXPECT_GE(brd_test::CountContaining(log_.Lines(), "Failed logins from 127.0.0.1"), 1u);
  EXPECT_EQ(LoginFrom(Port(), "127.0.0.1", "gil", "pw-gil"), 401) << "not known there";
  EXPECT_EQ(LoginFrom(Port(), "127.0.0.1", "tess", "pw-tess"), 200);
  // The pair's own failures hold it back as any address's would.
  for (unsigned i = 0; i < ui::LoginThrottle::kFreeFailures; ++i)
    EXPECT_EQ(LoginFrom(Port(), "127.0.0.1", "tess", "wrong"), 401);
  EXPECT_GE(brd_test::CountContaining(
                log_.Lines(), "Failed logins from 127.0.0.1 for the account tess: further logins"),
            1u);
}

// Loaded pairs count as older than this run's successes; the most recent kMaxKnown of each
// account stay, whatever other accounts hold. A pair is known for its own account only.
TEST(LoginThrottle, LoadedPairsAreOlderThanThisRunsAndBoundedPerAccount) {
  ui::LoginThrottle throttle;
  const auto address = [](const std::string& text) { return asio::ip::make_address(text); };
  throttle.Succeeded(address("10.0.0.1"), "ann");
  std::vector<ui::LoginThrottle::KnownLogin> stored = {
      {"not an address", "ann"}, {"10.0.0.2", ""}, {"10.0.0.1", "ann"}, {"::1", "ann"}};
  for (std::size_t i = 0; i < ui::LoginThrottle::kMaxKnown + 20; ++i)
    stored.push_back({"10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), "bob"});
  throttle.LoadKnown(stored);
  const std::vector<ui::LoginThrottle::KnownLogin> known = throttle.KnownLogins();
  ASSERT_EQ(known.size(), ui::LoginThrottle::kMaxKnown + 2);
  EXPECT_EQ(known.back(), (ui::LoginThrottle::KnownLogin{"10.0.0.1", "ann"}))
      << "this run's success is the most recent";
  EXPECT_TRUE(throttle.Known(address("::1"), "ann")) << "bob's pairs push out none of ann's";
  EXPECT_FALSE(throttle.Known(address("10.1.0.0"), "bob")) << "bob's oldest, pushed out";
  const std::size_t last = ui::LoginThrottle::kMaxKnown + 19;
  const std::string newest = "10.1." + std::to_string(last / 250) + "." + std::to_string(last % 250);
  EXPECT_TRUE(throttle.Known(address(newest), "bob"));
  EXPECT_FALSE(throttle.Known(address(newest), "ann"));
  EXPECT_FALSE(throttle.Known(address("10.0.0.1"), "bob"));
  EXPECT_EQ(known[known.size() - 2], (ui::LoginThrottle::KnownLogin{newest, "bob"}));
}

// The throttle's ways round it, played on the throttle itself with a clock of the test's own:
// checks admitted (Begin) and ended (Finish) one after another, in bursts of 32 that are all
// under way at once, from one address or from many, with the guesser's own login between, after
// another account logged in from 1,030 addresses, and at the owner's own address for a name
// that does not exist. Oracles: in every window of W seconds, the wrong passwords checked per
// address and per pair are at most 5 + log2(W + 1), per account from addresses not known for
// it at most 10 + log2(W + 1); and the owner's login from its known address is always taken.
TEST(LoginThrottle, NoWayRoundTheBound) {
  using Clock = ui::LoginThrottle::Clock;
  using Outcome = ui::LoginThrottle::Outcome;
  const auto ip = [](const std::string& text) { return asio::ip::make_address(text); };
  struct Guess {
    std::string address;
    std::string account;
  };
  struct Way {
    const char* name;
    int burst;  // guesses under way at once
    std::function<Guess(int)> guess;  // the n-th guess
    bool own_login_between = false;   // the guesser logs in to its own account before each
    int other_account_addresses = 0;  // "observer" logs in from that many addresses first
  };
  const auto new_address = [](int n) {
    return "10." + std::to_string(1 + n / 65536) + "." + std::to_string(n / 256 % 256) + "." +
           std::to_string(n % 256);
  };
  const Way ways[] = {
      {"one after another", 1, [](int) { return Guess{"10.0.0.9", "admin"}; }},
      {"bursts of 32 at once", 32, [](int) { return Guess{"10.0.0.9", "admin"}; }},
      {"bursts of 32 from a new address each", 32,
       [&](int n) { return Guess{new_address(n), "admin"}; }},
      {"the guesser's own login between", 1, [](int) { return Guess{"10.0.0.9", "admin"}; },
       true},
      {"after another account's logins from 1,030 addresses", 32,
       [&](int n) { return Guess{new_address(n), "admin"}; }, false, 1030},
      {"a name that does not exist at the owner's address", 32,
       [](int) { return Guess{"192.0.2.1", "nosuchname"}; }},
      {"one after another at the owner's address, another name", 1,
       [](int n) { return Guess{"192.0.2.1", n % 2 ? "nosuchname" : "observer"}; }},
  };
  constexpr auto kStep = 500ms;     // between bursts
  constexpr auto kLength = 600s;    // of each way
  constexpr auto kOwnerEvery = 7s;  // the owner logs in
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    ui::LoginThrottle throttle;
    const Clock::time_point t0 = Clock::now();
    Clock::time_point now = t0;
    const auto login = [&](const std::string& address, const std::string& account) {
      const ui::LoginThrottle::Check check = throttle.Begin(ip(address), account, now);
      if (check.admitted) throttle.Finish(ip(address), account, check, Outcome::kRight, now);
      return check.admitted;
    };
    ASSERT_TRUE(login("192.0.2.1", "admin"));
    for (int i = 0; i < way.other_account_addresses; ++i)
      ASSERT_TRUE(login(new_address(100000 + i), "observer"));
    ASSERT_TRUE(throttle.Known(ip("192.0.2.1"), "admin"));
    // Seconds since t0 of each wrong password checked, per address, per account, per pair.
    std::map<std::string, std::vector<double>> per_address, per_account, per_pair;
    int n = 0;
    int owner_refused = 0;
    Clock::time_point owner_next = t0;
    while (now - t0 < kLength) {
      std::vector<std::pair<Guess, ui::LoginThrottle::Check>> under_way;
      for (int b = 0; b < way.burst; ++b) {
        const Guess g = way.guess(n++);
        if (way.own_login_between) login(g.address, "guesser");
        under_way.emplace_back(g, throttle.Begin(ip(g.address), g.account, now));
      }
      for (const auto& [g, check] : under_way) {
        if (!check.admitted) continue;
        const double at = std::chrono::duration<double>(now - t0).count();
        per_address[g.address].push_back(at);
        if (!check.known) per_account[g.account].push_back(at);
        per_pair[g.address + " " + g.account].push_back(at);
        throttle.Finish(ip(g.address), g.account, check, Outcome::kWrong, now);
      }
      if (now >= owner_next) {
        owner_refused += !login("192.0.2.1", "admin");
        owner_next = now + kOwnerEvery;
      }
      now += kStep;
    }
    EXPECT_EQ(owner_refused, 0);
    const auto within_bound = [](const char* kind, unsigned free,
                                 const std::map<std::string, std::vector<double>>& checks) {
      for (const auto& [key, times] : checks)
        for (std::size_t i = 0; i < times.size(); ++i)
          for (std::size_t j = i; j < times.size(); ++j) {
            const double bound = free + std::log2(times[j] - times[i] + 1) + 1e-9;
            if (static_cast<double>(j - i + 1) > bound) {
              ADD_FAILURE() << kind << " " << key << ": " << j - i + 1 << " checks in "
                            << times[j] - times[i] << " s";
              return;
            }
          }
    };
    within_bound("address", ui::LoginThrottle::kFreeFailures, per_address);
    within_bound("pair", ui::LoginThrottle::kFreeFailures, per_pair);
    within_bound("account", ui::LoginThrottle::kFreeAccountFailures, per_account);
  }
}

// A flood's lines: a few per interval, then the next interval's first line counts the rest.
TEST(LineBudget, FewLinesPerIntervalThenTheCount) {
  ui::LineBudget budget;
  const auto t0 = ui::LineBudget::Clock::now();
  std::size_t left_out = 99;
  for (unsigned i = 0; i < ui::LineBudget::kLines; ++i) {
    EXPECT_TRUE(budget.Allow(left_out, t0));
    EXPECT_EQ(left_out, 0u);
  }
  EXPECT_FALSE(budget.Allow(left_out, t0));
  EXPECT_FALSE(budget.Allow(left_out, t0 + ui::LineBudget::kInterval / 2));
  EXPECT_TRUE(budget.Allow(left_out, t0 + ui::LineBudget::kInterval));
  EXPECT_EQ(left_out, 2u);
}

// Ordinary tasks never take the last thread, and reserved ones go first: a reserved task runs
// while ordinary ones keep the other thread busy and more of them wait.
TEST(LoginPool, ReservedShareRunsWhileOrdinaryTasksWait) {
  ui::LoginPool pool(2, 8);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ordinary_running{0}, ordinary_most{0}, ordinary_done{0};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(pool.Post([&] {
      const int now = ++ordinary_running;
      int most = ordinary_most.load();
      while (now > most && !ordinary_most.compare_exchange_weak(most, now)) {
      }
      released.wait();
      --ordinary_running;
      ++ordinary_done;
    }));
  }
  std::promise<void> reserved_ran;
  auto reserved_future = reserved_ran.get_future();
  ASSERT_TRUE(pool.Post([&] { reserved_ran.set_value(); }, ui::LoginPool::Lane::kReserved));
  EXPECT_EQ(reserved_future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ordinary_done.load(), 0);
  release.set_value();
  ASSERT_TRUE(brd_test::WaitUntil([&] { return ordinary_done.load() == 4; }, 10s));
  EXPECT_EQ(ordinary_most.load(), 1);
}

TEST_F(ApiRequestTest, NoSessionIdReachesTheTraceLog) {
  MakeUsers();
  ASSERT_TRUE(server_.Start(Plain()));
  const std::string sid = brd_test::LoginSid(Port(), "tess", "pw-tess");
  ASSERT_EQ(sid.size(), 36u);
  EXPECT_EQ(Call("GET", "/api/echo", sid).status, 200);
  EXPECT_EQ(Call("GET", "/api/groups", sid).status, 403);
  EXPECT_EQ(Call("POST", "/api/logout", sid, "{}").status, 200);
  EXPECT_EQ(Call("GET", "/api/echo", sid).status, 401);
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] { return brd_test::CountContaining(log_.Lines(), ") Logged out: #") == 1; }, 10s));
  const auto lines = log_.Lines();
  EXPECT_GE(brd_test::CountContaining(lines, ") SID: #"), 4u) << log_.Text();
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(sid), std::string::npos) << line;
    EXPECT_EQ(line.find(sid.substr(0, 8)), std::string::npos) << line;
  }
}

}  // namespace
