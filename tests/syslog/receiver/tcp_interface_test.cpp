#include "syslog/receiver/tcp_interface.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "syslog/receiver/detail_stream.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_tool.h"
#include "tests/support/short_wait.h"
#include "tests/support/time_bounds.h"
#include "tests/syslog/receiver/received.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace std::string_literals;
using syslog::TcpIntfConfig;
using syslog::TcpInterface;

// Polls `done` until it holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A plain blocking client on the loopback address, standing for any syslog sender.
class Client {
 public:
  explicit Client(bool v6 = false) : v6_(v6) {
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd_, 0);
  }
  explicit Client(std::uint16_t port, bool v6 = false) : Client(v6) { Connect(port); }
  void Connect(std::uint16_t port) {
    const bool v6 = v6_;
    int rc = -1;
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_addr = in6addr_loopback;
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    EXPECT_EQ(rc, 0) << "connect: " << std::strerror(errno);
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      ASSERT_GT(n, 0) << std::strerror(errno);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  int Fd() const { return fd_; }
  // Closes the socket without a FIN or a reset reaching the server, as a peer that lost power
  // or its route would: a socket in repair mode closes silently. Needs CAP_NET_ADMIN; returns
  // the error of the repair switch (0 on success).
  int Vanish() {
    int on = 1;
    if (::setsockopt(fd_, SOL_TCP, TCP_REPAIR, &on, sizeof on) != 0) return errno;
    ::close(std::exchange(fd_, -1));
    return 0;
  }
  // Whether the server closed the connection within `limit` (end of stream or reset).
  bool WaitClosed(std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0)
        return false;
      char buf[256];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
  }

 private:
  int fd_ = -1;
  bool v6_ = false;
};

using brd_test::Received;

// A listener test with a real I/O context; the parameter is the number of I/O threads.
class TcpListenerTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    for (int i = 0; i < GetParam(); ++i) {
      threads_.emplace_back([this] {
        {
          std::lock_guard lock(mutex_);
          tids_.push_back(::gettid());
        }
        cv_.notify_all();
        ioc_.run();
      });
    }
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return tids_.size() == threads_.size(); });
  }
  void TearDown() override {
    for (auto& listener : listeners_) listener->Stop();
    listeners_.clear();
    work_.reset();  // run() returns once every session and listener handler is done
    for (auto& t : threads_) t.join();
  }

  static TcpIntfConfig Entry(std::string addr = "127.0.0.1", std::uint16_t port = 0) {
    TcpIntfConfig entry;
    entry.addr = std::move(addr);
    entry.port = port;
    return entry;
  }

  boost::system::result<std::shared_ptr<TcpInterface>> TryOpen(const TcpIntfConfig& entry) {
    auto listener = TcpInterface::Create(
        ioc_, entry,
        [this](syslog::ReceiveTime, std::string_view name, const asio::ip::address& sender,
               std::string_view text) {
          std::lock_guard lock(mutex_);
          received_.push_back({std::string(name), sender.to_string(), std::string(text)});
          ++delivered_;
          cv_.notify_all();
        },
        gate_, [this](std::uint64_t messages) { dropped_ += messages; });
    if (listener) listeners_.push_back(*listener);
    return listener;
  }
  std::shared_ptr<TcpInterface> Open(const TcpIntfConfig& entry) {
    auto listener = TryOpen(entry);
    EXPECT_TRUE(listener) << listener.error().message();
    return listener ? *listener : nullptr;
  }

  // A listener of one place that asks the oldest session to leave for a new client.
  std::shared_ptr<TcpInterface> OpenOnePlaceEvicting() {
    TcpIntfConfig entry = Entry();
    entry.max_concurrent_sessions = 1;
    entry.disconnect_oldest = true;
    return Open(entry);
  }

  bool WaitMessages(std::size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return received_.size() >= count; });
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const Received& r : received_) texts.push_back(r.text);
    return texts;
  }
  std::vector<Received> Messages() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  void ClearMessages() {
    std::lock_guard lock(mutex_);
    received_.clear();
  }

  // Lines holding `part`, among those logged after the first `from` lines.
  std::size_t CountLines(std::string_view part, std::size_t from = 0) const {
    const auto lines = log_.Lines();
    std::size_t n = 0;
    for (std::size_t i = from; i < lines.size(); ++i) n += lines[i].find(part) != std::string::npos;
    return n;
  }
  std::size_t LineCount() const { return log_.Lines().size(); }
  // The I/O threads' ids, for their processor times.
  std::vector<pid_t> Tids() {
    std::lock_guard lock(mutex_);
    return tids_;
  }

  // Declared first: I/O threads log until TearDown joins them, so the capture outlives them.
  brd_test::LogCapture log_;
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ioc_);
  std::vector<std::thread> threads_;
  std::vector<std::shared_ptr<TcpInterface>> listeners_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Received> received_;
  std::vector<pid_t> tids_;
  // Flow control: the gate reports congestion once `hold_at_` messages have been delivered.
  std::atomic<std::size_t> delivered_{0};
  std::atomic<std::uint64_t> dropped_{0};  // counted by the listener as discarded
  std::atomic<std::size_t> hold_at_{SIZE_MAX};
  // The gate opens for good when the session asks it at or after this time.
  std::atomic<std::chrono::steady_clock::time_point> opens_at_{
      std::chrono::steady_clock::time_point::max()};
  syslog::FlowGate gate_;  // empty unless a test sets it before opening
  void UseGate() {
    gate_ = [this] {
      if (std::chrono::steady_clock::now() >= opens_at_.load()) hold_at_ = SIZE_MAX;
      return delivered_.load() >= hold_at_.load();
    };
  }
};

