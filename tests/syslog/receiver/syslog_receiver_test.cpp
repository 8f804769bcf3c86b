/*
 * Runs a real receiver on loopback ports and checks it from outside: messages arriving at its
 * handler, status records and log lines. A fixture owns the receiver and collects messages from
 * its I/O threads under a mutex, so tests wait for a message or a log line before they look at the
 * result. Most tests apply a configuration, send with `logger`, `openssl` or a plain socket, apply
 * a changed configuration and compare names, counters and log lines. `socat` stands in for another
 * program that holds a port. The tests need these tools and free local ports.
 */
#include "syslog/receiver/syslog_receiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/core_common.h"
#include "syslog/receiver/port_owner.h"
#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/udp_peer.h"
#include "tests/syslog/receiver/received.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using syslog::InterfaceInfo;
using syslog::SyslogReceiver;
using syslog::SyslogReceiverConfig;

void SendDatagram(std::uint16_t port, std::string_view bytes, bool v6 = false) {
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ssize_t n = -1;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    n = ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    n = ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // A datagram is sent whole or not at all, so any other result is a failed send, reported with
  // its errno text.
  EXPECT_EQ(n, static_cast<ssize_t>(bytes.size())) << std::strerror(errno);
  ::close(fd);
}

// socat holding a UDP or listening TCP port on 127.0.0.1 until stopped.
class Socat {
 public:
  // Starts the program and returns without waiting for it to bind; callers must use WaitHolding
  // before they rely on the port being taken.
  Socat(bool udp, std::uint16_t port) : udp_(udp), port_(port) {
    // Built before the fork, so the child has no string work left to do. For TCP, `reuseaddr` lets
    // socat bind although old connections on the port may still be in TIME_WAIT.
    const std::string address = (udp ? "UDP4-RECV:" : "TCP4-LISTEN:") + std::to_string(port) +
                                ",bind=127.0.0.1" + (udp ? "" : ",reuseaddr");
    pid_ = ::fork();
    // The child sends its input and output to /dev/null and becomes socat. If that fails, _exit
    // ends it with 127 without running the exit handlers or flushing the buffers it copied from
    // the test process.
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("socat", "socat", "-u", address.c_str(), "/dev/null", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Socat() { Stop(); }
  // A copy would hold the same process id, and both objects would signal and reap that one child.
  Socat(const Socat&) = delete;
  Socat& operator=(const Socat&) = delete;

  // Whether socat holds the port within the deadline.
  bool WaitHolding() const {
    // Asks the same lookup that the receiver's port_owner header provides, so a true result also
    // shows that the owner of the port can be found.
    return brd_test::WaitUntil([&] { return syslog::FindPortOwner(udp_, port_).has_value(); },
                               5s);
  }
  // Returns after the child has been reaped, so its socket is closed by then. Further calls do
  // nothing, which lets a test stop socat early and leave the destructor to run as usual.
  void Stop() {
    // Also covers a failed fork: kill with -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // Once reaped, the process id may be given to another process, so it must not be used again.
    pid_ = -1;
  }

 private:
  bool udp_;
  std::uint16_t port_;
  pid_t pid_ = -1;
};

// A UDP entry with the given address and port; the remaining fields keep their defaults.
syslog::UdpIntfConfig Udp(std::string addr, std::uint16_t port) {
  syslog::UdpIntfConfig entry;
  entry.addr = std::move(addr);
  entry.port = port;
  return entry;
}

syslog::TcpIntfConfig Tcp(std::string addr, std::uint16_t port) {
  syslog::TcpIntfConfig entry;
  entry.addr = std::move(addr);
  entry.port = port;
  return entry;
}

// The first log line of docs/troubleshooting.md's table that starts with `start`, without its
// code span's backticks; "" when there is none.
std::string TroubleshootingLine(std::string_view start) {
  std::ifstream page(fs::path(BRD_SOURCE_DIR) / "docs" / "troubleshooting.md");
  // The cell starts with a pipe, a space and a backtick, 3 characters, which is why the text below
  // is taken from position 3 with length end - 3. A page that can't be opened yields no lines and
  // so an empty result.
  const std::string cell = "| `" + std::string(start);
  for (std::string line; std::getline(page, line);) {
    if (!line.starts_with(cell)) continue;
    // Searching from behind the known start finds the closing backtick; a row without one is
    // passed over.
    const std::size_t end = line.find('`', cell.size());
    if (end != std::string::npos) return line.substr(3, end - 3);
  }
  return {};
}

// Counts lines that contain `text` anywhere, a line with two matches once. Pass the number of
// lines logged so far as `from` to leave out what earlier steps wrote.
std::size_t CountLines(const std::vector<std::string>& lines, std::string_view text,
                       std::size_t from = 0) {
  // `from` is capped at the number of lines, so a start beyond the end gives an empty range and 0.
  return static_cast<std::size_t>(std::count_if(
      lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end(),
      [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

using brd_test::Received;

// Gives each test a receiver, a log capture and a list of received messages. The handler fills the
// list on the receiver's threads, so tests read it through WaitMessages and Messages, which take
// the mutex.
class ReceiverTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    // The data root has to be in place before a receiver is created that may use its folders.
    DataRootTest::SetUp();
    NewReceiver();
  }
  // A fresh receiver with two I/O threads, and no message received yet.
  void NewReceiver() {
    // The old receiver goes first: the list is cleared without the lock, which relies on no
    // handler of that receiver running any more.
    receiver_.reset();
    received_.clear();
    // Runs on the receiver's I/O threads. Listener and text are views, so they are copied into
    // strings before the handler returns.
    receiver_.emplace(2, [this](syslog::ReceiveTime, std::string_view listener,
                                const boost::asio::ip::address& sender, std::string_view text) {
      std::lock_guard lock(mutex_);
      received_.push_back({std::string(listener), sender.to_string(), std::string(text)});
      cv_.notify_all();
    });
  }
  void TearDown() override {
    // Must happen here and not be left to the members' destructors: `received_`, `cv_` and
    // `mutex_` are declared after `receiver_` and would be destroyed before it, while its handler
    // still uses them.
    receiver_.reset();
    DataRootTest::TearDown();
  }

  // `count` is the total since the last NewReceiver, not the number of new messages. Returns false
  // if fewer have arrived after 5 seconds.
  bool WaitMessages(std::size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 5s, [&] { return received_.size() >= count; });
  }
  // Returns a copy made under the lock, so a test can go through it while further messages arrive.
  std::vector<Received> Messages() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<InterfaceInfo> Status() const { return receiver_->GetStatus(); }

  // Declared before the receiver, so it captures from before the receiver's creation until after
  // its end.
  brd_test::LogCapture log_;
  // Optional so that NewReceiver can destroy one receiver and build the next in the same place.
  std::optional<SyslogReceiver> receiver_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Received> received_;
};

// One entry has three spellings: log lines put IPv6 addresses in brackets, status records separate
// the port with a slash, and folder names replace each colon by a dash, so "fe80::1" with port
// 1468 becomes "fe80--1_1468". The address is used as configured: "::0" is not shortened to "::".
TEST(ReceiverNames, Table) {
  struct Case {
    const char* protocol;
    const char* addr;
    std::uint16_t port;
    const char* entry_name;   // the log lines'
    const char* record_name;  // the status record's, as an open listener's
    const char* tls_dir;
  };
  const Case cases[] = {
      {"UDP", "0.0.0.0", 514, "UDP/0.0.0.0:514", "UDP/0.0.0.0/514", "0.0.0.0_514"},
      {"UDP", "::", 514, "UDP/[::]:514", "UDP/::/514", "--_514"},
      {"TLS", "::0", 6514, "TLS/[::0]:6514", "TLS/::0/6514", "--0_6514"},
      {"TCP", "fe80::1", 1468, "TCP/[fe80::1]:1468", "TCP/fe80::1/1468", "fe80--1_1468"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry_name);
    syslog::IntfConfig entry;
    entry.addr = c.addr;
    entry.port = c.port;
    EXPECT_EQ(syslog::ReceiverEntryName(c.protocol, entry), c.entry_name);
    EXPECT_EQ(syslog::ReceiverRecordName(c.protocol, entry), c.record_name);
    EXPECT_EQ(syslog::TlsClientDirName(entry), c.tls_dir);
  }
}

TEST_F(ReceiverTest, FirstApplyWithoutEntriesStartsNoThread) {
  // Nothing is configured and nothing was open before, so there is no work a thread would be
  // needed for.
  receiver_->Apply({});
  EXPECT_TRUE(Status().empty());
  EXPECT_EQ(CountLines(log_.Lines(), "has been started."), 0u);
}

TEST_F(ReceiverTest, LoggerMessagesArriveOverUdpAndTcp) {
  const std::uint16_t udp_port = brd_test::FreeLoopbackPort();
  const std::uint16_t tcp_port = brd_test::FreeLoopbackPort();
  SyslogReceiverConfig config;
  config.udp.push_back(Udp("127.0.0.1", udp_port));
  config.tcp.push_back(Tcp("127.0.0.1", tcp_port));
  receiver_->Apply(config);
  // The threads write their start lines themselves, maybe after Apply has returned, so the line is
  // waited for.
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] { return CountLines(log_.Lines(), "[Receiver] Thread 2/2 has been started.") == 1; },
      5s));

