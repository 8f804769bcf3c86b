#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "server/server.h"
#include "storage/index.h"
#include "tests/server/server_test_util.h"
#include "tests/support/free_port.h"
#include "tests/support/console_run.h"
#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"
#include "tests/support/logger_state.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/udp_peer.h"
#include "web_ui/server.h"

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using asio::ip::tcp;
using brd_test::CountContaining;
using brd_test::ServerConfigPath;
using brd_test::WaitForLines;
using brd_test::WriteText;

// True while something listens on 127.0.0.1:`port` (our bind is refused).
bool PortHeld(std::uint16_t port) {
  asio::io_context ioc;
  tcp::acceptor probe(ioc);
  boost::system::error_code ec;
  probe.open(tcp::v4(), ec);
  probe.set_option(asio::socket_base::reuse_address(true), ec);
  probe.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  return ec == asio::error::address_in_use;
}

// The status record's "r" as jq prints it, compact; empty while the file is missing.
std::string StatusR() {
  const auto file = brd_test::DataDir() / "server" / "status" / "server.status.json";
  const auto r = brd_test::RunTool({"jq", "-c", ".r", file.string()}, 10s);
  if (r.exit_code != 0) return {};
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string Config(std::uint16_t port, const std::string& extra = "") {
  return R"({"version":"7","server":{"dir_watch_poll_interval":1,"status":{"update_interval":100}},)"
         R"("ui":{"active":true,"local_ip":"127.0.0.1","port":)" +
         std::to_string(port) + extra + "}}";
}

class ServerWebUiTest : public brd_test::DataRootTest {
 protected:
  void TearDown() override {
    server_.reset();
    DataRootTest::TearDown();
  }
  static brd_test::ToolResult Curl(std::uint16_t port) {
    return brd_test::RunTool({"curl", "-sS", "-v", "--max-time", "20",
                              "http://127.0.0.1:" + std::to_string(port) + "/x"},
                             30s, "", true);
  }

  brd_test::ScopedLoggerState logger_state_;
  brd_test::LogCapture log_;
  std::unique_ptr<core::Server> server_ = std::make_unique<core::Server>();
};

TEST_F(ServerWebUiTest, OffByDefault) {
  ASSERT_TRUE(server_->StartServer());
  ASSERT_NE(server_->WebServer(), nullptr);
  EXPECT_EQ(server_->WebServer()->Port(), 0);
  EXPECT_TRUE(brd_test::WaitUntil([] { return StatusR() == R"({"a":false})"; }, 10s));
  server_->Stop();
  EXPECT_EQ(server_->WebServer(), nullptr);
  EXPECT_EQ(CountContaining(log_.Lines(), "Interface for remote access."), 0u);
}

TEST_F(ServerWebUiTest, BusyPortFailsTheWebServerOnlyAndTheNextApplyStartsIt) {
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  const std::string port_text = std::to_string(port);
  brd_test::HeldTcpPort holder(port);
  ASSERT_TRUE(holder.Held());
  ASSERT_TRUE(PortHeld(port));

  WriteText(ServerConfigPath(), Config(port));
  ASSERT_TRUE(server_->StartServer()) << log_.Text();
  const auto lines = log_.Lines();
  EXPECT_EQ(CountContaining(lines, "E [Main] Failed to create interface 127.0.0.1/" + port_text +
                                       ". Error 98: "),
            1u)
      << log_.Text();
  EXPECT_EQ(
      CountContaining(lines, "E [Main] Failed to start Web UI. 127.0.0.1/" + port_text + ": "), 1u);
  EXPECT_TRUE(server_->StorageIndex().IsOpen());  // the rest of the server runs
  EXPECT_TRUE(brd_test::WaitUntil([] { return StatusR() == R"({"a":false})"; }, 10s)) << StatusR();

  holder.Release();
  ASSERT_FALSE(PortHeld(port));
  // Another section changes; the web server's settings are the same and are tried again.
  WriteText(ServerConfigPath(),
            R"({"version":"7","server":{"dir_watch_poll_interval":1,"max_config_backups":7,)"
            R"("status":{"update_interval":100}},"ui":{"active":true,"local_ip":"127.0.0.1",)"
            R"("port":)" +
                port_text + "}}");
  ASSERT_TRUE(WaitForLines(
      log_, "(Interface TCP/127.0.0.1/" + port_text + ") Interface for remote access."))
      << log_.Text();
  const std::string running =
      json::serialize(json::value{{"a", 1}, {"s", 0}, {"i", "127.0.0.1"}, {"p", port}});
  EXPECT_TRUE(brd_test::WaitUntil([&] { return StatusR() == running; }, 10s)) << StatusR();
  const auto r = Curl(port);
  EXPECT_NE(r.out.find("< HTTP/1.1 404 Not Found"), std::string::npos) << r.out;

  // Only the agent name changes: the listener restarts, the Server header stays.
  WriteText(ServerConfigPath(), Config(port, R"(,"agent_name":"Other/1")"));
  ASSERT_TRUE(WaitForLines(log_, "Interface for remote access.", 2)) << log_.Text();
  // The new listener is made before the old one goes: the apply ends with the old one gone.
  EXPECT_TRUE(server_->LoadConfig());  // after the watcher's apply
  EXPECT_EQ(CountContaining(log_.Lines(), "Interface has been destroyed."), 1u);
  const auto again = Curl(port);
  EXPECT_NE(again.out.find("< Server: Tarvik/7.0.2"), std::string::npos) << again.out;

  server_->Stop();
  EXPECT_FALSE(PortHeld(port));
  EXPECT_EQ(CountContaining(log_.Lines(), "Interface has been destroyed."), 2u);
}

// The new settings were tried before the write was taken, but the port was taken between the
// try and the start: the API stays on its previous listener, and the log and the status say
// why. An unchanged save tries the new settings again.
TEST_F(ServerWebUiTest, ANewListenerThatFailsAfterTheWriteKeepsThePreviousOne) {
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  const std::uint16_t next = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, next);
  WriteText(ServerConfigPath(), Config(port));
  ASSERT_TRUE(server_->StartServer()) << log_.Text();
  ASSERT_EQ(server_->WebServer()->Port(), port);

  brd_test::HeldTcpPort holder(next);
  ASSERT_TRUE(holder.Held());
  const std::string next_text = std::to_string(next);
  WriteText(ServerConfigPath(), Config(next));
  ASSERT_TRUE(WaitForLines(log_, "The management API keeps listening on 127.0.0.1/" +
                                     std::to_string(port)))
      << log_.Text();
  // The running listener was never stopped: a client found the API there all along.
  EXPECT_EQ(CountContaining(log_.Lines(), "Interface has been destroyed."), 0u) << log_.Text();
  EXPECT_EQ(CountContaining(log_.Lines(), "Interface for remote access."), 1u) << log_.Text();
  // The watcher may see the write as two saves, and an unchanged save tries again.
  EXPECT_GE(CountContaining(log_.Lines(),
                            "E [Main] Failed to start Web UI. 127.0.0.1/" + next_text + ": "),
            1u);
  EXPECT_EQ(server_->WebServer()->Port(), port);
  const auto r = Curl(port);
  EXPECT_NE(r.out.find("< HTTP/1.1 404 Not Found"), std::string::npos) << r.out;
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] {
        boost::system::error_code ec;
        const json::value status = json::parse(StatusR(), ec);
        return !ec && status.is_object() && status.as_object().contains("e") &&
               json::serialize(status.at("p")) == std::to_string(port);
      },
      10s))
      << StatusR();

  // Saved again unchanged, the new settings are tried again, and the API stays where it is.
  WriteText(ServerConfigPath(), Config(next));
  EXPECT_TRUE(server_->LoadConfig());  // after the watcher's apply, if it made one
  EXPECT_EQ(CountContaining(log_.Lines(), "Interface has been destroyed."), 0u) << log_.Text();
  EXPECT_EQ(server_->WebServer()->Port(), port);

  // The port is free again; the same text saved again moves the API.
  holder.Release();
  WriteText(ServerConfigPath(), Config(next));
  EXPECT_TRUE(brd_test::WaitUntil([&] { return server_->WebServer()->Port() == next; }, 20s))
      << log_.Text();
  EXPECT_FALSE(PortHeld(port));
}

