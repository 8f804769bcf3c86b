// The management API client and brd7-apicli against the real server object with its API on:
// login, requests, the session's idle end healed by one login, a wrong password, and a server
// that goes away mid-session.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "Manager/RemoteConnection/remote_connection.h"
#include "tests/support/api_server.h"
#include "tests/support/free_port.h"
#include "tests/support/run_tool.h"
#include "web_ui/server.h"

namespace {

using namespace std::chrono_literals;

class RemoteServerTest : public brd_test::ApiServerTest {
 protected:
  ConnProps Props(std::string_view user, std::string password) {
    ConnProps p;
    p.server = "127.0.0.1";
    p.port = Port();
    p.username = std::string(user);
    p.password = std::move(password);
    return p;
  }
};

std::int64_t SystemTicks() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(RemoteServerTest, LoginRequestsAndAnIdleSessionLoggedInAgain) {
  std::atomic<std::int64_t> shift{0};
  StartApiServer();
  Server().WebServer()->SetTickClock([&shift] { return SystemTicks() + shift.load(); });

  RemoteConnection connection;
  auto done = connection.Connect(Props("admin", Password("admin")));
  ASSERT_TRUE(done) << done.error().message();
  auto general = connection.Get("general");
  ASSERT_TRUE(general) << general.error().message();
  boost::system::error_code ec;
  EXPECT_TRUE(boost::json::parse(*general, ec).is_object()) << *general;

  auto allowed = connection.GetAllowedMethods("general");
  ASSERT_TRUE(allowed) << allowed.error().message();
  EXPECT_TRUE(*allowed & kAllowGet);

  // Past the idle time the server has forgotten the session: 401, one login, the request again.
  shift = 601LL * 10'000'000;
  auto again = connection.Get("general");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *general);

  // An observer may not change the general settings: the server's 403, no login again.
  RemoteConnection observer;
  ASSERT_TRUE(observer.Connect(Props("observer", Password("observer"))));
  auto refused = observer.Request("PUT", "general", *general);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MakeHttpError(403));
  EXPECT_EQ(refused.error().message(),
            "Access denied. This account is not allowed to perform this operation.");
}

TEST_F(RemoteServerTest, AWrongPasswordIsTheErrorWithoutRetries) {
  StartApiServer();
  RemoteConnection connection;
  auto done = connection.Connect(Props("admin", "not the password"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), MakeHttpError(401));
  EXPECT_EQ(done.error().message(), "Authentication failed. Username or password is incorrect.");
  EXPECT_FALSE(connection.IsOpen());
  // The right password still works at once: the failed login was not repeated into a lockout.
  ASSERT_TRUE(connection.Connect(Props("admin", Password("admin"))));
}

TEST_F(RemoteServerTest, AServerThatStopsMidSessionIsAConnectionError) {
  StartApiServer();
  RemoteConnection connection;
  ASSERT_TRUE(connection.Connect(Props("admin", Password("admin"))));
  ASSERT_TRUE(connection.Get("general"));
  server_.reset();  // stops the web server: the port refuses connections
  const auto start = std::chrono::steady_clock::now();
  auto lost = connection.Get("general");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), ConnErr::CannotConnect);
  EXPECT_TRUE(IsConnectionError(lost.error()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(connection.IsOpen());  // the caller ends the session
}

TEST_F(RemoteServerTest, CommandLineClient) {
  StartApiServer();
  const std::string port = std::to_string(Port());
  const auto run = [&](std::vector<std::string> args, std::optional<std::string> password_env,
                       std::optional<std::string_view> input) {
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "BRD7_PASSWORD"};
    if (password_env) argv.push_back("BRD7_PASSWORD=" + *password_env);
    argv.insert(argv.end(), {BRD_APICLI_PROGRAM, "--host", "127.0.0.1", "--port", port});
    argv.insert(argv.end(), args.begin(), args.end());
    return brd_test::RunTool(argv, 60s, input.value_or(""), true);
  };

  auto got = run({"--user", "admin", "get", "general"}, Password("admin"), std::nullopt);
  EXPECT_EQ(got.exit_code, 0) << got.out;
  EXPECT_TRUE(got.out.starts_with("status: 200\n{")) << got.out;

  got = run({"--user", "admin", "OPTIONS", "general"}, std::nullopt, Password("admin") + "\n");
  EXPECT_EQ(got.exit_code, 0) << got.out;
  EXPECT_TRUE(got.out.starts_with("status: 204\nallowed:")) << got.out;
  EXPECT_NE(got.out.find(" GET"), std::string::npos) << got.out;

  got = run({"--user", "admin", "get", "general"}, "wrong-secret", std::nullopt);
  EXPECT_EQ(got.exit_code, 1) << got.out;
  EXPECT_TRUE(got.out.starts_with("status: 401\n")) << got.out;
  EXPECT_EQ(got.out.find("wrong-secret"), std::string::npos) << got.out;

  // A refusal is the server's answer, shown as a success is: its status, then its body.
  got = run({"--user", "admin", "put", "collector-state", R"({"running":"yes"})"},
            Password("admin"), std::nullopt);
  EXPECT_EQ(got.exit_code, 1) << got.out;
  EXPECT_TRUE(got.out.starts_with("status: 400\n{\"code\":22")) << got.out;
  EXPECT_NE(got.out.find(R"(field \"running\")"), std::string::npos) << got.out;
  got = run({"--user", "admin", "get", "feature?id=123456789"}, Password("admin"), std::nullopt);
  EXPECT_EQ(got.exit_code, 1) << got.out;
  EXPECT_TRUE(got.out.starts_with("status: 404\n{\"code\":2,")) << got.out;
  EXPECT_NE(got.out.find("feature?id=123456789"), std::string::npos) << got.out;

  got = run({"--user", "admin", "fetch", "general"}, "x", std::nullopt);
  EXPECT_EQ(got.exit_code, 2) << got.out;
}

// A failure to reach the server names what was tried (scheme, host, port) and the system's
// cause, not only the category's code.
TEST(CommandLineClientErrors, NameTheTargetAndTheCause) {
  const std::string closed = std::to_string(brd_test::FreeTcpPort());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> wanted;
  };
  const Case cases[] = {
      {"refused", {"--host", "127.0.0.1", "--port", closed},
       {"http://127.0.0.1:" + closed + ": ", "connection 12029", "(Connection refused)"}},
      {"refused over TLS", {"--secure", "--host", "::1", "--port", closed},
       {"https://[::1]:" + closed + ": ", "connection 12029", "(Connection refused)"}},
      {"unknown host", {"--host", "no-such-host.invalid", "--port", "8005"},
       {"http://no-such-host.invalid:8005: ", "connection 12007"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"/usr/bin/env", "BRD7_PASSWORD=x", BRD_APICLI_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"--user", "admin", "get", "general"});
    const brd_test::ToolResult got = brd_test::RunTool(argv, 60s, "", true);
    EXPECT_EQ(got.exit_code, 1) << got.out;
    for (const std::string& part : c.wanted)
      EXPECT_NE(got.out.find(part), std::string::npos) << part << "\n" << got.out;
  }
}

}  // namespace