  const auto udp = brd_test::RunTool({"logger", "--udp", "-n", "127.0.0.1", "-P",
                                      std::to_string(udp_port), "-t", "rcvtest", "over udp"},
                                     10s, "");
  ASSERT_EQ(udp.exit_code, 0);
  // Waiting for the UDP message before the TCP one is sent fixes the order, and messages[0] and
  // messages[1] below depend on it.
  ASSERT_TRUE(WaitMessages(1));
  const auto tcp = brd_test::RunTool({"logger", "--tcp", "-n", "127.0.0.1", "-P",
                                      std::to_string(tcp_port), "-t", "rcvtest", "over tcp"},
                                     10s, "");
  ASSERT_EQ(tcp.exit_code, 0);
  ASSERT_TRUE(WaitMessages(2));

  const auto messages = Messages();
  const std::string udp_name = "UDP/127.0.0.1/" + std::to_string(udp_port);
  const std::string tcp_name = "TCP/127.0.0.1/" + std::to_string(tcp_port);
  EXPECT_EQ(messages[0].listener, udp_name);
  // `logger` puts its own header in front of the text, so the test looks for the tag and the text
  // instead of comparing the whole message.
  EXPECT_NE(messages[0].text.find("rcvtest"), std::string::npos) << messages[0].text;
  EXPECT_NE(messages[0].text.find("over udp"), std::string::npos) << messages[0].text;
  EXPECT_EQ(messages[0].sender, "127.0.0.1");
  EXPECT_EQ(messages[1].listener, tcp_name);
  EXPECT_NE(messages[1].text.find("over tcp"), std::string::npos) << messages[1].text;

