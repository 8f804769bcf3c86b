/*
 * Tests a UDP syslog listener end to end over real loopback sockets. The fixture runs one
 * io_context on two threads; the callback that TryOpen gives a listener appends to a vector, which
 * the test thread reads under a mutex after waiting on a condition variable. Plain sender sockets,
 * a forked Perl process and direct use of the listener's own descriptor supply the traffic, the
 * port conflicts and the socket errors. Since delivery happens on other threads, tests wait for a
 * message count or poll GetStatus against a deadline. Teardown has to stop the listeners before it
 * joins the threads, because a pending receive keeps run() from returning.
 */
#include "syslog/receiver/udp_interface.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "syslog/receiver/port_owner.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_tool.h"
#include "tests/syslog/receiver/received.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using syslog::UdpInterface;
using syslog::UdpIntfConfig;

// A datagram sender on the loopback network, from `source` (any 127.x address) when given.
class Sender {
 public:
  // The bind leaves the port at 0, so the kernel picks one: two senders with the same source
  // address differ by port alone. The source is parsed as IPv4, so it goes with `v6` false.
  explicit Sender(const char* source = nullptr, bool v6 = false) : v6_(v6) {
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd_, 0);
    if (source != nullptr) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      ::inet_pton(AF_INET, source, &a.sin_addr);
      EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    }
  }
  ~Sender() { ::close(fd_); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // An empty view still sends a real datagram of length zero; sendto then returns 0, which matches
  // the size and passes the check.
  void Send(std::uint16_t port, std::string_view bytes) {
    ssize_t n = -1;
    if (v6_) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_addr = in6addr_loopback;
      n = ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      n = ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    EXPECT_EQ(n, static_cast<ssize_t>(bytes.size())) << std::strerror(errno);
  }

 private:
  int fd_ = -1;
  bool v6_ = false;
};

// Another program holding a UDP port on 127.0.0.1 until it is stopped.
class PortHolder {
 public:
  // Forks a Perl child whose standard output is the write end of a pipe, then blocks on the read
  // end until the child reports that it has bound the port. The port is held for at most the 60
  // seconds the script sleeps.
  explicit PortHolder(std::uint16_t port) {
    int out[2];
    // O_CLOEXEC closes the child's original pipe descriptors at exec, while the dup2 copy on
    // descriptor 1 does not inherit the flag. Descriptor 1 is then the child's one write end, so
    // its death gives the parent end of file.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      // Setting $| turns off Perl's output buffering. Without it "ready" would sit in the buffer
      // during the sleep and the parent would stay blocked in read.
      const std::string script =
          "use IO::Socket::INET; my $s = IO::Socket::INET->new(Proto => 'udp', LocalAddr => "
          "'127.0.0.1', LocalPort => " +
          std::to_string(port) + ") or die; $| = 1; print \"ready\\n\"; sleep 60;";
      ::execl("/usr/bin/perl", "perl", "-e", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // If the child exits without printing, read returns 0 and ready_ becomes false, so the caller
    // has to check ready() before relying on the port being held.
    char buf[16] = {};
    ready_ = ::read(out[0], buf, sizeof buf) > 0;  // blocks until the port is bound or perl died
    ::close(out[0]);
  }
  ~PortHolder() { Stop(); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool ready() const { return ready_; }
  // Waits for the killed child to be reaped, by which time the kernel has closed its socket, so
  // the port is free when this returns.
  void Stop() {
    // Covers a second call, such as the destructor after an explicit Stop, and a failed fork. With
    // pid_ at -1, kill would signal all processes this user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The receive buffer size getsockopt(SO_RCVBUF) reports for this process's IPv4 datagram
// socket bound to `port`; -1 when there is none.
int ReceiveBufferOfUdpPort(std::uint16_t port) {
  // With the error_code overload, a directory that cannot be opened gives an empty loop and a
  // result of -1 instead of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    int type = 0;
    socklen_t len = sizeof type;
    // The call fails for descriptors that are not sockets, so files and pipes are skipped here
    // along with stream sockets.
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_DGRAM) continue;
    sockaddr_in a{};
    // The length is both input and output for these calls, so it is set again before each one.
    len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        a.sin_family != AF_INET || ntohs(a.sin_port) != port)
      continue;
    int size = 0;
    len = sizeof size;
    // Linux reports double the size that was set, to cover its own bookkeeping, so callers should
    // compare with this value and not with the configured one.
    return ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &len) == 0 ? size : -1;
  }
  return -1;
}

using brd_test::Received;

