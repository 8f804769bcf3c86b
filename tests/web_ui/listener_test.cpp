#include "web_ui/listener.h"

#include <poll.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/string_body.hpp>
#include <gtest/gtest.h>

#include "core/core_common.h"
#include "core/files.h"
#include "tests/support/connection_flood.h"
#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"
#include "tests/support/proc_limits.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_resumption.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using brd_test::CountContaining;

double ProcessCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A plain listener on its own I/O threads with a request callback of the test's choosing.
class ListenerTest : public brd_test::DataRootTest {
 protected:
  void TearDown() override {
    if (listener_) {
      ioc_.stop();
      for (std::thread& t : io_threads_) t.join();
      listener_->Stop();
      listener_.reset();
    }
    for (std::thread& t : workers_) t.join();
    DataRootTest::TearDown();
  }

  void Listen(ui::RequestCallback callback, std::int64_t timeout_ms = 5000) {
    listener_ =
        std::make_shared<ui::TcpInterface>(ioc_, "127.0.0.1", 0, timeout_ms, std::move(callback));
    listener_->StartAccept();
    for (int i = 0; i < 2; ++i) io_threads_.emplace_back([this] { ioc_.run(); });
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_->LocalPort()) + path;
  }

  static http::message_generator Ok(const ui::Request& request, std::string body) {
    http::response<http::string_body> response{http::status::ok, request.version()};
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    response.prepare_payload();
    return http::message_generator(std::move(response));
  }

  brd_test::LogCapture log_;
  asio::io_context ioc_;
  std::shared_ptr<ui::TcpInterface> listener_;
  std::vector<std::thread> io_threads_;
  std::mutex workers_mutex_;
  std::vector<std::thread> workers_;
};

TEST_F(ListenerTest, ReplyGivenOnAnotherThreadIsSentAndTheConnectionGoesOn) {
  std::atomic<int> seen_loopback{0};
  Listen([this, &seen_loopback](std::uint64_t connection, const asio::ip::address& peer,
                                const ui::Request& request, ui::Reply reply) {
    if (peer.is_loopback()) ++seen_loopback;
    std::string body = std::to_string(connection) + " " + std::string(request.target());
    std::lock_guard lock(workers_mutex_);
    workers_.emplace_back(
        [reply = std::move(reply), message = Ok(request, std::move(body))]() mutable {
          std::this_thread::sleep_for(50ms);
          reply(std::move(message));
        });
  });
  const auto r = brd_test::RunTool(
      {"curl", "-sS", "--max-time", "20", Url("/one"), "-w", "\n", Url("/two")}, 30s, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "0 /one\n0 /two\n");
  EXPECT_EQ(seen_loopback.load(), 2);
}

TEST_F(ListenerTest, ReplyThatIsNeverGivenEndsTheConnection) {
  Listen([](std::uint64_t, const asio::ip::address&, const ui::Request&, ui::Reply) {});
  const auto started = std::chrono::steady_clock::now();
  const auto r = brd_test::RunTool(
      {"curl", "-sS", "--max-time", "20", "-o", "/dev/null", "-w", "%{http_code}", Url("/x")}, 30s,
      "");
  EXPECT_EQ(r.out, "000");
  EXPECT_EQ(r.exit_code, 52);  // empty reply from server
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// Accepts that fail at once (the process has no descriptor left) are retried at a measured
// pace, and the waiting client is served once descriptors are free again.
TEST_F(ListenerTest, AcceptWithoutDescriptorsDoesNotSpinAndRecovers) {
  Listen([](std::uint64_t, const asio::ip::address&, const ui::Request& request, ui::Reply reply) {
    reply(Ok(request, "served"));
  });
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};

  asio::io_context client_ioc;
  asio::ip::tcp::socket client(client_ioc);
  client.open(asio::ip::tcp::v4());  // before the limit: the client has its descriptor
  // A new descriptor takes the lowest free number, which must stay below the limit: with the
  // limit at that number, no descriptor is left.
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  client.connect({asio::ip::make_address("127.0.0.1"), listener_->LocalPort()});
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] { return CountContaining(log_.Lines(), ") Error (24) has occurred: ") >= 1; }, 10s));
  const double cpu_before = ProcessCpuSeconds();
  std::this_thread::sleep_for(1s);
  // A spinning accept loop would burn an I/O thread's whole second.
  EXPECT_LT(ProcessCpuSeconds() - cpu_before, 0.3);
  // Logged once per interval, not at every attempt.
  EXPECT_EQ(CountContaining(log_.Lines(), ") Error (24) has occurred: "), 1u) << log_.Text();
  ::setrlimit(RLIMIT_NOFILE, &saved);

  const std::string request = "GET /x HTTP/1.0\r\n\r\n";
  asio::write(client, asio::buffer(request));
  std::string reply;
  boost::system::error_code ec;
  char buf[512];
  for (int i = 0; i < 100 && !ec; ++i) {
    const std::size_t n = client.read_some(asio::buffer(buf), ec);
    reply.append(buf, n);
  }
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_NE(reply.find("HTTP/1.0 200 OK"), std::string::npos) << reply;
  EXPECT_NE(reply.find("served"), std::string::npos) << reply;
}