  const auto status = Status();
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0].name, udp_name);  // UDP records before TCP ones
  EXPECT_EQ(status[0].status, 0);
  EXPECT_EQ(status[0].messages_received, 1u);
  EXPECT_EQ(status[1].name, tcp_name);
  EXPECT_EQ(status[1].messages_received, 1u);
}

TEST_F(ReceiverTest, PortHeldBySocatFailsUntilSocatExits) {
  for (const bool udp : {true, false}) {
    SCOPED_TRACE(udp ? "udp" : "tcp");
    const std::uint16_t port = brd_test::FreeLoopbackPort();
    Socat socat(udp, port);
    ASSERT_TRUE(socat.WaitHolding());
    SyslogReceiverConfig config;
    // One second, so that retries happen within the waits below.
    config.bind_retry_interval = 1;
    if (udp) {
      config.udp.push_back(Udp("127.0.0.1", port));
    } else {
      config.tcp.push_back(Tcp("127.0.0.1", port));
    }
    // Marks where this round's log begins; the TCP round would otherwise count the failure line of
    // the UDP round too.
    const std::size_t first_line = log_.Lines().size();
    receiver_->Apply(config);

    const std::string protocol = udp ? "UDP" : "TCP";
    // The log line writes the port after a colon, the status record after a slash, so the two
    // names are built separately.
    const std::string entry_name = protocol + "/127.0.0.1:" + std::to_string(port);
    const std::string text =
        "Another service or application uses this protocol/network address/port. Occupied by: "
        "/usr/bin/socat.";
    auto status = Status();
    // Also holds in the TCP round, where the new configuration no longer has the UDP listener of
    // the first round.
    ASSERT_EQ(status.size(), 1u);
    // Named in the status as the listener will be once it opens.
    EXPECT_EQ(status[0].name, protocol + "/127.0.0.1/" + std::to_string(port));
    EXPECT_EQ(status[0].status, 2);
    EXPECT_EQ(status[0].error, text);
    EXPECT_EQ(status[0].messages_received, 0u);
    std::string json;
    status[0].AppendJson(json);
    EXPECT_NE(json.find("\"a\":0"), std::string::npos) << json;
    // Error 98 is EADDRINUSE on Linux, the error bind gives for a port in use.
    EXPECT_EQ(CountLines(log_.Lines(),
                         "E [Receiver] Failed to create interface " + entry_name + ". Error 98: " +
                             text,
                         first_line),
              1u);
    if (udp) {
      // The troubleshooting page quotes the line as printed, for a listener on 0.0.0.0:514,
      // so that a search of the log for the page's text finds it.
      std::string quoted = TroubleshootingLine("[Receiver] Failed to create interface ");
      ASSERT_FALSE(quoted.empty());
      if (const auto at = quoted.find("UDP/0.0.0.0:514"); at != std::string::npos)
        quoted.replace(at, 15, entry_name);
      // The page ends its quote with an ellipsis, several bytes in UTF-8, so its size is taken
      // from the literal. What remains is a prefix of the printed line, which CountLines finds as
      // a substring.
      ASSERT_TRUE(quoted.ends_with("…"));
      quoted.resize(quoted.size() - std::string_view("…").size());
      EXPECT_EQ(CountLines(log_.Lines(), "E " + quoted, first_line), 1u) << quoted;
    }

    // A retry runs meanwhile (every second) and fails silently.
    std::this_thread::sleep_for(1500ms);
    // The count stays at 1 although 1500 ms cover at least one retry at an interval of 1 second.
    EXPECT_EQ(CountLines(log_.Lines(), "Failed to create interface", first_line), 1u);
    ASSERT_EQ(Status().size(), 1u);

    socat.Stop();
    const std::string listener_name = protocol + "/127.0.0.1/" + std::to_string(port);
    // The name was the same while the entry failed, so the change of status from 2 to 0 is what
    // shows that a retry has opened the port.
    EXPECT_TRUE(brd_test::WaitUntil(
        [&] {
          status = Status();
          return status.size() == 1 && status[0].name == listener_name && status[0].status == 0;
        },
        5s));
    EXPECT_EQ(CountLines(log_.Lines(), "Failed to create interface", first_line), 1u);
  }
}

