/*
 * Runs a ui::Server on loopback and drives it from outside with curl, nc, openssl s_client and a
 * raw socket client. The fixture owns the server and a log capture, and a test starts the server
 * with a config, asks it for the port it got, sends traffic, then checks the reply and the log
 * lines. The log keeps growing during a test, so repeated checks take a count first and expect a
 * known increase. Server work may finish after the client has its answer, hence the polling for
 * log lines. The TLS fixture adds stored certificates and an HTTPS config on top.
 */
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/core_common.h"
#include "core/files.h"
#include "core/secrets.h"
#include "core/session_memory.h"
#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_pki.h"
#include "web_ui/server.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using asio::ip::tcp;
using brd_test::CountContaining;

// A raw client on 127.0.0.1: writes bytes as given and reads what comes back, each read with a
// deadline, so that a reply that never comes fails the test instead of hanging it.
class RawClient {
 public:
  // Connection errors are kept in a flag instead of thrown, so tests assert Connected() before
  // they write. The 10 s receive limit is set on the native socket and governs the plain recv in
  // ReadUntil.
  explicit RawClient(std::uint16_t port) : socket_(ioc_) {
    boost::system::error_code ec;
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    connected_ = !ec;
    timeval limit{10, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  bool Connected() const { return connected_; }
  void Write(std::string_view bytes) {
    // A write error is dropped on purpose of the interface: a peer that has already closed shows
    // up in what the next ReadUntil returns.
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
  }
  // Reads until `end` has arrived, the peer closes, or 10 s pass without a byte.
  std::string ReadUntil(std::string_view end) {
    char chunk[4096];
    // The buffer is searched before the first recv, because an earlier read may already have
    // brought in the wanted bytes. It is searched again from its start each time, so a marker
    // split across two chunks is still found.
    while (got_.find(end) == std::string::npos) {
      const ssize_t n = ::recv(socket_.native_handle(), chunk, sizeof chunk, 0);
      // Zero means the peer closed and a negative value means the limit passed or the read failed.
      // Both end the loop alike, so a caller that must tell them apart has to measure the time.
      if (n <= 0) break;
      got_.append(chunk, static_cast<std::size_t>(n));
    }
    const std::size_t at = got_.find(end);
    // With "AB\r\n\r\nCD" buffered and a blank line as the marker, the caller gets "AB\r\n\r\n"
    // and "CD" stays for the next call. Without the marker, everything received is returned and
    // the buffer is emptied.
    const std::size_t take = at == std::string::npos ? got_.size() : at + end.size();
    std::string out = got_.substr(0, take);
    got_.erase(0, take);
    return out;
  }
  void Close() {
    boost::system::error_code ec;
    socket_.close(ec);
  }

 private:
  // Must stay declared before the socket, which is constructed from it and has to be destroyed
  // first.
  asio::io_context ioc_;
  tcp::socket socket_;
  bool connected_ = false;
  std::string got_;
};

class WebServerTest : public brd_test::DataRootTest {
 protected:
  // The server stops before the base class tears down its data root, so no listener is still
  // running at that point.
  void TearDown() override {
    server_.Stop();
    DataRootTest::TearDown();
  }

  // Port 0 lets the system pick a free port, so tests do not collide; the real one is read from
  // server_.Port() after Start. The timeout is in milliseconds.
  static ui::ServerConfig Plain(std::int64_t timeout = 5000) {
    ui::ServerConfig c;
    c.active = true;
    c.port = 0;
    c.local_ip = "127.0.0.1";
    c.timeout = timeout;
    return c;
  }

  std::string Url(const std::string& path = "/x") const {
    return "http://127.0.0.1:" + std::to_string(server_.Port()) + path;
  }

  // curl with its report (-v) and errors in `out`.
  static brd_test::ToolResult Curl(std::vector<std::string> args) {
    // curl's own limit of 20 s is shorter than the 30 s given to RunTool, so a stuck transfer ends
    // with curl's error text rather than with a killed process.
    std::vector<std::string> argv = {"curl", "-sS", "-v", "--max-time", "20"};
    argv.insert(argv.end(), args.begin(), args.end());
    return brd_test::RunTool(argv, 30s, "", true);
  }

  bool WaitForLog(std::string_view part, std::size_t count = 1,
                  std::chrono::milliseconds limit = 10s) const {
    // The count covers the whole log captured so far, not just lines written since the call. A
    // test that repeats an action must add the number it saw before.
    return brd_test::WaitUntil([&] { return CountContaining(log_.Lines(), part) >= count; }, limit);
  }

  // Declared before the server so that it is destroyed after it and can still take the lines
  // written while the server goes down.
  brd_test::LogCapture log_;
  ui::Server server_{"Tarvik/7.0.2"};
};

TEST_F(WebServerTest, KeepAliveServesTwoRequestsOnOneConnection) {
  ASSERT_TRUE(server_.Start(Plain()));
  const auto r = Curl({Url("/a"), Url("/b")});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Re-using existing connection"), std::string::npos) << r.out;
  std::size_t replies = 0;
  // Moving one character past each hit keeps find from returning the same status line forever.
  for (std::size_t at = 0; (at = r.out.find("< HTTP/1.1 404 Not Found", at)) != std::string::npos;
       ++at)
    ++replies;
  EXPECT_EQ(replies, 2u) << r.out;
  EXPECT_NE(r.out.find("< Server: Tarvik/7.0.2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("< Content-Length: 0"), std::string::npos) << r.out;
  // curl can have both replies before the server has logged the second one, so the exact counts
  // below are taken only after both "Sent" lines are there.
  ASSERT_TRUE(WaitForLog("T [Main] (0) Sent ", 2)) << log_.Text();
  const auto lines = log_.Lines();
  EXPECT_EQ(CountContaining(lines, "Connection has been created: TCP/127.0.0.1:"), 1u);
  EXPECT_EQ(CountContaining(lines, "T [Main] (0) Received "), 2u);
  EXPECT_EQ(CountContaining(lines, "T [Main] (1) "), 0u);
}

TEST_F(WebServerTest, Http10ConnectionIsClosedAfterTheReply) {
  // A long timeout: the close must come from the reply, not from the expiry.
  ASSERT_TRUE(server_.Start(Plain(30000)));
  const auto started = std::chrono::steady_clock::now();
  const auto r = Curl({"--http1.0", Url()});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("< HTTP/1.0 404 Not Found"), std::string::npos) << r.out;
  ASSERT_TRUE(WaitForLog("T [Main] (0) Connection has been closed.", 1, 10s)) << log_.Text();
  // 20 s lies well under the 30 s timeout, so passing proves that the close did not wait for the
  // expiry.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(CountContaining(log_.Lines(), "Error while receiving"), 0u) << log_.Text();
}

TEST_F(WebServerTest, SilentClientIsClosedAfterTheTimeout) {
  ASSERT_TRUE(server_.Start(Plain(400)));
  const auto started = std::chrono::steady_clock::now();
  // Standard input ends at once; nc keeps reading until the server closes.
  const auto r = brd_test::RunTool({"nc", "127.0.0.1", std::to_string(server_.Port())}, 20s, "");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "");  // no reply
  // The lower bound leaves 50 ms of slack under the 400 ms timeout, and shows that the server did
  // wait. The upper bound stays below the 20 s limit of the tool.
  EXPECT_GE(took, 350ms);
  EXPECT_LT(took, 15s);
  ASSERT_TRUE(WaitForLog("T [Main] (0) Error while receiving: ")) << log_.Text();
  EXPECT_TRUE(WaitForLog("T [Main] (0) Connection has been closed."));
}

// A client that stops in the middle of a request and leaves its connection open hears 408
// before the server closes it, whether the header or the body was cut off.
TEST_F(WebServerTest, RequestCutOffOnAnOpenConnectionIsAnsweredTimeoutThenClosed) {
  ASSERT_TRUE(server_.Start(Plain(400)));
  struct Case {
    const char* name;
    const char* sent;
  };
  // The first case sends 10 of 100 announced body bytes, the second never ends its header, and the
  // third sends a complete request followed by one with 2 of 9 body bytes.
  const Case cases[] = {
      {"body cut off", "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n0123456789"},
      {"header cut off", "GET /x HTTP/1.1\r\nHost: a\r\nX-Half: "},
      {"second request cut off",
       "GET /x HTTP/1.1\r\nHost: a\r\n\r\nPOST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n\r\nab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server_.Port());
    ASSERT_TRUE(client.Connected());
    client.Write(c.sent);
    // In the third case the reply to the complete first request comes ahead of the 408, so only
    // the end of the text is checked. The read stops right after the status code, which is why the
    // next piece begins with " Request Timeout".
    const std::string before = client.ReadUntil("HTTP/1.1 408");
    EXPECT_TRUE(before.ends_with("HTTP/1.1 408")) << before;
    const std::string head = client.ReadUntil("\r\n\r\n");
    EXPECT_TRUE(head.starts_with(" Request Timeout\r\n")) << head;
    EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << head;
    // Then the server closes: nothing more comes, and the read ends before its own limit.
    const auto started = std::chrono::steady_clock::now();
    // The marker never arrives, so the read ends on the close or on the client's 10 s limit, and
    // both return an empty string. The 9 s bound is what tells them apart.
    EXPECT_EQ(client.ReadUntil("never sent"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 9s);
  }
}

TEST_F(WebServerTest, OversizedRequestsAreRefusedAndClosed) {
  ASSERT_TRUE(server_.Start(Plain()));
  const fs::path body = brd_test::TestRoot() / "body.bin";
  {
    // The inner block closes the stream, which flushes all 2 MiB to disk before curl opens the
    // file.
    std::ofstream out(body, std::ios::binary);
    out << std::string(2 * 1024 * 1024, 'x');
  }
  // 9 KiB in a single header line has to be refused with 431, a different status from the 413 for
  // the body.
  const std::string big_header = "X-Big: " + std::string(9 * 1024, 'h');
  struct Case {
    std::vector<std::string> args;
    const char* status;
  };
  const Case cases[] = {
      {{"-X", "POST", "--data-binary", "@" + body.string(), Url()}, "413"},
      {{"-H", big_header, Url()}, "431"},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> a = {"-o", "/dev/null", "-w", "status=%{http_code}\n"};
    a.insert(a.end(), c.args.begin(), c.args.end());
    // The exit code is not checked, since the server may close while curl is still sending the
    // body. The status comes from the -w line and the header from the -v report.
    const auto r = Curl(a);
    EXPECT_NE(r.out.find(std::string("status=") + c.status), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("< Connection: close"), std::string::npos) << r.out;
    ++n;
    // One more error line is expected per case, so the total to wait for is 1 and then 2.
    EXPECT_TRUE(WaitForLog("Error while receiving: ", n)) << log_.Text();
  }
  // The listener goes on serving.
  const auto ok = Curl({Url()});
  EXPECT_NE(ok.out.find("< HTTP/1.1 404"), std::string::npos) << ok.out;
}

TEST_F(WebServerTest, WebStatusFollowsTheListener) {
  EXPECT_EQ(server_.WebStatus(), R"({"a":false})");
  ASSERT_TRUE(server_.Start(Plain()));
  // The running status is parsed because it contains a port chosen at run time; the search for a
  // space afterwards checks that the text itself is compact.
  const json::value status = json::parse(server_.WebStatus());
  EXPECT_EQ(status, (json::value{{"a", 1}, {"s", 0}, {"i", "127.0.0.1"}, {"p", server_.Port()}}));
  EXPECT_EQ(server_.WebStatus().find(' '), std::string::npos);
  EXPECT_EQ(CountContaining(log_.Lines(), "plain HTTP"), 0u);  // loopback: no warning
  EXPECT_EQ(CountContaining(log_.Lines(), "I [Main] (Interface TCP/127.0.0.1/" +
                                              std::to_string(server_.Port()) +
                                              ") Interface for remote access."),
            1u);
  server_.Stop();
  EXPECT_EQ(server_.WebStatus(), R"({"a":false})");
  EXPECT_EQ(server_.Port(), 0);
  server_.Stop();  // harmless twice
}

TEST_F(WebServerTest, ListenerThatCannotBeCreatedLeavesTheServerStopped) {
  struct Case {
    const char* local_ip;
    const char* step;
  };
  // Neither text is a numeric address: the first is a host name, which would need resolving, and
  // the second has an octet above 255.
  const Case cases[] = {{"localhost", "make_address"}, {"127.0.0.300", "make_address"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local_ip);
    ui::ServerConfig config = Plain();
    config.local_ip = c.local_ip;
    EXPECT_FALSE(server_.Start(config));
    EXPECT_EQ(server_.WebStatus(), R"({"a":false})");
    // The address is part of the searched text, so a count of exactly one holds for each case
    // although the log still has the lines of the case before. The port shows as 0, as configured.
    EXPECT_EQ(CountContaining(log_.Lines(), std::string("E [Main] Failed to create interface ") +
                                                c.local_ip + "/0. Error "),
              1u)
        << log_.Text();
    EXPECT_EQ(CountContaining(log_.Lines(), std::string("E [Main] Failed to start Web UI. ") +
                                                c.local_ip + "/0: "),
              1u)
        << log_.Text();
  }
  // A port in use: bind fails; once it is free the same settings start.
  asio::io_context ioc;
  // This acceptor binds and listens on a free port, and the server is then told to use that very
  // port.
  tcp::acceptor holder(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  ui::ServerConfig config = Plain();
  config.port = holder.local_endpoint().port();
  EXPECT_FALSE(server_.Start(config));
  EXPECT_EQ(server_.WebStatus(), R"({"a":false})");
  // 98 is EADDRINUSE on Linux.
  EXPECT_EQ(CountContaining(log_.Lines(), "Error 98: "), 1u) << log_.Text();
  holder.close();
  EXPECT_TRUE(server_.Start(config));
  EXPECT_EQ(server_.Port(), config.port);
}

// Clients that connected and sent nothing while the server stops: their reads end as aborted,
// the connections go with the listener, and the server starts again on the same object.
class WebServerRestartTest : public WebServerTest,
                             public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(WebServerRestartTest, StopAndStartWithPendingReads) {
  ui::ServerConfig config = Plain(30000);
  config.thread_number = GetParam();
  // Lives outside the loop because the client sockets of each round are built on it and must not
  // outlast it.
  asio::io_context client_ioc;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(server_.Start(config));
    const std::size_t received_before = CountContaining(log_.Lines(), "Receiving message...");
    std::vector<tcp::socket> clients;
    for (int i = 0; i < 3; ++i) {
      clients.emplace_back(client_ioc);
      clients.back().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_.Port()));
    }
    // Stop may only come once all three reads are pending. Earlier, a connection might not have
    // been accepted yet, and the counts of aborted reads and destroyed connections would fall
    // short.
    ASSERT_TRUE(WaitForLog("Receiving message...", received_before + 3)) << log_.Text();
    const std::size_t aborted_before = CountContaining(log_.Lines(), "Receiving aborted.");
    const std::size_t destroyed_before =
        CountContaining(log_.Lines(), "Connection has been destroyed");
    server_.Stop();
    // There is no waiting here: by the time Stop returns, each read must have been aborted and
    // each connection destroyed.
    EXPECT_EQ(CountContaining(log_.Lines(), "Receiving aborted."), aborted_before + 3)
        << log_.Text();
    EXPECT_EQ(CountContaining(log_.Lines(), "Connection has been destroyed"), destroyed_before + 3);
    // One such line is expected per thread and round, so with 4 threads the total after the third
    // round is 4 * 3 = 12. The rounds share one log.
    EXPECT_EQ(CountContaining(log_.Lines(), "has been stopped."),
              static_cast<std::size_t>(config.thread_number) * (round + 1));
    for (tcp::socket& client : clients) {
      // The server closed its end: the client reads the end of the stream (or a reset).
      char byte = 0;
      boost::system::error_code ec;
      asio::read(client, asio::buffer(&byte, 1), ec);
      EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
    }
  }
  // After three cycles the server must still answer a request, not merely start. TearDown stops
  // this last run.
  ASSERT_TRUE(server_.Start(config));
  const auto r = Curl({Url()});
  EXPECT_NE(r.out.find("< HTTP/1.1 404 Not Found"), std::string::npos) << r.out;
}

// One thread and several threads are both covered, as Stop has to end each of them.
INSTANTIATE_TEST_SUITE_P(Threads, WebServerRestartTest, ::testing::Values(1, 4));

// ---- TLS ----

// A client that announces its body with "Expect: 100-continue" waits for the interim reply
// before it sends the body.
TEST_F(WebServerTest, ExpectContinueGetsTheInterimReply) {
  ASSERT_TRUE(server_.Start(Plain()));
  RawClient client(server_.Port());
  ASSERT_TRUE(client.Connected());
  client.Write(
      "POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 2\r\nExpect: 100-continue\r\n\r\n");
  // Comparing for equality shows that nothing but the interim reply has been sent while the body
  // is still missing.
  EXPECT_EQ(client.ReadUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  client.Write("{}");
  // Without a session: the request was read whole and answered.
  EXPECT_TRUE(client.ReadUntil("\r\n\r\n").starts_with("HTTP/1.1 401 "));
  // Without the header no interim reply comes.
  client.Write(
      "POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 2\r\n\r\n{}");
  // Same connection, so this also depends on the first 401 having no body: ReadUntil stops at the
  // blank line, and leftover bytes would stand in front of this reply. An unwanted interim reply
  // would show up here as a 100.
  EXPECT_TRUE(client.ReadUntil("\r\n\r\n").starts_with("HTTP/1.1 401 "));
}

// The allocator's free memory goes back to the system once a burst of connections has ended.
TEST_F(WebServerTest, MemoryIsGivenBackAfterAFloodOfConnections) {
  ASSERT_TRUE(server_.Start(Plain()));
  const std::size_t trims = core::Trims();
  {
    // Leaving the enclosing block destroys the clients and closes their sockets, which ends the
    // burst. The clients are held by pointer because a RawClient cannot be copied or moved.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 64; ++i) {
      clients.push_back(std::make_unique<RawClient>(server_.Port()));
      ASSERT_TRUE(clients.back()->Connected());
    }
    // All 64 sessions have to be alive together before the clients go away. Without this wait, the
    // later wait for zero could succeed before the sessions had even been created.
    ASSERT_TRUE(brd_test::WaitUntil([] { return core::LiveSessions() >= 64; }, 20s))
        << core::LiveSessions();
  }
  ASSERT_TRUE(brd_test::WaitUntil([] { return core::LiveSessions() == 0; }, 20s))
      << core::LiveSessions();
  EXPECT_GT(core::Trims(), trims);
}

class WebServerTlsTest : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    // Skipping in SetUp keeps the test bodies from running, so they can use the PKI without
    // checking it again.
    if (!brd_test::GetTestPki().Ok()) GTEST_SKIP() << "the openssl tool could not make the PKI";
  }

