// A message longer than max_msg_len, sent by a real client to a real TCP or TLS listener in the
// middle of a stream: it is delivered cut, the rest of it is dropped, and the messages behind it
// arrive on the same connection.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "core/core_common.h"
#include "syslog/receiver/tcp_interface.h"
#include "syslog/receiver/tls_interface.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_clients.h"

namespace {
namespace long_message {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brd_test::StreamWriter;

constexpr std::uint32_t kMaxMsgLen = 10000;  // the default
constexpr int kAround = 1000;                // messages before and after the long one

// Where the long message lies in the stream, and so where the listener's reads end.
enum class Where {
  Middle,      // everything in one write
  EdgeInKept,  // a write ends inside the part that is kept
  EdgeInRest,  // a write ends inside the part that is dropped, after the cut one arrived
  EdgeAtEnd,   // a write ends right at the long message's last byte, before its delimiter
  Huge,        // one write; the message spans many reads (99,999 counted bytes, a 50 MiB line)
};

struct Case {
  const char* name;
  bool octet;  // octet counting, else LF framing
  Where where;
};

std::string Frame(const std::string& message, bool octet) {
  return octet ? std::to_string(message.size()) + ' ' + message : message + '\n';
}

// A message of `size` bytes whose every position can be told apart from its neighbours'.
std::string LongMessage(std::size_t size) {
  std::string text = "<13>long message ";
  text.reserve(size);
  for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i % 1000) + ' ';
  text.resize(size);
  return text;
}

class LongMessageTest : public brd_test::DataRootTest,
                        public ::testing::WithParamInterface<StreamWriter::Kind> {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    if (GetParam() == StreamWriter::Kind::Tls) {
      const brd_test::TestPki& pki = brd_test::GetTestPki();
      if (!pki.Ok()) GTEST_SKIP() << "the openssl tool could not make certificates";
      const fs::path store = core::GetCertificatesDir(true);
      fs::create_directories(store);
      brd_test::WriteText(store / "server.pem",
                          brd_test::JoinPemFiles(pki.server_cert, pki.server_key));
    }
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  void TearDown() override {
    if (listener_) listener_->Stop();
    listener_.reset();
    work_.reset();
    for (auto& t : threads_) t.join();
    DataRootTest::TearDown();
  }

  // A new listener on a free port of 127.0.0.1, with the default framing options.
  std::uint16_t Open() {
    if (listener_) listener_->Stop();
    {
      std::lock_guard lock(mutex_);
      received_.clear();
    }
    const auto deliver = [this](syslog::ReceiveTime, std::string_view, const asio::ip::address&,
                                std::string_view text) {
      std::lock_guard lock(mutex_);
      received_.emplace_back(text);
      cv_.notify_all();
    };
    if (GetParam() == StreamWriter::Kind::Tls) {
      syslog::TlsIntfConfig entry;
      entry.addr = "127.0.0.1";
      entry.port = 0;
      entry.max_msg_len = kMaxMsgLen;
      entry.tls.certificate = "server";
      auto opened = syslog::TlsInterface::Create(ioc_, entry, deliver, {});
      EXPECT_TRUE(opened) << opened.error().message();
      if (opened) listener_ = *opened;
    } else {
      syslog::TcpIntfConfig entry;
      entry.addr = "127.0.0.1";
      entry.port = 0;
      entry.max_msg_len = kMaxMsgLen;
      auto opened = syslog::TcpInterface::Create(ioc_, entry, deliver, {});
      EXPECT_TRUE(opened) << opened.error().message();
      if (opened) listener_ = *opened;
    }
    return listener_ ? listener_->LocalPort() : 0;
  }

  bool WaitReceived(std::size_t count, std::chrono::milliseconds limit = 60s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return received_.size() >= count; });
  }
  std::vector<std::string> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ioc_);
  std::vector<std::thread> threads_;
  std::shared_ptr<syslog::StreamInterface> listener_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> received_;
};