TEST_F(ReceiverTest, AnApplyDropsTheEntriesStillWaitingForTheirPort) {
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  Socat socat(true, port);
  ASSERT_TRUE(socat.WaitHolding());
  SyslogReceiverConfig config;
  config.bind_retry_interval = 1;
  config.udp.push_back(Udp("127.0.0.1", port));
  receiver_->Apply(config);
  ASSERT_EQ(Status().size(), 1u);

  // The same entry moves to another port, which makes the first port one that is no longer
  // configured.
  config.udp.back().port = brd_test::FreeLoopbackPort();
  // Applied while socat still holds the old port, so the old entry is waiting for a retry at the
  // moment it is dropped.
  receiver_->Apply(config);
  socat.Stop();
  // Two retry intervals: the entry that left the configuration must not open.
  std::this_thread::sleep_for(2200ms);
  const auto status = Status();
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].name, "UDP/127.0.0.1/" + std::to_string(config.udp.back().port));
  // An opened listener would also show up as a second status record; this looks for log lines of
  // the old port's interface.
  EXPECT_EQ(CountLines(log_.Lines(), "(Interface UDP/127.0.0.1/" + std::to_string(port) + ")"),
            0u);
}

TEST_F(ReceiverTest, AnyAddressesOfBothFamiliesShareAPort) {
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  SyslogReceiverConfig config;
  // "::" comes first, so the IPv4 listener has to open while the IPv6 one already has the port.
  config.udp = {Udp("::", port), Udp("0.0.0.0", port)};
  receiver_->Apply(config);
  const auto status = Status();
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0].name, "UDP/::/" + std::to_string(port));
  EXPECT_EQ(status[1].name, "UDP/0.0.0.0/" + std::to_string(port));
  EXPECT_EQ(status[0].status, 0);
  EXPECT_EQ(status[1].status, 0);

  SendDatagram(port, "six", true);
  // The first datagram must have arrived before the second is sent, as the checks below go by
  // position.
  ASSERT_TRUE(WaitMessages(1));
  SendDatagram(port, "four");
  ASSERT_TRUE(WaitMessages(2));
  const auto messages = Messages();
  EXPECT_EQ(messages[0].listener, status[0].name);
  EXPECT_EQ(messages[0].sender, "::1");
  EXPECT_EQ(messages[1].listener, status[1].name);
  // A plain IPv4 address shows that the IPv4 socket took the datagram; an IPv6 socket serving both
  // families would report ::ffff:127.0.0.1.
  EXPECT_EQ(messages[1].sender, "127.0.0.1");
}

