// The collector's message path under load: a real TCP listener, four client connections sending
// as fast as they can, the buffer, the originator look-up and the hourly file; the sqlite3 shell
// counts what reached the file.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "collector/buffer.h"
#include "collector/collector.h"
#include "storage/index_schema.h"
#include "storage/storage_files.h"
#include "storage/writer.h"
#include "syslog/receiver/tcp_interface.h"
#include "syslog/receiver/udp_interface.h"
#include "tests/support/data_root.h"
#include "tests/support/run_tool.h"
#include "tests/support/udp_peer.h"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr int kConnections = 4;
constexpr int kPerConnection = 50'000;
constexpr std::uint64_t kTotal = std::uint64_t{kConnections} * kPerConnection;

std::uint64_t Stored(strg::Writer& writer) {
  const auto total = writer.GetStatus().total;
  return std::accumulate(total.begin(), total.end(), std::uint64_t{0});
}

class IngestLoadTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    storage_ = brd_test::DataDir() / "storage";
    ASSERT_TRUE(strg::CreateStorage(storage_, "UTC"));
    ASSERT_TRUE(collector_.ApplyCollectorSection(
        boost::json::parse(R"({"collector":{"resolve_ip_addresses":false}})")));
    ASSERT_TRUE(collector_.OpenStorage(storage_));
    ASSERT_FALSE(collector_.MessageBuffer().Start());
  }
  void SetQueueSize(std::size_t max_size) {
    core::BufferConfig queue;
    queue.max_size = max_size;
    collector_.MessageBuffer().Configure(queue);
  }
  void SendBurstAndCount();
  void TearDown() override {
    collector_.MessageBuffer().Stop(5s);
    collector_.CloseStorage();
    DataRootTest::TearDown();
  }

  fs::path storage_;
  core::Collector collector_;
};

// A queue that holds the whole burst: the path itself loses nothing on the way.
TEST_F(IngestLoadTest, FourTcpConnectionsLoseNothing) {
  SetQueueSize(2 * kTotal);
  SendBurstAndCount();
}

// A queue far smaller than the burst: the streams are slowed down while it is nearly full
// instead of the excess being discarded.
TEST_F(IngestLoadTest, FourTcpConnectionsSmallQueueLoseNothing) {
  SetQueueSize(5000);
  SendBurstAndCount();
}

// Hostile texts against a catastrophic filter expression on one listener, good traffic on
// another: the hostile matches end at their budget and run outside the filter's lock, so the
// good listener never waits for them and loses nothing.
TEST_F(IngestLoadTest, HostileFilterTextsCostGoodUdpTrafficNothing) {
  ASSERT_TRUE(collector_.ApplyCollectorSection(boost::json::parse(
      R"({"collector":{"resolve_ip_addresses":false,"regexp_filter":"^(\\w+\\s?)*$"}})")));
  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  std::vector<std::thread> io;
  for (int i = 0; i < 2; ++i) io.emplace_back([&] { ioc.run(); });
  syslog::UdpIntfConfig entry;
  entry.addr = "127.0.0.1";
  entry.port = 0;
  entry.socket_buffer_size = 1 << 20;
  auto good = syslog::UdpInterface::Create(ioc, entry, collector_.MessageHandler());
  auto hostile = syslog::UdpInterface::Create(ioc, entry, collector_.MessageHandler());
  ASSERT_TRUE(good && hostile);

  std::atomic<bool> attacking{true};
  std::thread attacker([&, port = (*hostile)->LocalPort()] {
    const std::string text = std::string(9'999, 'a') + "!";
    while (attacking.load()) {
      brd_test::SendUdp(port, text);
      std::this_thread::sleep_for(250ms);  // four a second
    }
  });
  // 3,000 good messages at about 2,000 a second.
  constexpr std::size_t kGood = 3000;
  const std::uint16_t good_port = (*good)->LocalPort();
  auto next = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kGood; ++i) {
    ASSERT_TRUE(brd_test::SendUdp(good_port, "good message " + std::to_string(i)));
    if (i % 20 == 19) std::this_thread::sleep_until(next += 10ms);
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  strg::Writer& writer = collector_.StorageWriter();
  while (Stored(writer) < kGood && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  attacking = false;
  attacker.join();
  EXPECT_EQ(Stored(writer), kGood);
  EXPECT_GT((*hostile)->GetStatus().messages_received, 0u);

  (*good)->Stop();
  (*hostile)->Stop();
  work.reset();
  for (std::thread& t : io) t.join();
}

void IngestLoadTest::SendBurstAndCount() {
  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  std::vector<std::thread> io;
  for (int i = 0; i < 2; ++i) io.emplace_back([&] { ioc.run(); });
  syslog::TcpIntfConfig entry;
  entry.addr = "127.0.0.1";
  entry.port = 0;
  auto listener = syslog::TcpInterface::Create(ioc, entry, collector_.MessageHandler(),
                                               collector_.FlowGate());
  ASSERT_TRUE(listener) << listener.error().message();
  const std::uint16_t port = (*listener)->LocalPort();

  const auto start = std::chrono::steady_clock::now();
  std::atomic<int> sent_ok{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&, c] {
      try {
        asio::io_context client_ioc;
        asio::ip::tcp::socket socket(client_ioc);
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        std::string chunk;
        for (int i = 0; i < kPerConnection; ++i) {
          // LF framing on two connections, octet counting on the others.
          const std::string text = "<134>1 2026-05-07T08:00:00Z host" + std::to_string(c) +
                                   " app - - - load message " + std::to_string(i) +
                                   " with a payload of a typical length for a syslog line";
          chunk += c % 2 == 0 ? text + "\n" : std::to_string(text.size()) + " " + text;
          if (chunk.size() > 60'000 || i + 1 == kPerConnection) {
            asio::write(socket, asio::buffer(chunk));
            chunk.clear();
          }
        }
        socket.shutdown(asio::ip::tcp::socket::shutdown_send);
        ++sent_ok;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "client " << c << ": " << e.what();
      }
    });
  }
  for (std::thread& t : clients) t.join();
  ASSERT_EQ(sent_ok.load(), kConnections);

  strg::Writer& writer = collector_.StorageWriter();
  const auto deadline = start + 60s;
  while (Stored(writer) < kTotal && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(Stored(writer), kTotal) << "after " << seconds << " s";
  EXPECT_EQ(collector_.MessageBuffer().Status().discarded, 0u);
  RecordProperty("messages_per_second", std::to_string(static_cast<long>(kTotal / seconds)));

  (*listener)->Stop();
  work.reset();
  for (std::thread& t : io) t.join();
  collector_.MessageBuffer().Stop(5s);
  collector_.CloseStorage();

  // What the file holds, counted by another process.
  std::uint64_t rows = 0;
  for (const auto& e : fs::recursive_directory_iterator(storage_)) {
    if (e.path().extension() != ".swd") continue;
    const brd_test::ToolResult r =
        brd_test::RunTool({"sqlite3", "-batch", e.path().string(),
                           "SELECT count(*) FROM Syslogs WHERE Msg LIKE '% load message %';"},
                          20s);
    ASSERT_EQ(r.exit_code, 0);
    rows += std::stoull(r.out);
  }
  EXPECT_EQ(rows, kTotal);
}

}  // namespace