TEST_P(TcpListenerTest, LoggerWithOctetCounting) {
  const auto listener = Open(Entry());
  ASSERT_TRUE(listener);
  const auto run = brd_test::RunTool({"logger", "-n", "127.0.0.1", "-P",
                                      std::to_string(listener->LocalPort()), "-T",
                                      "--octet-count", "-t", "brdtest", "hello octet counting"},
                                     20s);
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_TRUE(WaitMessages(1));
  const Received got = Messages().at(0);
  EXPECT_TRUE(got.text.starts_with("<")) << got.text;
  EXPECT_TRUE(got.text.ends_with("hello octet counting")) << got.text;
  EXPECT_EQ(got.listener, "TCP/127.0.0.1/0");
  EXPECT_EQ(got.sender, "127.0.0.1");
}

// A sender set up for large messages counts a frame of 100,000 bytes or more with six digits:
// the frame is stored cut and the message behind it arrives on the same connection.
TEST_P(TcpListenerTest, LoggerWithAFrameOfSixDigits) {
  const auto listener = Open(Entry());
  ASSERT_TRUE(listener);
  const std::string long_line(150000, 'x');
  const auto run = brd_test::RunTool({"logger", "-n", "127.0.0.1", "-P",
                                      std::to_string(listener->LocalPort()), "-T",
                                      "--octet-count", "--size", "200000", "-t", "brdtest"},
                                     20s, "before\n" + long_line + "\nafter\n");
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_TRUE(WaitMessages(3));
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_TRUE(texts[0].ends_with("before")) << texts[0];
  EXPECT_TRUE(texts[1].starts_with("<")) << texts[1].substr(0, 40);
  EXPECT_EQ(texts[1].size(), Entry().max_msg_len);
  EXPECT_TRUE(texts[1].ends_with("xxxx"));
  EXPECT_TRUE(texts[2].starts_with("<")) << texts[2];
  EXPECT_TRUE(texts[2].ends_with("after")) << texts[2];
  EXPECT_EQ(CountLines("The message was truncated because it exceeded"), 1u);
}

TEST_P(TcpListenerTest, LoggerWithLineFraming) {
  const auto listener = Open(Entry());
  ASSERT_TRUE(listener);
  // Without a message argument logger sends each line of its input as one message.
  const auto run = brd_test::RunTool({"logger", "-n", "127.0.0.1", "-P",
                                      std::to_string(listener->LocalPort()), "-T", "-t",
                                      "brdtest"},
                                     20s, "first line\nsecond line\n");
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_TRUE(WaitMessages(2));
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[0].starts_with("<")) << texts[0];
  EXPECT_TRUE(texts[0].ends_with("first line")) << texts[0];
  EXPECT_TRUE(texts[1].ends_with("second line")) << texts[1];
}