// What a second apply does with a live listener, told by its log lines and its counters.
TEST_F(ReceiverTest, ReconcileTable) {
  // Kept and UpdatedInPlace leave the listener and its counters alone. Reopened and Moved replace
  // it, under the same name or with a new port, and count from 0. Closed removes it.
  enum class Outcome { Kept, UpdatedInPlace, Reopened, Moved, Closed };
  struct Case {
    const char* name;
    bool tcp;
    // Edits a copy of the first entry, or sets `drop` to leave it out. The stream type serves UDP
    // rows too, as it also has the fields they change; the lambdas capture nothing and so convert
    // to plain function pointers.
    void (*change)(syslog::StreamIntfConfig& entry, std::uint16_t other_port, bool& drop);
    Outcome outcome;
  };
  using E = syslog::StreamIntfConfig;
  const Case cases[] = {
      {"udp same entry", false, [](E&, std::uint16_t, bool&) {}, Outcome::Kept},
      {"udp max_msg_len", false, [](E& e, std::uint16_t, bool&) { e.max_msg_len = 200; },
       Outcome::UpdatedInPlace},
      {"udp max_session_history", false,
       [](E& e, std::uint16_t, bool&) { e.max_session_history = 7; }, Outcome::UpdatedInPlace},
      {"udp socket_buffer_size", false,
       [](E& e, std::uint16_t, bool&) { e.socket_buffer_size = 300000; }, Outcome::Reopened},
      {"udp port", false, [](E& e, std::uint16_t other, bool&) { e.port = other; },
       Outcome::Moved},
      {"udp removed", false, [](E&, std::uint16_t, bool& drop) { drop = true; },
       Outcome::Closed},
      {"tcp same entry", true, [](E&, std::uint16_t, bool&) {}, Outcome::Kept},
      {"tcp max_concurrent_sessions", true,
       [](E& e, std::uint16_t, bool&) { e.max_concurrent_sessions = 3; },
       Outcome::UpdatedInPlace},
      {"tcp socket_buffer_size", true,
       [](E& e, std::uint16_t, bool&) { e.socket_buffer_size = 0; }, Outcome::Reopened},
      {"tcp port", true, [](E& e, std::uint16_t other, bool&) { e.port = other; },
       Outcome::Moved},
      {"tcp removed", true, [](E&, std::uint16_t, bool& drop) { drop = true; }, Outcome::Closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts with an empty message list, so WaitMessages(1) and WaitMessages(2) count
    // this row's messages.
    NewReceiver();
    const std::uint16_t port = brd_test::FreeLoopbackPort();
    const std::uint16_t other_port = brd_test::FreeLoopbackPort();
    const std::string protocol = c.tcp ? "TCP" : "UDP";
    E entry;
    entry.addr = "127.0.0.1";
    entry.port = port;
    const auto config_of = [&](const E& e, bool drop) {
      SyslogReceiverConfig config;
      if (drop) {
        config.udp.push_back(Udp("127.0.0.1", brd_test::FreeLoopbackPort()));  // keeps the apply non-empty
      } else if (c.tcp) {
        syslog::TcpIntfConfig t;
        // Copies the shared stream fields into a TCP entry and leaves whatever the TCP type adds
        // at its defaults.
        static_cast<syslog::StreamIntfConfig&>(t) = e;
        config.tcp.push_back(t);
      } else {
        syslog::UdpIntfConfig u;
        // Copies just the part that UDP entries share with the others; the fields that belong to
        // streams stay behind.
        static_cast<syslog::IntfConfig&>(u) = e;
        config.udp.push_back(u);
      }
      return config;
    };
    receiver_->Apply(config_of(entry, false));
    ASSERT_EQ(Status().size(), 1u);
    // One message counted before the change.
    if (c.tcp) {
      ASSERT_EQ(brd_test::RunTool({"logger", "--tcp", "-n", "127.0.0.1", "-P",
                                   std::to_string(port), "before"},
                                  10s, "")
                    .exit_code,
                0);
    } else {
      SendDatagram(port, "before");
    }
    // The message must be counted before the second Apply, since its count tells a kept listener
    // from a new one.
    ASSERT_TRUE(WaitMessages(1));

    E changed = entry;
    bool drop = false;
    c.change(changed, other_port, drop);
    // Taken after the first Apply, whose own "have been created" line must not be counted.
    const std::size_t from = log_.Lines().size();
    receiver_->Apply(config_of(changed, drop));
    const auto lines = log_.Lines();
    const std::size_t destroyed =
        CountLines(lines, "[Receiver] 1 " + protocol + " interface(s) have been destroyed.", from);
    const std::size_t created =
        CountLines(lines, "[Receiver] 1 " + protocol + " interface(s) have been created.", from);
    const auto status = Status();
    // In the rows that drop the entry, the one record is the substitute UDP listener.
    ASSERT_EQ(status.size(), 1u);
    const InterfaceInfo& record = status[0];
    EXPECT_EQ(record.status, 0);
    const std::string name = protocol + "/127.0.0.1/" + std::to_string(changed.port);
    switch (c.outcome) {
      case Outcome::Kept:
      case Outcome::UpdatedInPlace:
        EXPECT_EQ(destroyed, 0u);
        EXPECT_EQ(created, 0u);
        EXPECT_EQ(record.name, name);
        EXPECT_EQ(record.messages_received, 1u);  // the same listener counts on
        break;
      case Outcome::Reopened:
      case Outcome::Moved:
        EXPECT_EQ(destroyed, 1u);
        EXPECT_EQ(created, 1u);
        EXPECT_EQ(record.name, name);
        EXPECT_EQ(record.messages_received, 0u);
        break;
      case Outcome::Closed:
        // `created` is left unchecked: the substitute listener is itself a new UDP interface, so
        // the number would be 1 in the UDP row and 0 in the TCP row.
        EXPECT_EQ(destroyed, 1u);
        // rfind with position 0 can match at the very beginning alone, so this tests for a prefix.
        EXPECT_NE(record.name.rfind("UDP/127.0.0.1/", 0), std::string::npos);
        EXPECT_EQ(record.messages_received, 0u);
        break;
    }
    if (c.outcome == Outcome::UpdatedInPlace) {
      if (c.tcp) {
        EXPECT_EQ(record.max_sessions, 3);  // applied at once
      } else if (changed.max_msg_len != entry.max_msg_len) {
        EXPECT_EQ(record.current_max_msg_len, entry.max_msg_len);  // after the awaited datagram
        SendDatagram(port, "after");
        // Two in all: "before" from above and this datagram, after which the new limit of 200 must
        // be in force.
        ASSERT_TRUE(WaitMessages(2));
        EXPECT_EQ(Status()[0].current_max_msg_len, 200);
      } else {
        EXPECT_EQ(record.history_entries, 0);  // a new history size starts it empty
      }
    }
  }
}

TEST_F(ReceiverTest, EmptyConfigurationEndsTheThreadsAndALaterApplyStartsNewOnes) {
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  SyslogReceiverConfig config;
  config.udp.push_back(Udp("127.0.0.1", port));
  receiver_->Apply(config);
  receiver_->Apply({});
  EXPECT_TRUE(Status().empty());
  // Once the last socket has closed the threads run out of work and end by themselves.
  // The two threads end in either order.
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] {
        const auto lines = log_.Lines();
        return CountLines(lines, "[Receiver] Thread 1/2 has been stopped.") == 1 &&
               CountLines(lines, "[Receiver] Thread 2/2 has been stopped.") == 1;
      },
      5s));

  receiver_->Apply(config);
  // Taken right after Apply returns, so the lines below show that the old threads were waited for
  // within that call, before new ones took over.
  const auto lines = log_.Lines();
  EXPECT_EQ(CountLines(lines, "[Receiver] Waiting for thread 1/2 to finish..."), 1u);
  EXPECT_EQ(CountLines(lines, "[Receiver] Thread 2/2 has finished its work."), 1u);
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] { return CountLines(log_.Lines(), "[Receiver] Thread 2/2 has been started.") == 2; },
      5s));
  SendDatagram(port, "again");
  ASSERT_TRUE(WaitMessages(1));
  EXPECT_EQ(Messages()[0].text, "again");
}

