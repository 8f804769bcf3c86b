#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/beast/http/string_body.hpp>
#include <gtest/gtest.h>

#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "web_ui/listener.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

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

  void Listen(ui::RequestCallback callback) {
    listener_ = std::make_shared<ui::TcpInterface>(ioc_, "127.0.0.1", 0, 5000, std::move(callback));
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
    workers_.emplace_back([reply = std::move(reply), message = Ok(request, std::move(body))]() mutable {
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
      {"curl", "-sS", "--max-time", "20", "-o", "/dev/null", "-w", "%{http_code}", Url("/x")},
      30s, "");
  EXPECT_EQ(r.out, "000");
  EXPECT_EQ(r.exit_code, 52);  // empty reply from server
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