TEST_P(TcpListenerTest, CraftedStreams) {
  struct Case {
    const char* name;
    std::uint16_t max_msg_len;
    bool octet;
    bool crlf;
    std::string bytes;
    std::vector<std::string> messages;
    bool cut;  // one message is cut to the limit; the rest of it is dropped
  };
  const Case cases[] = {
      {"LF and NUL inside counted frames", 100, true, true,
       "11 <1>ab\ncd\0ef12 <2>\r\n\0\0\0\0\0\0\0"s, {"<1>ab\ncd\0ef"s, "<2>\r\n\0\0\0\0\0\0\0"s},
       false},
      {"lines with empty lines between", 100, true, true, "<1>a\r\n\r\n<2>b\n\n<3>c\r\n",
       {"<1>a", "<2>b", "<3>c"}, false},
      {"NUL framing keeps line breaks", 100, false, false, "<1>a\nb\0<2>c\r\n\0"s,
       {"<1>a\nb", "<2>c\r\n"}, false},
      {"no final delimiter", 100, true, true, "<1>a\n<2>last words", {"<1>a", "<2>last words"},
       false},
      {"frame larger than the limit", 16, true, true, "20 <1>abcdefghijklmnopq\n<2>b\n",
       {"<1>abcdefghijklm", "<2>b"}, true},
      {"line longer than the limit", 16, false, true, "<1>abcdefghijklmnopqrstuvwxyz\n<2>b",
       {"<1>abcdefghijklm", "<2>b"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t from = LineCount();
    ClearMessages();
    TcpIntfConfig entry = Entry();
    entry.max_msg_len = c.max_msg_len;
    entry.detect_octet_count = c.octet;
    entry.separate_by_cr_lf = c.crlf;
    const auto listener = Open(entry);
    ASSERT_TRUE(listener);
    Client client(listener->LocalPort());
    client.Send(c.bytes);
    client.ShutdownWrite();
    // The session closes after its final pass, so every message is in by then.
    ASSERT_TRUE(client.WaitClosed());
    const auto texts = Texts();
    EXPECT_EQ(texts, c.messages);
    if (c.cut) {
      EXPECT_TRUE(WaitUntil([&] {
        return CountLines("The message was truncated because it exceeded", from) == 1 &&
               CountLines("Recommendation: Check the stream splitter options", from) == 1;
      }));
    } else {
      EXPECT_EQ(CountLines("The message was truncated", from), 0u);
    }
    EXPECT_EQ(CountLines("E [Receiver]", from), 0u);
  }
}

TEST_P(TcpListenerTest, SessionLimitRejectsNewClients) {
  TcpIntfConfig entry = Entry();
  entry.max_concurrent_sessions = 1;
  entry.disconnect_oldest = false;
  const auto listener = Open(entry);
  ASSERT_TRUE(listener);
  auto first = std::make_unique<Client>(listener->LocalPort());
  first->Send("<1>one\n");
  ASSERT_TRUE(WaitMessages(1));

  Client second(listener->LocalPort());
  EXPECT_TRUE(second.WaitClosed());
  EXPECT_EQ(CountLines("W [Receiver] (Interface TCP/127.0.0.1/0) A client request from "
                            "127.0.0.1:"),
            1u);
  first->Send("<1>two\n");
  ASSERT_TRUE(WaitMessages(2));

  first.reset();  // the finished session makes room for the next client
  // A disconnecting session still holds its place: wait until it is fully disconnected (the
  // refused client's short session has ended already).
  ASSERT_TRUE(WaitUntil([&] { return listener->SessionCount() == 0; }));
  Client third(listener->LocalPort());
  third.Send("<1>three\n");
  ASSERT_TRUE(WaitMessages(3));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"<1>one", "<1>two", "<1>three"}));
  const auto history = listener->GetHistory();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].messages_received, 2u);
  EXPECT_EQ(history[0].octets_received, 12u);
  EXPECT_NE(history[0].disconnected_time, 0);
  EXPECT_EQ(listener->GetStatus().history_entries, 1);
}

TEST_P(TcpListenerTest, SessionLimitDisconnectsOldest) {
  const auto listener = OpenOnePlaceEvicting();
  ASSERT_TRUE(listener);
  Client first(listener->LocalPort());
  first.Send("<1>one\n");
  ASSERT_TRUE(WaitMessages(1));

  Client second(listener->LocalPort());
  EXPECT_TRUE(first.WaitClosed());
  second.Send("<1>two\n");
  ASSERT_TRUE(WaitMessages(2));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"<1>one", "<1>two"}));
  EXPECT_EQ(CountLines("I [Receiver] (Interface TCP/127.0.0.1/0) Maximum number of "
                            "concurrent clients has been reached. The oldest client will be "
                            "disconnected."),
            1u);
  // The oldest leaves once its drain is over (its client is quiet).
  EXPECT_TRUE(WaitUntil([&] { return listener->GetStatus().current_sessions == 1; }));
}

// A client evicted at the limit that finds our end of stream in a pause, writes what it had
// ready a while later (longer than a stop's quiet time) and only then ends its side: the session
// reads on until that end, and the client loses nothing.
TEST_P(TcpListenerTest, AnEvictedClientThatWritesAfterAPauseLosesNothing) {
  brd_test::ShortWait quiet(core::WaitId::StreamStopQuiet, 100ms);
  const auto listener = OpenOnePlaceEvicting();
  ASSERT_TRUE(listener);
  Client first(listener->LocalPort());
  first.Send("<1>one\n");
  ASSERT_TRUE(WaitMessages(1));
  Client second(listener->LocalPort());
  pollfd p{first.Fd(), POLLRDHUP, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1) << "our end of stream did not reach the evicted client";
  std::this_thread::sleep_for(300ms);  // the client's pause: three times the quiet time
  first.Send("<1>two\n");
  first.ShutdownWrite();
  EXPECT_TRUE(first.WaitClosed());
  ASSERT_TRUE(WaitMessages(2, 2s));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"<1>one", "<1>two"}));
}