TEST_F(ReceiverTest, BadAddressIsAFailedRecordAndIntervalZeroRetriesNothing) {
  SyslogReceiverConfig config;
  // Interval 0 turns retries off, so a failed entry stays failed until the next Apply.
  config.bind_retry_interval = 0;
  config.udp.push_back(Udp("1.2.3", 514));
  // Port 0 is accepted: the system picks a free port at bind, while the record keeps the
  // configured 0 in its name.
  config.udp.push_back(Udp("127.0.0.1", 0));
  receiver_->Apply(config);
  const auto status = Status();
  ASSERT_EQ(status.size(), 2u);
  // The working entry was configured second but is listed first.
  EXPECT_EQ(status[0].name, "UDP/127.0.0.1/0");  // live listeners first
  EXPECT_EQ(status[1].name, "UDP/1.2.3/514");
  EXPECT_EQ(status[1].status, 2);
  EXPECT_FALSE(status[1].error.empty());
  EXPECT_EQ(CountLines(log_.Lines(), "E [Receiver] Failed to create interface UDP/1.2.3:514."),
            1u);

  // Only the failed entry: no listener and no retry, so no thread is needed.
  config.udp.pop_back();
  receiver_->Apply(config);
  ASSERT_EQ(Status().size(), 1u);
  // The second Apply tries the failed entry again and logs it again, which makes 2 lines over the
  // whole test.
  EXPECT_EQ(CountLines(log_.Lines(), "Failed to create interface UDP/1.2.3:514."), 2u);
}