// Clients that connect and never start their TLS handshake: beyond the listener's bound the
// oldest of them are ended, so they hold a bounded number of connections, and a real client
// arriving behind them is served.
TEST_F(ListenerTest, HalfOpenHandshakesAreBoundedAndARealClientIsServed) {
  const auto& pki = brd_test::GetTestPki();
  ASSERT_TRUE(core::WriteFileData(core::GetCertificatesDir(true) / "web.pem",
                                  brd_test::JoinPemFiles(pki.server_cert, pki.server_key),
                                  core::WriteMode::Overwrite));
  ui::TlsConfig tls;
  tls.version = 13;
  tls.certificate = "web";
  tls.timeout = 60'000;  // longer than the test: only the bound ends the idle handshakes
  auto listener = std::make_shared<ui::TlsInterface>(
      ioc_, "127.0.0.1", 0, tls,
      [](std::uint64_t, const asio::ip::address&, const ui::Request& request, ui::Reply reply) {
        reply(Ok(request, "served"));
      });
  listener->StartAccept();
  for (int i = 0; i < 2; ++i) io_threads_.emplace_back([this] { ioc_.run(); });

  const std::size_t idle = ui::StreamInterface::kMaxHandshakes + 50;
  asio::io_context client_ioc;
  std::vector<asio::ip::tcp::socket> clients;
  for (std::size_t i = 0; i < idle; ++i) {
    clients.emplace_back(client_ioc);
    // From five addresses, each within its share of connections: only the handshake bound
    // ends them.
    clients.back().open(asio::ip::tcp::v4());
    clients.back().bind({asio::ip::make_address("127.0.0." + std::to_string(3 + i % 5)), 0});
    clients.back().connect({asio::ip::make_address("127.0.0.1"), listener->LocalPort()});
  }
  // Every accept counted; the oldest ended beyond the bound.
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] { return CountContaining(log_.Lines(), "Creating new connection...") == idle; }, 20s));
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] { return listener->ConnectionCount() <= ui::StreamInterface::kMaxHandshakes + 1; }, 10s))
      << listener->ConnectionCount();
  EXPECT_GE(CountContaining(log_.Lines(), "Maximum number of TLS handshakes under way"), 1u);
  const std::string url = "https://127.0.0.1:" + std::to_string(listener->LocalPort()) + "/x";
  const auto r = brd_test::RunTool({"curl", "-sS", "-k", "--max-time", "10", url}, 20s, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "served");

  ioc_.stop();
  for (std::thread& t : io_threads_) t.join();
  io_threads_.clear();
  listener->Stop();
}

// The web server's web.pem from the test PKI, and TLS 1.3 settings that use it.
ui::TlsConfig TestTlsConfig() {
  const auto& pki = brd_test::GetTestPki();
  EXPECT_TRUE(core::WriteFileData(core::GetCertificatesDir(true) / "web.pem",
                                  brd_test::JoinPemFiles(pki.server_cert, pki.server_key),
                                  core::WriteMode::Overwrite));
  ui::TlsConfig tls;
  tls.version = 13;
  tls.certificate = "web";
  tls.timeout = 60'000;  // longer than the tests: only the listener's bounds end connections
  return tls;
}