TEST_P(LongMessageTest, MessagesBehindAnOverLongOneArriveOnTheSameConnection) {
  const Case cases[] = {
      {"counted, in the middle", true, Where::Middle},
      {"counted, a read ends in the kept part", true, Where::EdgeInKept},
      {"counted, a read ends in the dropped part", true, Where::EdgeInRest},
      {"counted, a read ends at the frame's end", true, Where::EdgeAtEnd},
      {"counted, 99,999 bytes", true, Where::Huge},
      {"line, in the middle", false, Where::Middle},
      {"line, a read ends in the kept part", false, Where::EdgeInKept},
      {"line, a read ends in the dropped part", false, Where::EdgeInRest},
      {"line, a read ends before its line feed", false, Where::EdgeAtEnd},
      {"line, 50 MiB", false, Where::Huge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::LogCapture log;
    spdlog::set_level(spdlog::level::info);  // the warnings, not a trace line per message
    const std::uint16_t port = Open();
    ASSERT_NE(port, 0);

    const std::size_t long_size =
        c.where != Where::Huge ? 20000 : (c.octet ? 99999 : std::size_t{50} << 20);
    const std::string long_message = LongMessage(long_size);
    std::vector<std::string> expected;
    std::string before, after;
    for (int i = 0; i < kAround; ++i) {
      expected.push_back("<13>before " + std::to_string(i));
      before += Frame(expected.back(), c.octet);
    }
    expected.push_back(long_message.substr(0, kMaxMsgLen));
    for (int i = 0; i < kAround; ++i) {
      expected.push_back("<13>after " + std::to_string(i));
      after += Frame(expected.back(), c.octet);
    }
    const std::string long_frame = Frame(long_message, c.octet);
    const std::size_t header = long_frame.size() - long_message.size() - (c.octet ? 0 : 1);

    // The first write, then what must have arrived before the second write goes.
    std::size_t split = 0;
    std::size_t arrived_first = 0;
    switch (c.where) {
      case Where::Middle:
      case Where::Huge:
        split = long_frame.size();
        break;
      case Where::EdgeInKept:
        split = header + kMaxMsgLen / 2;
        arrived_first = kAround;
        break;
      case Where::EdgeInRest:
        split = header + kMaxMsgLen + 5000;
        arrived_first = kAround + 1;
        break;
      case Where::EdgeAtEnd:
        split = header + long_message.size();
        arrived_first = kAround + 1;
        break;
    }
    StreamWriter client(port, GetParam());
    ASSERT_TRUE(client.Connected());
    if (arrived_first == 0) {
      ASSERT_TRUE(client.Write(before + long_frame + after));
    } else {
      ASSERT_TRUE(client.Write(before + long_frame.substr(0, split)));
      ASSERT_TRUE(WaitReceived(arrived_first)) << Received().size();
      ASSERT_TRUE(client.Write(long_frame.substr(split) + after));
    }
    WaitReceived(expected.size());
    const std::vector<std::string> got = Received();
    EXPECT_EQ(got.size(), expected.size());
    if (got != expected) {
      const auto differ = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
      ADD_FAILURE() << "first difference at message " << (differ.first - got.begin()) << ": "
                    << (differ.first != got.end() ? differ.first->substr(0, 80) : "(none)");
    }
    // One cut, said once, and the connection is still there.
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                              return l.find("The message was truncated because it exceeded") !=
                                         std::string::npos &&
                                     l.find("the session goes on") != std::string::npos;
                            }),
              1);
    EXPECT_EQ(listener_->SessionCount(), 1u);
    EXPECT_FALSE(client.WaitClosed(200ms));
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, LongMessageTest,
                         ::testing::Values(StreamWriter::Kind::Tcp, StreamWriter::Kind::Tls),
                         [](const auto& info) {
                           return info.param == StreamWriter::Kind::Tls ? std::string("Tls")
                                                                        : std::string("Tcp");
                         });

}  // namespace long_message
}  // namespace