TEST_F(ReceiverTest, TlsListenersOpenUpdateAndReopen) {
  // A self-signed certificate with its key in the certificate store.
  const fs::path work = brd_test::TestRoot() / "tls-work";
  fs::create_directories(work);
  const auto made = brd_test::RunTool(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
       "-noenc", "-keyout", (work / "k.pem").string(), "-out", (work / "c.pem").string(),
       "-subj", "/CN=localhost", "-days", "2"},
      30s, "");
  ASSERT_EQ(made.exit_code, 0);
  {
    // The enclosing block closes the file, so certificate and key are fully written before Apply
    // reads them. The entry names the certificate "server", without the ".pem" ending.
    std::ofstream store(core::GetCertificatesDir(true) / "server.pem");
    store << std::ifstream(work / "c.pem").rdbuf() << std::ifstream(work / "k.pem").rdbuf();
  }
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  syslog::TlsIntfConfig tls;
  tls.addr = "127.0.0.1";
  tls.port = port;
  tls.tls.certificate = "server";
  SyslogReceiverConfig config;
  config.tls.push_back(tls);
  // A second entry whose certificate does not exist: it must become a failed record of its own and
  // not keep the first listener from opening.
  syslog::TlsIntfConfig missing = tls;
  missing.port = brd_test::FreeLoopbackPort();
  missing.tls.certificate = "absent";
  config.tls.push_back(missing);
  receiver_->Apply(config);

  const std::string name = "TLS/127.0.0.1/" + std::to_string(port);
  auto status = Status();
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0].name, name);
  EXPECT_EQ(status[0].status, 0);
  EXPECT_EQ(status[1].name, "TLS/127.0.0.1/" + std::to_string(missing.port));
  EXPECT_EQ(status[1].status, 2);

  const auto sent = brd_test::RunTool(
      {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port)}, 20s,
      "<13>over tls\n");
  // The exit code of `openssl` is not checked; the message's arrival is the proof, and the tool's
  // output is printed if it fails to come.
  ASSERT_TRUE(WaitMessages(1)) << sent.out;
  EXPECT_EQ(Messages()[0].listener, name);
  EXPECT_EQ(Messages()[0].text, "<13>over tls");

  // The handshake limit changes in place; the protocol floor shapes the TLS context.
  config.tls.pop_back();
  config.tls[0].tls.timeout = 3000;
  std::size_t from = log_.Lines().size();
  receiver_->Apply(config);
  // The shortened text matches both the "destroyed" and the "created" line, so 0 means that no
  // listener was closed or opened. The entry removed just before had no open listener to destroy.
  EXPECT_EQ(CountLines(log_.Lines(), "interface(s) have been", from), 0u);
  EXPECT_EQ(Status().at(0).messages_received, 1u);

  config.tls[0].tls.min_protocol = 4;
  from = log_.Lines().size();
  receiver_->Apply(config);
  EXPECT_EQ(CountLines(log_.Lines(), "[Receiver] 1 TLS interface(s) have been destroyed.", from),
            1u);
  EXPECT_EQ(CountLines(log_.Lines(), "[Receiver] 1 TLS interface(s) have been created.", from),
            1u);
  status = Status();
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].name, name);
  // The name is unchanged, so the count going from 1 back to 0 is what shows a new listener in the
  // status.
  EXPECT_EQ(status[0].messages_received, 0u);
}