// A client that keeps its session and offers it on its next connection gets a full handshake
// and its answer: the listener gives nothing to resume with, on TLS 1.2 and TLS 1.3 alike, and
// a session offered is never taken nor answered with an alert.
TEST_F(ListenerTest, HttpsResumesNoSavedSession) {
  auto served = [](std::uint64_t, const asio::ip::address&, const ui::Request& request,
                   ui::Reply reply) { reply(Ok(request, "served")); };
  std::vector<std::shared_ptr<ui::TlsInterface>> listeners;
  for (const int version : {12, 13}) {
    ui::TlsConfig tls = TestTlsConfig();
    tls.version = version;
    listeners.push_back(std::make_shared<ui::TlsInterface>(ioc_, "127.0.0.1", 0, tls, served));
    listeners.back()->StartAccept();
  }
  for (int i = 0; i < 2; ++i) io_threads_.emplace_back([this] { ioc_.run(); });
  const std::string request = "GET /x HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r";
  const char* protocols[] = {"-tls1_2", "-tls1_3"};
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    SCOPED_TRACE(protocols[i]);
    const brd_test::SavedSessionRuns runs = brd_test::OfferSavedSession(
        listeners[i]->LocalPort(), {protocols[i], "-ign_eof"}, request, request);
    EXPECT_NE(runs.first.out.find("served"), std::string::npos) << runs.first.out;
    EXPECT_EQ(brd_test::ResumptionFaults(runs), "") << runs.first.out << runs.second.out;
    if (runs.saved) {
      EXPECT_NE(runs.second.out.find("served"), std::string::npos) << runs.second.out;
    }
  }
  ioc_.stop();
  for (std::thread& t : io_threads_) t.join();
  io_threads_.clear();
  for (auto& listener : listeners) listener->Stop();
}

// One client address holds as many idle connections as the listener takes in all, and opens a
// new one for each the server closes; a client from another address is answered every time,
// on the plain and the TLS listener alike, whether the holder's TLS connections finished their
// handshakes or never begin them.
enum class Flood { kHttp, kHttps, kHttpsHalfOpen };

class ListenerFloodTest : public ListenerTest, public ::testing::WithParamInterface<Flood> {};

TEST_P(ListenerFloodTest, OneAddressCannotShutOthersOut) {
  const bool https = GetParam() != Flood::kHttp;
  ASSERT_GE(brd_test::RaiseFdLimit(8192), 4096u);
  auto served = [](std::uint64_t, const asio::ip::address&, const ui::Request& request,
                   ui::Reply reply) { reply(Ok(request, "served")); };
  std::shared_ptr<ui::StreamInterface> listener;
  if (https)
    listener = std::make_shared<ui::TlsInterface>(ioc_, "127.0.0.1", 0, TestTlsConfig(), served);
  else
    listener = std::make_shared<ui::TcpInterface>(ioc_, "127.0.0.1", 0, 60'000, served);
  listener->StartAccept();
  for (int i = 0; i < 2; ++i) io_threads_.emplace_back([this] { ioc_.run(); });

  asio::ssl::context client_tls(asio::ssl::context::tls_client);
  std::optional<brd_test::ConnectionFlood> flood;
  flood.emplace(listener->LocalPort(), ui::StreamInterface::kMaxConnections, "127.0.0.1",
                GetParam() == Flood::kHttps ? &client_tls : nullptr);
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] { return flood->Opened() >= ui::StreamInterface::kMaxConnections; }, 60s))
      << flood->Opened();
  // The flooding address keeps its share, never more.
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] { return listener->ConnectionCount() <= ui::StreamInterface::kMaxPerAddress; }, 10s))
      << listener->ConnectionCount();

  const std::string url = std::string(https ? "https" : "http") + "://127.0.0.1:" +
                          std::to_string(listener->LocalPort()) + "/x";
  int answered = 0;
  constexpr int kRequests = 40;
  for (int i = 0; i < kRequests; ++i) {
    const auto r = brd_test::RunTool(
        {"curl", "-sS", "-k", "--interface", "127.0.0.2", "--max-time", "5", url}, 10s, "");
    if (r.exit_code == 0 && r.out == "served") ++answered;
  }
  EXPECT_EQ(answered, kRequests);
  EXPECT_GT(flood->ClosedByServer(), 0u);
  EXPECT_GE(CountContaining(log_.Lines(), "the most one address may hold"), 1u);
  flood.reset();

  ioc_.stop();
  for (std::thread& t : io_threads_) t.join();
  io_threads_.clear();
  listener->Stop();
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ListenerFloodTest,
                         ::testing::Values(Flood::kHttp, Flood::kHttps, Flood::kHttpsHalfOpen),
                         [](const auto& info) {
                           switch (info.param) {
                             case Flood::kHttp: return "Http";
                             case Flood::kHttps: return "Https";
                             default: return "HttpsHalfOpen";
                           }
                         });