// Owns the io_context, its threads and the opened listeners. Callbacks run on the io_context
// threads, so received_ is touched under mutex_ by both the callback and the accessors.
class UdpListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With two threads, a callback that blocks in one handler leaves the other thread free to run
    // the remaining handlers.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  void TearDown() override {
    // Some tests have already stopped a listener by this point, so Stop has to accept a repeated
    // call.
    for (auto& listener : listeners_) listener->Stop();
    listeners_.clear();
    work_.reset();  // run() returns once every listener handler is done
    for (auto& t : threads_) t.join();
  }

  // Port 0 lets the kernel choose a free port, which keeps tests from colliding; the chosen number
  // is read back through LocalPort.
  static UdpIntfConfig Entry(std::string addr = "127.0.0.1", std::uint16_t port = 0) {
    UdpIntfConfig entry;
    entry.addr = std::move(addr);
    entry.port = port;
    return entry;
  }

  // Creates a listener and passes any error back, for tests that expect a failure. The callback
  // captures the fixture, which remains valid because TearDown joins the threads before the
  // members are destroyed.
  boost::system::result<std::shared_ptr<UdpInterface>> TryOpen(const UdpIntfConfig& entry) {
    auto listener = UdpInterface::Create(
        ioc_, entry,
        [this](syslog::ReceiveTime, std::string_view name, const asio::ip::address& sender,
               std::string_view text) {
          std::lock_guard lock(mutex_);
          // The name and text arrive as views that do not own their characters, so they are copied
          // into strings before being stored for the test thread.
          received_.push_back({std::string(name), sender.to_string(), std::string(text)});
          cv_.notify_all();
        });
    // Failed attempts are not stored, so TearDown can call Stop on the entries without a null
    // check.
    if (listener) listeners_.push_back(*listener);
    return listener;
  }
  // For tests that need the listener to open: a failure is recorded and null returned, so the
  // caller still has to assert on the pointer before using it.
  std::shared_ptr<UdpInterface> Open(const UdpIntfConfig& entry) {
    auto listener = TryOpen(entry);
    EXPECT_TRUE(listener) << listener.error().message();
    return listener ? *listener : nullptr;
  }

  // Returns true once at least `count` messages have arrived since the test began, or false after
  // the limit. The total is cumulative, which is why tests wait for 1, then 2, then 3; a test that
  // needs an exact number checks the size as well.
  bool WaitMessages(std::size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return received_.size() >= count; });
  }
  // Returns a copy taken under the lock, so the test can inspect it while new messages still
  // arrive.
  std::vector<Received> Messages() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  asio::io_context ioc_;
  // Keeps run() from returning while no listener has work pending, which is the case when SetUp
  // starts the threads.
  asio::executor_work_guard<asio::io_context::executor_type> work_ =
      asio::make_work_guard(ioc_);
  std::vector<std::thread> threads_;
  std::vector<std::shared_ptr<UdpInterface>> listeners_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Received> received_;
};

TEST_F(UdpListenerTest, LoggerMessagesArrive) {
  auto listener = Open(Entry());
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->LocalPort();
  ASSERT_NE(port, 0);
  // The name carries the configured port, here 0, and not the port the kernel assigned.
  EXPECT_EQ(listener->Name(), "UDP/127.0.0.1/0");
  const auto result = brd_test::RunTool({"logger", "-n", "127.0.0.1", "-P", std::to_string(port),
                                         "-d", "-t", "udptest", "hello over udp"},
                                        10s, "");
  ASSERT_EQ(result.exit_code, 0);
  ASSERT_TRUE(WaitMessages(1));
  const Received r = Messages().at(0);
  // logger puts its own header in front of the message, so the test searches for the tag and the
  // text instead of comparing the whole line.
  EXPECT_NE(r.text.find("udptest"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("hello over udp"), std::string::npos) << r.text;
  EXPECT_EQ(r.listener, listener->Name());
  EXPECT_EQ(r.sender, "127.0.0.1");
  const syslog::InterfaceInfo status = listener->GetStatus();
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.messages_received, 1u);
  EXPECT_EQ(status.octets_received, r.text.size());
  EXPECT_NE(status.last_message_time, 0);
  EXPECT_EQ(status.history_entries, 1);
}