TEST_F(ReceiverTest, TlsClientFoldersOfEntriesNoLongerConfiguredGo) {
  const fs::path root = core::GetTlsClientsDir(true);
  // Has a subfolder, so removing it must work on a folder that is not empty.
  fs::create_directories(root / "0.0.0.0_6514" / "fingerprints");
  fs::create_directories(root / "--_6514");
  // The file and the symbolic link are not folders of an entry and must outlast the clean-up, the
  // link even though it leads to a folder.
  std::ofstream(root / "notes.txt") << "kept";
  fs::create_directory_symlink(root / "--_6514", root / "link_6514");

  // The empty configuration only closes listeners: the allow-lists stay.
  receiver_->Apply({});
  EXPECT_TRUE(fs::exists(root / "0.0.0.0_6514"));

  SyslogReceiverConfig config;
  config.bind_retry_interval = 0;
  syslog::TlsIntfConfig tls;
  // "::" with port 6514 gives the folder name "--_6514", the one folder that is still configured.
  // No certificate is set and the listener's state is not checked: the test is about which entries
  // the configuration names.
  tls.addr = "::";
  tls.port = 6514;
  config.tls.push_back(tls);
  receiver_->Apply(config);
  EXPECT_FALSE(fs::exists(root / "0.0.0.0_6514"));
  EXPECT_TRUE(fs::is_directory(root / "--_6514"));
  EXPECT_TRUE(fs::is_regular_file(root / "notes.txt"));
  // is_symlink looks at the link itself and does not follow it to its target.
  EXPECT_TRUE(fs::is_symlink(root / "link_6514"));
}

}  // namespace