  // The file is stored as name.pem, while the config refers to it by the bare name. ASSERT_TRUE
  // returns from this helper only, so the calling test carries on and fails again at its own
  // checks.
  static void Store(const std::string& name, const std::string& pem) {
    const fs::path dir = core::GetCertificatesDir(true);
    ASSERT_TRUE(core::WriteFileData(dir / (name + ".pem"), pem, core::WriteMode::Overwrite));
  }
  static void StoreServerCertificate() {
    const auto& pki = brd_test::GetTestPki();
    // Certificate and private key go into one PEM file, as the config has a single certificate
    // name for both.
    Store("web", brd_test::JoinPemFiles(pki.server_cert, pki.server_key));
  }

  static ui::ServerConfig Tls(int version, const std::string& certificate = "web",
                              const std::string& password = "") {
    ui::ServerConfig c = Plain();
    c.https = true;
    c.tls_config.version = version;
    c.tls_config.certificate = certificate;
    c.tls_config.private_key_pwd = password;
    return c;
  }

  // One s_client session that sends an HTTP/1.0 request and waits for the server to close.
  brd_test::ToolResult Client(const std::vector<std::string>& options) const {
    // -ign_eof keeps s_client running after its standard input ends, so the reply is still
    // printed. The request is HTTP/1.0, which makes the server close and s_client finish. -CAfile
    // lets the server certificate verify.
    std::vector<std::string> argv = {"openssl",
                                     "s_client",
                                     "-connect",
                                     "127.0.0.1:" + std::to_string(server_.Port()),
                                     "-ign_eof",
                                     "-CAfile",
                                     brd_test::GetTestPki().ca_cert.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    return brd_test::RunTool(argv, 20s, "GET /x HTTP/1.0\r\n\r\n", true);
  }
};

TEST_F(WebServerTlsTest, EachListenerSpeaksOneVersion) {
  StoreServerCertificate();
  struct Case {
    int version;
    std::vector<std::string> client;
    const char* agreed;  // nullptr: the handshake fails
  };
  // Each version is tried with a matching client, a client fixed to the other version, and one
  // without a version option, which must settle on the listener's version.
  const Case cases[] = {
      {12, {"-tls1_2"}, "TLSv1.2"}, {12, {"-tls1_3"}, nullptr}, {12, {}, "TLSv1.2"},
      {13, {"-tls1_3"}, "TLSv1.3"}, {13, {"-tls1_2"}, nullptr}, {13, {}, "TLSv1.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + (c.client.empty() ? "any" : c.client[0]));
    ASSERT_TRUE(server_.Start(Tls(c.version))) << log_.Text();
    EXPECT_EQ(json::parse(server_.WebStatus()).at("s"), 1);
    // Read before the client connects, because the failures of earlier cases are still in the log.
    const std::size_t warnings = CountContaining(log_.Lines(), "TLS handshake has failed.");
    const auto r = Client(c.client);
    if (c.agreed != nullptr) {
      // s_client prints the protocol it agreed on after "New, ", so this checks the negotiated
      // version and not just that a connection was made.
      EXPECT_NE(r.out.find(std::string("New, ") + c.agreed), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("HTTP/1.0 404 Not Found"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Verify return code: 0 (ok)"), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.exit_code, 0) << r.out;
      EXPECT_EQ(r.out.find("HTTP/1.0"), std::string::npos) << r.out;
      EXPECT_TRUE(WaitForLog("W [Main] (Client TLS/127.0.0.1:", warnings + 1)) << log_.Text();
      EXPECT_EQ(CountContaining(log_.Lines(), "TLS handshake has failed. Error ("), warnings + 1);
    }
    // The next case needs a listener with another TLS version, so this one has to go first.
    server_.Stop();
  }
}

// TLS 1.2 offers forward-secret key exchange with authenticated encryption only, for RSA and
// EC certificates alike; TLS 1.3 keeps its own suites.
TEST_F(WebServerTlsTest, Tls12OffersOnlyForwardSecretAeadSuites) {
  const fs::path dir = brd_test::ProgramDataDir() / "rsa";
  fs::create_directories(dir);
  // The self-signed certificate is not issued by the CA passed to s_client. That does not matter
  // here, since the checks look at the suite and the reply, not at the verify result.
  brd_test::SelfSignedSpec rsa_spec;
  rsa_spec.rsa = true;
  rsa_spec.subject = "/CN=localhost";
  const brd_test::SelfSignedFiles rsa = brd_test::MakeSelfSigned(dir, "rsa", rsa_spec);
  ASSERT_FALSE(rsa.cert.empty());
  Store("rsa", brd_test::JoinPemFiles(rsa.cert, rsa.key));
  StoreServerCertificate();  // EC P-256
  struct Case {
    const char* certificate;
    int version;
    std::vector<std::string> client;
    const char* agreed;  // the suite; nullptr: the handshake fails
  };
  // Refused rows miss at least one of the two properties. AES256-GCM-SHA384 is authenticated
  // encryption but uses plain RSA key exchange, ECDHE-RSA-AES128-SHA is forward-secret but uses
  // CBC with a separate MAC, and AES128-SHA has neither.
  const Case cases[] = {
      {"rsa", 12, {"-tls1_2", "-cipher", "AES128-SHA"}, nullptr},
      {"rsa", 12, {"-tls1_2", "-cipher", "AES256-GCM-SHA384"}, nullptr},
      {"rsa", 12, {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, nullptr},
      {"rsa", 12, {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-SHA384"}, nullptr},
      {"rsa", 12, {"-tls1_2", "-cipher", "DHE-RSA-AES128-SHA256"}, nullptr},
      {"rsa", 12, {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"},
       "ECDHE-RSA-AES128-GCM-SHA256"},
      {"rsa", 12, {"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"},
       "ECDHE-RSA-CHACHA20-POLY1305"},
      {"rsa", 12, {"-tls1_2", "-cipher", "DHE-RSA-AES256-GCM-SHA384"},
       "DHE-RSA-AES256-GCM-SHA384"},
      {"web", 12, {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA"}, nullptr},
      {"web", 12, {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-SHA384"}, nullptr},
      {"web", 12, {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"},
       "ECDHE-ECDSA-AES256-GCM-SHA384"},
      {"web", 12, {"-tls1_2"}, "ECDHE-ECDSA-AES256-GCM-SHA384"},  // the server's first choice
      {"web", 13, {"-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256"},
       "TLS_AES_128_GCM_SHA256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + " " + c.client.back());
    ASSERT_TRUE(server_.Start(Tls(c.version, c.certificate))) << log_.Text();
    const auto r = Client(c.client);
    if (c.agreed != nullptr) {
      EXPECT_NE(r.out.find(std::string("Cipher is ") + c.agreed), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("HTTP/1.0 404 Not Found"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out.find("HTTP/1.0"), std::string::npos) << r.out;
      // Relies on the suite name being the last client option, which holds for the rows that
      // expect a failure. Keep that order when adding one.
      EXPECT_EQ(r.out.find("Cipher is " + c.client.back()), std::string::npos) << r.out;
    }
    server_.Stop();
  }
}

TEST_F(WebServerTlsTest, EncryptedKeyOpensThroughASecretReference) {
  const auto& pki = brd_test::GetTestPki();
  Store("webenc", brd_test::JoinPemFiles(pki.server_enc_cert, pki.server_enc_key));
  // Stores the key's password under "webkey", and the config below refers to it as "%webkey%"
  // instead of holding the password.
  ASSERT_TRUE(core::Secrets::Write(core::GetSecretsDir(true), "webkey", "web key",
                                   brd_test::TestPki::kKeyPassword));
  ASSERT_TRUE(server_.Start(Tls(13, "webenc", "%webkey%"))) << log_.Text();
  const auto r = Client({});
  EXPECT_NE(r.out.find("HTTP/1.0 404 Not Found"), std::string::npos) << r.out;
  // The password never reaches the log.
  EXPECT_EQ(log_.Text().find(brd_test::TestPki::kKeyPassword), std::string::npos);
}

TEST_F(WebServerTlsTest, ListenerWithoutUsableCertificateOrKeyDoesNotStart) {
  const auto& pki = brd_test::GetTestPki();
  // Two certificates and no key: the certificate part loads, so the failure has to come from the
  // private key step.
  Store("certonly", brd_test::JoinPemFiles(pki.server_cert, pki.ca_cert));
  Store("webenc", brd_test::JoinPemFiles(pki.server_enc_cert, pki.server_enc_key));
  struct Case {
    const char* certificate;
    const char* password;
    const char* line;
  };
  const Case cases[] = {
      {"", "", ") Path to the certificate is not set."},
      {"missing", "", ") Failed to load certificate from file: "},
      {"../web", "", ") Failed to load certificate from file: "},
      {"certonly", "", ") Failed to load private key from: "},
      {"webenc", "%nosuchsecret%", ") Failed to load private key from: "},
      {"webenc", "wrong", ") Failed to load private key from: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + " " + c.password);
    // Several cases share the same message, so the check is for one more line than before, not for
    // a total.
    const std::size_t before = CountContaining(log_.Lines(), c.line);
    EXPECT_FALSE(server_.Start(Tls(12, c.certificate, c.password)));
    EXPECT_EQ(CountContaining(log_.Lines(), c.line), before + 1) << log_.Text();
    EXPECT_EQ(server_.WebStatus(), R"({"a":false})");
    EXPECT_EQ(server_.Port(), 0);
  }
  // Each failed start also adds one summary line. The port in it is 0 throughout, because the
  // config asked for port 0.
  EXPECT_EQ(CountContaining(log_.Lines(), "E [Main] Failed to start Web UI. 127.0.0.1/0: "),
            std::size(cases));
}

// A client that fails its handshakes in a loop writes a few lines, then one line that counts
// the rest, not a line per attempt.
TEST_F(WebServerTlsTest, FailedHandshakesAreLoggedAFewTimesPerAddress) {
  StoreServerCertificate();
  ASSERT_TRUE(server_.Start(Tls(12))) << log_.Text();
  constexpr int kAttempts = 30;
  const std::size_t closed = CountContaining(log_.Lines(), "Connection has been closed.");
  for (int i = 0; i < kAttempts; ++i) {
    RawClient client(server_.Port());
    ASSERT_TRUE(client.Connected());
    client.Write("GET / HTTP/1.0\r\n\r\n");  // no TLS at all
    client.ReadUntil("never");                 // until the server closes
  }
  // All 30 connections must have ended before the handshake lines are counted. Counting sooner
  // could find 5 while more attempts were still to be logged.
  ASSERT_TRUE(WaitForLog("Connection has been closed.", closed + kAttempts)) << log_.Text();
  EXPECT_EQ(CountContaining(log_.Lines(), "TLS handshake has failed."), 5u) << log_.Text();
}

}  // namespace