// Clients whose connection the listener refuses write 1,000 frames each at once after their
// connect, and their systems see them all acknowledged before the listener gets to the
// connections (the I/O threads are held meanwhile): one refused at the limit, three refused
// together (more than the listener reads at once for refused clients), one waiting to be
// accepted when the listener stops. Each client's messages are delivered, or counted and named
// in the warning about its session; nothing it saw acknowledged is lost unseen.
TEST_P(TcpListenerTest, RefusedClientsAcknowledgedMessagesAreDeliveredOrCounted) {
  struct Case {
    const char* name;
    int clients;
    bool stop;  // the listener stops while they wait; else they are refused at the limit
  };
  const Case cases[] = {
      {"one refused at the limit", 1, false},
      {"three refused at once", 3, false},
      {"one waiting at the stop", 1, true},
  };
  constexpr int kFrames = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t from = LineCount();
    ClearMessages();
    dropped_ = 0;
    TcpIntfConfig entry = Entry();
    entry.max_concurrent_sessions = 1;
    entry.disconnect_oldest = false;
    const auto listener = Open(entry);
    ASSERT_TRUE(listener);
    std::unique_ptr<Client> holder;
    if (!c.stop) {
      holder = std::make_unique<Client>(listener->LocalPort());
      ASSERT_TRUE(WaitUntil([&] { return listener->GetStatus().current_sessions == 1; }));
    }
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> held{0};
    for (int i = 0; i < GetParam(); ++i) {
      asio::post(ioc_, [&held, released] {
        ++held;
        released.wait();
      });
    }
    ASSERT_TRUE(WaitUntil([&] { return held.load() == GetParam(); }));
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::uint16_t> ports;
    for (int k = 0; k < c.clients; ++k) {
      clients.push_back(std::make_unique<Client>(listener->LocalPort()));
      sockaddr_in a{};
      socklen_t size = sizeof a;
      ::getsockname(clients.back()->Fd(), reinterpret_cast<sockaddr*>(&a), &size);
      ports.push_back(ntohs(a.sin_port));
      std::string frames;
      for (int i = 0; i < kFrames; ++i) {
        const std::string text = "<1>refused-" + std::to_string(k) + " " + std::to_string(i);
        frames += std::to_string(text.size()) + " " + text;
      }
      clients.back()->Send(frames);
    }
    const bool acknowledged = WaitUntil([&] {
      for (const auto& client : clients) {
        int queued = -1;
        if (::ioctl(client->Fd(), SIOCOUTQ, &queued) != 0 || queued != 0) return false;
      }
      return true;
    });
    if (c.stop) listener->Stop();  // from this thread, while the I/O threads are held
    release.set_value();
    ASSERT_TRUE(acknowledged);
    for (const auto& client : clients) EXPECT_TRUE(client->WaitClosed());
    // Delivered in order, or counted in the warning that names the client's port.
    const auto counted = [&](int k) {
      const std::string part =
          "(Client TCP/127.0.0.1:" + std::to_string(ports[k]) + ") The session ended with ";
      std::uint64_t n = 0;
      const auto lines = log_.Lines();
      for (std::size_t i = from; i < lines.size(); ++i) {
        const std::size_t at = lines[i].find(part);
        if (at != std::string::npos) n += std::strtoull(lines[i].c_str() + at + part.size(), nullptr, 10);
      }
      return n;
    };
    const auto delivered = [&](int k) {
      const std::string prefix = "<1>refused-" + std::to_string(k) + " ";
      std::size_t n = 0;
      for (const std::string& text : Texts()) {
        if (!text.starts_with(prefix)) continue;
        EXPECT_EQ(text, prefix + std::to_string(n));
        ++n;
      }
      return n;
    };
    const auto settled = [&] {
      std::uint64_t all = 0;
      for (int k = 0; k < c.clients; ++k) all += delivered(k) + counted(k);
      return all >= static_cast<std::uint64_t>(c.clients) * kFrames;
    };
    WaitUntil(settled);
    std::uint64_t counted_all = 0;
    for (int k = 0; k < c.clients; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(delivered(k) + counted(k), static_cast<std::uint64_t>(kFrames))
          << delivered(k) << " delivered, " << counted(k) << " counted";
      counted_all += counted(k);
    }
    EXPECT_EQ(dropped_.load(), counted_all);
    const std::size_t rejected = CountLines("has been rejected. Maximum", from);
    if (c.stop) {
      EXPECT_EQ(rejected, 0u);
    } else {
      EXPECT_GE(rejected, 1u);  // the lines of one address are limited
    }
    if (!c.stop) {
      // They held no place: the holder is still the one session.
      EXPECT_EQ(listener->GetStatus().current_sessions, 1);
      EXPECT_TRUE(listener->GetHistory().empty());
    }
    listener->Stop();
  }
}

TEST_P(TcpListenerTest, KeepaliveReapsAPeerThatVanished) {
  const syslog::TcpKeepAlive old = syslog::GetTcpKeepAlive();
  syslog::SetTcpKeepAlive({.idle = 1s, .interval = 1s, .probes = 2});
  struct Restore {
    syslog::TcpKeepAlive old;
    ~Restore() { syslog::SetTcpKeepAlive(old); }
  } restore{old};
  TcpIntfConfig entry = Entry();
  entry.max_concurrent_sessions = 1;
  entry.disconnect_oldest = false;
  const auto listener = Open(entry);
  ASSERT_TRUE(listener);
  Client gone(listener->LocalPort());
  gone.Send("<1>before vanishing\n");
  ASSERT_TRUE(WaitMessages(1));
  if (const int err = gone.Vanish(); err != 0)
    GTEST_SKIP() << "TCP_REPAIR is not permitted here: " << std::strerror(err);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(listener->SessionCount(), 1u);
  // Idle 1 s, then probes 1 s apart: the first probe meets no socket and is answered with a
  // reset; at the latest the probes run out after 3 s.
  ASSERT_TRUE(WaitUntil([&] { return listener->SessionCount() == 0; }, 20s));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 800ms);
  EXPECT_LT(took, 10s);
  EXPECT_EQ(listener->GetStatus().current_sessions, 0);
  // The place is free again: with a limit of one and no eviction, a new client is served.
  Client next(listener->LocalPort());
  next.Send("<1>after\n");
  ASSERT_TRUE(WaitMessages(2));
  EXPECT_EQ(Texts().back(), "<1>after");
}