// A change of the API's settings on its own port hands the listening socket from the old
// listener to the new one: another program that tries to take the port while the listener is
// replaced (here when the old listener is gone) cannot, and the API answers there afterwards.
// Were the port let go between a stop and a start, that program would hold it and the API
// would be nowhere.
TEST_F(ServerWebUiTest, ARestartOnItsOwnPortNeverLetsThePortGo) {
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  WriteText(ServerConfigPath(), Config(port));
  ASSERT_TRUE(server_->StartServer()) << log_.Text();
  ASSERT_EQ(server_->WebServer()->Port(), port);
  std::unique_ptr<brd_test::HeldTcpPort> other;
  log_.OnLine("Interface has been destroyed.",
              [&] { other = std::make_unique<brd_test::HeldTcpPort>(port); });
  WriteText(ServerConfigPath(), Config(port, R"(,"timeout":4000)"));
  ASSERT_TRUE(WaitForLines(log_, "Interface has been destroyed.")) << log_.Text();
  EXPECT_TRUE(server_->LoadConfig());  // after the watcher's apply
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->Held()) << "another program took the API's port during the restart";
  EXPECT_EQ(server_->WebServer()->Port(), port);
  const auto r = Curl(port);
  EXPECT_NE(r.out.find("< HTTP/1.1 404 Not Found"), std::string::npos) << r.out;

  // Every address on the same port overlaps the running one's, and only one socket can hold
  // the two: the running listener lets go of the port first, and the move needs no retry.
  std::string every = Config(port);
  every.replace(every.find("127.0.0.1"), 9, "0.0.0.0");
  WriteText(ServerConfigPath(), every);
  ASSERT_TRUE(WaitForLines(log_, "(Interface TCP/0.0.0.0/" + std::to_string(port) + ")"))
      << log_.Text();
  EXPECT_TRUE(server_->LoadConfig());
  EXPECT_EQ(server_->WebServer()->Port(), port);
  const auto again = Curl(port);
  EXPECT_NE(again.out.find("< HTTP/1.1 404 Not Found"), std::string::npos) << again.out;
  for (const std::string& line : log_.Lines()) EXPECT_NE(line.rfind("E ", 0), 0u) << line;
}

}  // namespace