// At the total bound a newcomer closes the oldest connection that has no request under way:
// a connection waiting for its reply keeps it, and the newcomer is served.
TEST_F(ListenerTest, AtTheTotalTheOldestIdleConnectionMakesRoom) {
  ASSERT_GE(brd_test::RaiseFdLimit(8192), 4096u);
  std::mutex held_mutex;
  std::vector<ui::Reply> held;  // replies the test gives late
  std::vector<ui::Request> held_requests;
  Listen([&](std::uint64_t, const asio::ip::address&, const ui::Request& request,
             ui::Reply reply) {
    if (request.target() == "/hold") {
      std::lock_guard lock(held_mutex);
      held.push_back(std::move(reply));
      held_requests.push_back(request);
      return;
    }
    reply(Ok(request, "served"));
  }, 60'000);  // idle connections stay until the bound closes them

  asio::io_context client_ioc;
  auto connect_from = [&](const std::string& source) {
    auto socket = std::make_unique<asio::ip::tcp::socket>(client_ioc);
    socket->open(asio::ip::tcp::v4());
    socket->bind({asio::ip::make_address(source), 0});
    socket->connect({asio::ip::make_address("127.0.0.1"), listener_->LocalPort()});
    return socket;
  };
  // The oldest connection has a request under way; the others idle, from ten addresses in
  // turn, each below its share, up to the total.
  auto busy = connect_from("127.0.0.20");
  asio::write(*busy, asio::buffer(std::string("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n")));
  ASSERT_TRUE(brd_test::WaitUntil([&] {
    std::lock_guard lock(held_mutex);
    return held.size() == 1;
  }, 10s));
  constexpr std::size_t kTotal = ui::StreamInterface::kMaxConnections;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> idle;
  for (std::size_t i = 0; i + 1 < kTotal; ++i)
    idle.push_back(connect_from("127.0.0." + std::to_string(3 + i % 10)));
  ASSERT_TRUE(
      brd_test::WaitUntil([&] { return listener_->ConnectionCount() == kTotal; }, 20s))
      << listener_->ConnectionCount();

  const auto r = brd_test::RunTool(
      {"curl", "-sS", "--interface", "127.0.0.2", "--max-time", "5", Url("/x")}, 10s, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "served");

  // Exactly the oldest idle one was closed.
  auto closed = [](asio::ip::tcp::socket& socket) {
    pollfd fd{socket.native_handle(), POLLRDHUP, 0};
    return ::poll(&fd, 1, 0) == 1 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  };
  EXPECT_TRUE(brd_test::WaitUntil([&] { return closed(*idle[0]); }, 5s));
  std::size_t others_closed = 0;
  for (std::size_t i = 1; i < idle.size(); ++i) others_closed += closed(*idle[i]) ? 1 : 0;
  EXPECT_EQ(others_closed, 0u);
  EXPECT_FALSE(closed(*busy));
  // The busy one still gets its reply.
  {
    std::lock_guard lock(held_mutex);
    held[0](Ok(held_requests[0], "late"));
  }
  std::string reply;
  boost::system::error_code ec;
  char buf[512];
  while (reply.find("late") == std::string::npos && !ec) {
    const std::size_t n = busy->read_some(asio::buffer(buf), ec);
    reply.append(buf, n);
  }
  EXPECT_NE(reply.find("late"), std::string::npos) << reply;
  EXPECT_GE(CountContaining(log_.Lines(), "The oldest idle connection"), 1u);
}

}  // namespace