TEST_P(TcpListenerTest, IdleClientsAreClosed) {
  TcpIntfConfig entry = Entry();
  entry.disconnect_inactive_sec = 1;
  const auto listener = Open(entry);
  ASSERT_TRUE(listener);
  Client idle(listener->LocalPort());
  Client busy(listener->LocalPort());
  idle.Send("<1>unfinished");
  const auto start = std::chrono::steady_clock::now();
  // The busy client sends a few bytes more often than the limit, without ending a message:
  // any received byte counts as activity.
  for (int i = 0; i < 6; ++i) {
    busy.Send("x");
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_TRUE(idle.WaitClosed(4s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_FALSE(busy.WaitClosed(0ms));
  // The idle client's pending bytes were delivered when the time-out ended its session.
  ASSERT_TRUE(WaitMessages(1));
  EXPECT_EQ(Texts().at(0), "<1>unfinished");
}

TEST_P(TcpListenerTest, StatusAndStop) {
  TcpIntfConfig entry = Entry();
  entry.max_concurrent_sessions = 7;
  entry.max_msg_len = 2048;
  const auto listener = Open(entry);
  ASSERT_TRUE(listener);
  Client client(listener->LocalPort());
  client.Send("<1>abc\n<2>de\n");
  ASSERT_TRUE(WaitMessages(2));
  syslog::InterfaceInfo info = listener->GetStatus();
  EXPECT_EQ(info.name, "TCP/127.0.0.1/0");
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.current_sessions, 1);
  EXPECT_EQ(info.max_sessions, 7);
  EXPECT_EQ(info.current_max_msg_len, 2048);
  EXPECT_EQ(info.messages_received, 2u);
  EXPECT_EQ(info.octets_received, 11u);
  EXPECT_NE(info.last_message_time, 0);
  EXPECT_EQ(info.mi + info.oi, 0u);

  listener->Stop();
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_TRUE(WaitUntil([&] { return listener->GetStatus().status == 2; }));
  // The port is free as soon as Stop returns.
  const auto again = Open(Entry("127.0.0.1", listener->LocalPort()));
  ASSERT_TRUE(again);
  Client next(again->LocalPort());
  next.Send("<1>after\n");
  ASSERT_TRUE(WaitMessages(3));
  EXPECT_EQ(Messages().back().listener, "TCP/127.0.0.1/" + std::to_string(again->LocalPort()));
}

TEST_P(TcpListenerTest, OptionsChangeInPlace) {
  TcpIntfConfig entry = Entry();
  entry.max_concurrent_sessions = 1;
  entry.disconnect_oldest = false;
  const auto listener = Open(entry);
  ASSERT_TRUE(listener);
  EXPECT_TRUE(listener->IsSameEndpoint(entry));
  Client first(listener->LocalPort());
  first.Send("<1>one\n");
  ASSERT_TRUE(WaitMessages(1));
  entry.max_concurrent_sessions = 2;
  entry.port = 1;  // not part of an in-place change; only for the endpoint test below
  EXPECT_FALSE(listener->IsSameEndpoint(entry));
  entry.port = 0;
  listener->UpdateEntry(entry);
  Client second(listener->LocalPort());
  second.Send("<1>two\n");
  first.Send("<1>three\n");
  ASSERT_TRUE(WaitMessages(3));
  EXPECT_EQ(listener->GetStatus().current_sessions, 2);
  EXPECT_EQ(listener->GetStatus().max_sessions, 2);
}

TEST_P(TcpListenerTest, OpenErrors) {
  const auto first = Open(Entry());
  ASSERT_TRUE(first);
  struct Case {
    const char* name;
    TcpIntfConfig entry;
    boost::system::error_code expected;
  };
  const Case cases[] = {
      {"address that does not parse", Entry("1.2.3", 0),
       make_error_code(boost::system::errc::invalid_argument)},
      {"empty address", Entry("", 0), make_error_code(boost::system::errc::invalid_argument)},
      {"port in use", Entry("127.0.0.1", first->LocalPort()),
       make_error_code(boost::system::errc::address_in_use)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto listener = TryOpen(c.entry);
    ASSERT_FALSE(listener);
    EXPECT_TRUE(listener.error() == c.expected.default_error_condition())
        << listener.error().message();
  }
}

TEST_P(TcpListenerTest, Ipv6AndIpv4ShareAPort) {
  // IPV6_V6ONLY leaves the IPv4 side of the port to its own listener. The port the kernel
  // gives the IPv6 listener may be the local end of some other process's IPv4 connection at
  // that moment: then another one is tried.
  std::shared_ptr<TcpInterface> v6;
  std::shared_ptr<TcpInterface> v4;
  for (int attempt = 0; attempt < 10 && !v4; ++attempt) {
    v6 = Open(Entry("::", 0));
    ASSERT_TRUE(v6);
    if (auto opened = TryOpen(Entry("0.0.0.0", v6->LocalPort()))) v4 = *opened;
  }
  ASSERT_TRUE(v4);
  EXPECT_EQ(v6->Name(), "TCP/::/0");
  Client c6(v6->LocalPort(), true);
  c6.Send("<1>six\n");
  ASSERT_TRUE(WaitMessages(1));
  Client c4(v4->LocalPort());
  c4.Send("<1>four\n");
  ASSERT_TRUE(WaitMessages(2));
  const auto got = Messages();
  EXPECT_EQ(got[0].sender, "::1");
  EXPECT_EQ(got[0].listener, "TCP/::/0");
  EXPECT_EQ(got[1].sender, "127.0.0.1");
  EXPECT_EQ(got[1].listener, "TCP/0.0.0.0/" + std::to_string(v4->LocalPort()));
}

TEST_P(TcpListenerTest, AcceptRecoversWhenDescriptorsRunOut) {
  const auto listener = Open(Entry());
  ASSERT_TRUE(listener);
  // The client's socket exists before the table is full; the kernel completes its handshake
  // and the accept then fails for want of a descriptor.
  Client client;
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
  client.Connect(listener->LocalPort());
  client.Send("<1>waited\n");
  const bool failed = WaitUntil([&] { return !listener->GetStatus().error.empty(); });
  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_TRUE(failed);
  EXPECT_EQ(listener->GetStatus().status, 0);  // still listening
  ASSERT_TRUE(WaitMessages(1));
  EXPECT_EQ(Texts().at(0), "<1>waited");
  // One line for the whole run of failures, however many retries it took.
  EXPECT_EQ(CountLines("E [Receiver] (Interface TCP/127.0.0.1/0) Error (24) has occured"),
            1u);
}

// Lines "<14>cN mI" for I in [0, count), each connection's in order.
std::string Burst(int connection, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i)
    bytes += "<14>c" + std::to_string(connection) + " m" + std::to_string(i) + "\n";
  return bytes;
}

TEST_P(TcpListenerTest, CongestionHoldsStreamsBackAndLosesNothing) {
  UseGate();
  hold_at_ = 10;
  const auto listener = Open(Entry());
  ASSERT_TRUE(listener);
  constexpr int kEach = 3000;
  Client a(listener->LocalPort());
  Client b(listener->LocalPort());
  // One send carries thousands of messages: the gate is asked per message, not per read.
  a.Send(Burst(0, kEach));
  b.Send(Burst(1, kEach));
  // The other connection may have passed the gate just before it closed: one message more.
  const auto held_at = [&](std::size_t mark) {
    EXPECT_TRUE(WaitMessages(mark));
    std::this_thread::sleep_for(20ms);
    const std::size_t got = Messages().size();
    EXPECT_LE(got, mark + 1);
    // Nothing more arrives while congested; several re-check periods show it.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Messages().size(), got);
  };
  held_at(10);
  hold_at_ = 2000;  // opens, then closes again mid-stream
  held_at(2000);
  hold_at_ = SIZE_MAX;
  ASSERT_TRUE(WaitMessages(2 * kEach, 10s));
  std::this_thread::sleep_for(50ms);
  const std::vector<std::string> texts = Texts();
  ASSERT_EQ(texts.size(), std::size_t{2 * kEach});
  int next[2] = {0, 0};
  for (const std::string& text : texts) {
    const int c = text.at(5) - '0';
    ASSERT_TRUE(c == 0 || c == 1) << text;
    EXPECT_EQ(text, "<14>c" + std::to_string(c) + " m" + std::to_string(next[c]));
    ++next[c];
  }
  EXPECT_EQ(next[0], kEach);
  EXPECT_EQ(next[1], kEach);
}

TEST_P(TcpListenerTest, PausedSessionIsNotIdle) {
  UseGate();
  hold_at_ = 0;  // congested from the start
  TcpIntfConfig entry = Entry();
  entry.disconnect_inactive_sec = 1;
  const auto listener = Open(entry);
  ASSERT_TRUE(listener);
  Client client(listener->LocalPort());
  client.Send("<14>held\n");
  // Well past the inactivity limit: the pause is ours, the client is not idle.
  EXPECT_FALSE(client.WaitClosed(2500ms));
  EXPECT_TRUE(Messages().empty());
  hold_at_ = SIZE_MAX;
  ASSERT_TRUE(WaitMessages(1));
  EXPECT_EQ(Texts().at(0), "<14>held");
  // Reading again, the inactivity limit applies as before.
  EXPECT_TRUE(client.WaitClosed(4s));
}

// A stop tells each client at once (the end of the stream) and still delivers what it read:
// the messages held back for the flow gate come out as the gate lets them (the writer behind it
// goes on storing), and at the drain's end whatever the gate still holds back of what was read;
// the bytes the client sent beyond stay unread, so nothing read is lost in a full queue. Every
// message the client's system handed over is accounted for: delivered, in order, or counted as
// discarded and named in the session's warning. When the gate opens only in the last reads,
// they take what the socket held when the wait ended, also beyond 256 KiB.
//
// How far the gate gets before the last reads run out of time is the machine's doing: the gate
// opens when the session asks it, at or after `opens_after` into the stop, and the session asks
// only when its thread gets a processor. So the counts are the oracle in every run; that the
// last reads took everything is checked in the runs where the listener's threads were on a
// processor or waiting for one for less than the last reads' grace over the whole stop (they
// never sleep during the last reads, so only a slow machine makes them end on the clock).
TEST_P(TcpListenerTest, StopDeliversWhatAPausedSessionReadAndLeavesTheRestUnread) {
  struct Case {
    const char* name;
    std::size_t hold_at;    // messages the gate lets through before the stop
    bool gate_opens;        // the gate opens `opens_after` into the stop
    int count = 2000;       // messages sent
    std::chrono::milliseconds opens_after{0};
  };
  const Case cases[] = {
      {"the gate opens during the drain", 0, true},
      {"the gate stays closed, nothing was read", 0, false},
      {"the gate stays closed, a read was held back", 300, false},
      // About 440 KB, all held by the listener's socket: the drain's wait ends at 500 ms, the
      // gate opens at the first look after it.
      {"the gate opens in the last reads", 0, true, 30000, 500ms},
  };
  // No line per message: 30,000 of them would go to the test's standard error too, and a busy
  // ctest that reads that pipe slowly would hold the last reads up in their writes.
  spdlog::set_level(spdlog::level::debug);  // the log capture puts the level back
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::ShortWait limit(core::WaitId::StreamStopDrain, 500ms);
    const std::size_t lines_before = LineCount();
    ClearMessages();
    delivered_ = 0;
    dropped_ = 0;
    hold_at_ = c.hold_at;
    opens_at_ = std::chrono::steady_clock::time_point::max();
    UseGate();
    const auto listener = Open(Entry());
    ASSERT_TRUE(listener);
    Client client(listener->LocalPort());
    std::string burst;
    for (int i = 0; i < c.count; ++i) burst += "<14>held " + std::to_string(i) + "\n";
    client.Send(burst);
    ASSERT_TRUE(WaitUntil([&] { return listener->GetStatus().current_sessions == 1; }));
    if (c.hold_at != 0) {
      ASSERT_TRUE(WaitMessages(c.hold_at));
    }
    // Everything sent is in the listener's socket (acknowledged): the stop accounts for all.
    ASSERT_TRUE(WaitUntil([&] {
      int queued = -1;
      return ::ioctl(client.Fd(), SIOCOUTQ, &queued) == 0 && queued == 0;
    }));
    const std::size_t before_stop = Messages().size();
    // How long the I/O threads were runnable over the stop; nullopt when not known.
    const auto runnable_now = [&]() -> std::optional<std::chrono::nanoseconds> {
      std::chrono::nanoseconds sum{0};
      for (const pid_t tid : Tids()) {
        const auto t = brd_test::TaskRunnableTime(tid);
        if (!t) return std::nullopt;
        sum += *t;
      }
      return sum;
    };
    const auto runnable_before = runnable_now();
    const auto start = std::chrono::steady_clock::now();
    listener->Stop();
    // Opens on the session's own look once the stop is `opens_after` old.
    if (c.gate_opens) opens_at_ = start + c.opens_after;
    EXPECT_TRUE(client.WaitClosed(brd_test::BusyBound(1s)));
    EXPECT_TRUE(WaitUntil([&] { return listener->SessionCount() == 0; }, brd_test::BusyBound(1s)));
    // The drain's limit and the last reads' grace, with room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, brd_test::BusyBound(1s));
    const auto runnable_after = runnable_now();
    const std::string runnable =
        runnable_before && runnable_after
            ? std::to_string((*runnable_after - *runnable_before) / 1ms) + " ms"
            : std::string("an unknown time");
    const bool had_the_time = runnable_before && runnable_after &&
                              *runnable_after - *runnable_before < syslog::DrainClock::kDrainGrace;
    if (c.gate_opens && !had_the_time) {
      std::cout << c.name << ": the I/O threads were runnable for " << runnable
                << " of the stop; only the counts are checked\n";
    }
    const std::vector<std::string> texts = Texts();
    const std::size_t sent = static_cast<std::size_t>(c.count);
    // Delivered or counted, never both, never neither.
    EXPECT_EQ(texts.size() + dropped_.load(), sent)
        << texts.size() << " delivered, " << dropped_.load() << " counted as discarded";
    if (dropped_.load() != 0) {
      EXPECT_EQ(CountLines("The session ended with " + std::to_string(dropped_.load()) +
                               " message(s) received from the client and not processed",
                           lines_before),
                1u);
    } else {
      EXPECT_EQ(CountLines("not processed", lines_before), 0u);
    }
    EXPECT_GE(texts.size(), std::max(before_stop, c.hold_at));
    if (!c.gate_opens) {
      EXPECT_LT(texts.size(), sent) << "read past the closed gate";
    } else if (had_the_time) {
      EXPECT_EQ(texts.size(), sent)
          << "the I/O threads were runnable for " << runnable << " of the stop, " << texts.size()
          << " delivered, " << dropped_.load() << " counted as discarded";
    }
    // In order, each whole: a message cut where a read ended is counted, not delivered.
    for (std::size_t i = 0; i < texts.size(); ++i)
      ASSERT_EQ(texts[i], "<14>held " + std::to_string(i));
    listener->Stop();
    listeners_.clear();
  }
}

// A client that floods tiny messages and never looks at the end of the stream: the stop ends
// within the drain's bounds whatever it goes on sending, and reads only what the gate lets
// through (a writer behind the gate takes 100,000 messages a second), but for the messages of
// one read handed over at the end.
TEST_P(TcpListenerTest, StopUnderATinyMessageFloodKeepsTheGateAndEndsInTime) {
  brd_test::ShortWait limit(core::WaitId::StreamStopDrain, 500ms);
  UseGate();
  hold_at_ = 1000;
  const auto listener = Open(Entry());
  ASSERT_TRUE(listener);
  std::atomic<bool> writing{true};
  std::atomic<std::size_t> overrun{0};  // the most delivered beyond what the gate allowed
  std::thread writer([&] {
    while (writing) {
      std::this_thread::sleep_for(10ms);
      const std::size_t allowed = hold_at_.load();
      const std::size_t delivered = delivered_.load();
      if (delivered > allowed) overrun = std::max(overrun.load(), delivered - allowed);
      hold_at_ = allowed + 1000;
    }
  });
  Client client(listener->LocalPort());
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    std::string chunk;
    for (int i = 0; i < 4096; ++i) chunk += "<1>a\n";
    // Far longer than the stop may take: the test ends it once the stop is over.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (flooding && std::chrono::steady_clock::now() < end) {
      if (::send(client.Fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
    }
  });
  ASSERT_TRUE(WaitMessages(5000));
  const auto start = std::chrono::steady_clock::now();
  listener->Stop();
  const bool ended =
      WaitUntil([&] { return listener->SessionCount() == 0; }, brd_test::BusyBound(2s));
  const auto took = std::chrono::steady_clock::now() - start;
  flooding = false;
  flood.join();
  writing = false;
  writer.join();
  EXPECT_TRUE(ended);
  // The drain's limit and the last reads' grace (1 s), with room for a busy machine; a flood
  // that held the stop would hold it as long as the flood goes on.
  EXPECT_LT(took, brd_test::BusyBound(1500ms));
  // The gate is asked before each message; at the end of the last reads what one read brought
  // in (a read buffer of five-byte messages) may pass it, and nothing more.
  constexpr std::size_t kOneRead = (10000 + 6) / 5 + 1;
  EXPECT_LE(overrun.load(), kOneRead);
  const std::size_t final_overrun =
      delivered_.load() > hold_at_.load() ? delivered_.load() - hold_at_.load() : 0;
  EXPECT_LE(final_overrun, kOneRead);
  for (const std::string& text : Texts()) ASSERT_TRUE(std::string_view("<1>a").starts_with(text));
}