TEST_F(UdpListenerTest, TruncatesOversizeAndIgnoresEmptyDatagrams) {
  UdpIntfConfig entry = Entry();
  entry.max_msg_len = 100;
  auto listener = Open(entry);
  ASSERT_TRUE(listener);
  Sender sender;
  // Were the empty datagram reported, it would become messages[0] and the text checks below would
  // fail.
  sender.Send(listener->LocalPort(), "");
  sender.Send(listener->LocalPort(), std::string(200, 'x'));
  sender.Send(listener->LocalPort(), "after");
  ASSERT_TRUE(WaitMessages(2));
  const auto messages = Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, std::string(100, 'x'));
  EXPECT_EQ(messages[1].text, "after");
  const syslog::InterfaceInfo status = listener->GetStatus();
  EXPECT_EQ(status.messages_received, 2u);
  // The count covers what was kept: 100 bytes of the cut datagram plus 5 of "after", not the 205
  // that were sent.
  EXPECT_EQ(status.octets_received, 105u);
  EXPECT_EQ(status.current_max_msg_len, 100);
}

TEST_F(UdpListenerTest, LoggedReceiveBufferIsTheSizeTheKernelReports) {
  struct Case {
    const char* name;
    std::uint32_t size;
  };
  // The second asks for more than the usual net.core.rmem_max: capped, or forced when
  // privileged; either way the log shows what the socket has.
  const Case cases[] = {{"small", 65536}, {"above the usual cap", 16 * 1024 * 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture begins before the listener is opened, because the buffer size is logged while it
    // is being set up.
    brd_test::LogCapture log;
    UdpIntfConfig entry = Entry();
    entry.socket_buffer_size = c.size;
    auto listener = Open(entry);
    ASSERT_TRUE(listener);
    // Listeners from earlier rounds remain open until TearDown, but they have different ports, so
    // the lookup by port finds the socket of this round.
    const int kernel = ReceiveBufferOfUdpPort(listener->LocalPort());
    ASSERT_GT(kernel, 0);
    const std::string line = "D [Receiver] (Interface UDP/127.0.0.1/0) Socket buffer size has "
                             "been changed to " + std::to_string(kernel) + ".";
    const auto lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
        << "expected: " << line << "\n" << ::testing::PrintToString(lines);
  }
}

TEST_F(UdpListenerTest, NewMaximumLengthAppliesAfterTheAwaitedDatagram) {
  UdpIntfConfig entry = Entry();
  entry.max_msg_len = 10;
  auto listener = Open(entry);
  ASSERT_TRUE(listener);
  entry.max_msg_len = 20;
  // Opening the listener has already started a receive with a limit of 10. The new limit applies
  // from the following receive, so 30 bytes of 'a' arrive as 10 and 30 bytes of 'b' as 20.
  listener->UpdateEntry(entry);
  Sender sender;
  sender.Send(listener->LocalPort(), std::string(30, 'a'));
  ASSERT_TRUE(WaitMessages(1));
  sender.Send(listener->LocalPort(), std::string(30, 'b'));
  ASSERT_TRUE(WaitMessages(2));
  const auto messages = Messages();
  EXPECT_EQ(messages[0].text, std::string(10, 'a'));
  EXPECT_EQ(messages[1].text, std::string(20, 'b'));
  EXPECT_EQ(listener->GetStatus().current_max_msg_len, 20);
}

TEST_F(UdpListenerTest, SenderHistoryKeepsTheLatestAddresses) {
  UdpIntfConfig entry = Entry();
  entry.max_session_history = 2;
  auto listener = Open(entry);
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->LocalPort();
  // Two source ports of one address share a slot.
  Sender a1("127.0.0.1"), a2("127.0.0.1"), b("127.0.0.2"), c("127.0.0.3");
  a1.Send(port, "1");
  a2.Send(port, "2");
  // The senders are separate sockets, so waiting after the sends is what fixes the order in which
  // the addresses enter the history.
  ASSERT_TRUE(WaitMessages(2));
  EXPECT_EQ(listener->GetStatus().history_entries, 1);
  b.Send(port, "3");
  ASSERT_TRUE(WaitMessages(3));
  c.Send(port, "4");
  ASSERT_TRUE(WaitMessages(4));
  // With room for two, the history goes from .1 to .1 and .2, then .3 displaces .1, and now the
  // returning .1 displaces .2. That leaves .3 and .1, as checked below.
  a1.Send(port, "5");  // pushed out by 127.0.0.3, so indexed again
  ASSERT_TRUE(WaitMessages(5));
  const auto history = listener->GetHistory();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].peer.to_string(), "127.0.0.3");
  EXPECT_EQ(history[1].peer.to_string(), "127.0.0.1");
  EXPECT_NE(history[1].connected_time, 0);
}

TEST_F(UdpListenerTest, AnyAddressesOfBothFamiliesShareAPort) {
  // The port the kernel gives the IPv6 listener may be in use on the IPv4 side by another
  // process's socket at that moment: then another one is tried.
  std::shared_ptr<UdpInterface> v6;
  std::shared_ptr<UdpInterface> v4;
  for (int attempt = 0; attempt < 10 && !v4; ++attempt) {
    // Listeners from failed attempts stay open in listeners_, so their ports remain taken and the
    // kernel offers a different one on the next try.
    v6 = Open(Entry("::0"));
    ASSERT_TRUE(v6);
    if (auto opened = TryOpen(Entry("0.0.0.0", v6->LocalPort()))) v4 = *opened;
  }
  ASSERT_TRUE(v4);
  const std::uint16_t port = v6->LocalPort();
  // The address is shown in its normalized form, so "::0" appears as "::". The IPv4 name carries a
  // real port because one was configured.
  EXPECT_EQ(v6->Name(), "UDP/::/0");
  EXPECT_EQ(v4->Name(), "UDP/0.0.0.0/" + std::to_string(port));
  Sender to_v4;
  to_v4.Send(port, "four");
  ASSERT_TRUE(WaitMessages(1));
  Sender to_v6(nullptr, true);
  to_v6.Send(port, "six");
  ASSERT_TRUE(WaitMessages(2));
  const auto messages = Messages();
  // Both listeners use the same port, so the listener name is what shows which socket took the
  // datagram.
  EXPECT_EQ(messages[0].listener, v4->Name());
  EXPECT_EQ(messages[1].listener, v6->Name());
  EXPECT_EQ(messages[1].sender, "::1");
}

TEST_F(UdpListenerTest, BadAddressAndTakenPortAreErrors) {
  EXPECT_FALSE(TryOpen(Entry("not-an-address")));
  auto first = Open(Entry());
  ASSERT_TRUE(first);
  auto second = TryOpen(Entry("127.0.0.1", first->LocalPort()));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), boost::system::errc::address_in_use);
  // Stop frees the port at once.
  first->Stop();
  EXPECT_TRUE(TryOpen(Entry("127.0.0.1", first->LocalPort())));
  // The receive handler confirms the stop.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (first->GetStatus().status != 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(first->GetStatus().status, 2);
}

// The descriptor of this process's UDP socket bound to 127.0.0.1:`port`.
int FindUdpSocket(std::uint16_t port) {
  for (int fd = 0; fd < 1024; ++fd) {
    int type = 0;
    socklen_t type_len = sizeof type;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_len) == 0 && type == SOCK_DGRAM &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
        a.sin_family == AF_INET && ntohs(a.sin_port) == port)
      return fd;
  }
  return -1;
}