// A client that stops sending and closes when it sees the end of the stream, as the syslog
// forwarder does: every message it wrote before is delivered, and its session ends with it
// (the drain's limit and quiet time are a minute here, so only the client's close ends it).
TEST_P(TcpListenerTest, StopDeliversEveryMessageOfAClientThatClosesAtTheEnd) {
  brd_test::ShortWait limit(core::WaitId::StreamStopDrain, 60s);
  brd_test::ShortWait quiet(core::WaitId::StreamStopQuiet, 60s);
  const auto listener = Open(Entry());
  ASSERT_TRUE(listener);
  Client client(listener->LocalPort());
  std::atomic<int> sent{0};
  std::atomic<bool> saw_end{false};
  std::thread sender([&] {
    for (int chunk = 0; chunk < 100000 && !saw_end; ++chunk) {
      std::string bytes;
      for (int i = 0; i < 50; ++i) bytes += "<14>n " + std::to_string(sent + i) + "\n";
      client.Send(bytes);
      sent += 50;
      pollfd p{client.Fd(), POLLRDHUP, 0};
      saw_end = ::poll(&p, 1, 0) > 0;
    }
    client.ShutdownWrite();
  });
  ASSERT_TRUE(WaitMessages(1000));
  listener->Stop();
  sender.join();
  ASSERT_TRUE(saw_end);
  ASSERT_TRUE(WaitUntil([&] { return listener->SessionCount() == 0; }, 30s));
  const std::vector<std::string> texts = Texts();
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(sent.load()));
  for (int i = 0; i < sent; ++i) ASSERT_EQ(texts[i], "<14>n " + std::to_string(i));
}

INSTANTIATE_TEST_SUITE_P(IoThreads, TcpListenerTest, ::testing::Values(1, 4),
                         [](const auto& info) { return "Threads" + std::to_string(info.param); });

}  // namespace