TEST_F(UdpListenerTest, ReceiveErrorIsReportedAndReceivingGoesOn) {
  auto listener = Open(Entry());
  ASSERT_TRUE(listener);
  const std::uint16_t port = listener->LocalPort();
  const int fd = FindUdpSocket(port);
  ASSERT_GE(fd, 0);
  // With IP_RECVERR the port-unreachable answer to a datagram sent from the listener's own
  // socket becomes the socket's pending error, which fails the outstanding receive.
  const int on = 1;
  ASSERT_EQ(::setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on), 0);
  std::uint16_t closed_port = 0;
  {
    // Opening and stopping a listener yields a port number on which nothing is bound any more, so
    // a datagram sent there is answered with port unreachable.
    auto probe = Open(Entry());
    ASSERT_TRUE(probe);
    closed_port = probe->LocalPort();
    probe->Stop();
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(closed_port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (listener->GetStatus().error.empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  const syslog::InterfaceInfo status = listener->GetStatus();
  EXPECT_EQ(status.error, "Connection refused");
  EXPECT_EQ(status.status, 0);  // still receiving: the receive is armed again after a pause
  Sender sender;
  // If this arrives during the pause, it waits in the socket's receive buffer until the receive is
  // armed again.
  sender.Send(port, "after the error");
  ASSERT_TRUE(WaitMessages(1));
  EXPECT_EQ(Messages().at(0).text, "after the error");
}

// A listener that is held up cannot take what arrives; the system drops the datagrams its tiny
// receive buffer has no room for. Every one is counted: in the status, to the drop callback and
// in the warnings, so that what was delivered and what was counted add up to what was sent.
TEST_F(UdpListenerTest, DatagramsTheSystemDroppedAreCounted) {
  brd_test::LogCapture log;
  std::mutex m;
  std::condition_variable cv;
  bool held = false, released = false;
  std::uint64_t delivered = 0;
  // Atomic because the drop callback updates it on an io_context thread without holding `m`.
  std::atomic<std::uint64_t> dropped{0};
  UdpIntfConfig entry = Entry();
  entry.socket_buffer_size = 1;  // the system's smallest receive buffer
  // Calls Create directly because the test needs its own blocking callback and a drop callback,
  // which TryOpen does not pass. The listener is therefore added to listeners_ by hand so that
  // TearDown stops it.
  auto created = UdpInterface::Create(
      ioc_, entry,
      [&](syslog::ReceiveTime, std::string_view, const asio::ip::address&, std::string_view) {
        std::unique_lock lock(m);
        ++delivered;
        held = true;
        cv.notify_all();
        // Waiting releases `m`, so the test thread can see `held` and later set `released`.
        // Deliveries after that find the flag set and pass straight through.
        cv.wait(lock, [&] { return released; });  // the first delivery holds the intake up
      },
      [&](std::uint64_t n) { dropped += n; });
  ASSERT_TRUE(created) << created.error().message();
  auto listener = *created;
  listeners_.push_back(listener);
  const std::uint16_t port = listener->LocalPort();

  constexpr std::uint64_t kSent = 300;
  Sender sender;
  sender.Send(port, "first");
  {
    // The flood must not start until the first delivery is blocking, or the listener could keep up
    // and nothing would be dropped.
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return held; }));
  }
  const std::string payload(200, 'x');
  // Starts at 1 because "first" has already been sent: 1 + 299 makes the 300 of kSent.
  for (std::uint64_t i = 1; i < kSent; ++i) sender.Send(port, payload);
  {
    std::lock_guard lock(m);
    released = true;
  }
  cv.notify_all();

  const auto delivered_now = [&] {
    std::lock_guard lock(m);
    return delivered;
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The status is taken first: a datagram delivered after it was counted was not dropped.
  while (listener->GetStatus().system_dropped + delivered_now() < kSent &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  const syslog::InterfaceInfo status = listener->GetStatus();
  EXPECT_EQ(status.system_dropped + delivered_now(), kSent);
  EXPECT_GT(status.system_dropped, 0u) << "the buffer held every datagram; nothing was shown";
  EXPECT_EQ(dropped.load(), status.system_dropped);
  std::string text;
  status.AppendJson(text);
  // The closing brace is part of the search so that the whole number has to match; without it, 12
  // would also be found in 123.
  EXPECT_NE(text.find("\"sd\":" + std::to_string(status.system_dropped) + "}"),
            std::string::npos)
      << text;

  // The warnings (at most one a minute, the last at the stop) name every drop once.
  listener->Stop();
  std::uint64_t warned = 0;
  std::size_t warnings = 0;
  const std::string_view kWarning = "The system dropped ";
  for (const std::string& line : log.Lines()) {
    const std::size_t at = line.find(kWarning);
    if (at == std::string::npos) continue;
    ++warnings;
    // stoull stops at the space after the digits, so each warning adds its own count. The sum has
    // to equal the status total, which fails if a drop is named twice or left out.
    warned += std::stoull(line.substr(at + kWarning.size()));
    EXPECT_NE(line.find(" datagram(s) for this interface because the receiver was behind; they "
                        "have been discarded."),
              std::string::npos)
        << line;
  }
  EXPECT_GE(warnings, 1u);
  EXPECT_EQ(warned, status.system_dropped) << log.Text();
}

TEST_F(UdpListenerTest, PortHeldByAnotherProgramNamesIt) {
  auto probe = Open(Entry());  // learn a free port, then hand it to the other program
  ASSERT_TRUE(probe);
  const std::uint16_t port = probe->LocalPort();
  probe->Stop();
  PortHolder holder(port);
  // Fails if Perl is not at /usr/bin/perl or could not bind the port, since the child then exits
  // without printing.
  ASSERT_TRUE(holder.ready());
  auto failed = TryOpen(Entry("127.0.0.1", port));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), boost::system::errc::address_in_use);
  EXPECT_EQ(syslog::FindPortOwner(true, port), "/usr/bin/perl");
  holder.Stop();
  // Stop has reaped the child, so its socket is gone and the lookup finds no owner.
  EXPECT_EQ(syslog::FindPortOwner(true, port), std::nullopt);
  EXPECT_TRUE(TryOpen(Entry("127.0.0.1", port)));
}

}  // namespace
