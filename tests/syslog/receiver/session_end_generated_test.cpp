// The table of the ways the collector's side ends a stream session or refuses a connection,
// generated from the listener's own list (kSessionEnds): every value x TCP and TLS (where the
// path applies) x sender (a client writing a burst of line-feed ended or octet-counted numbered
// messages at once right after its connect, a flooder writing continuously), each provoked
// against a real receiver. The oracle: every message the client's system saw acknowledged is
// delivered or counted (the drop callback, and the "... they have been discarded." warning that
// names the client), nothing is delivered twice or out of order, and the session's end line
// names the path the row provoked.
// BRD_SESSION_END_SEED (row order) and BRD_SESSION_END_REPEATS (tables run) make a long run by
// hand.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "core/core_common.h"
#include "syslog/receiver/session_end.h"
#include "syslog/receiver/syslog_receiver.h"
#include "tests/support/data_root.h"
#include "tests/support/free_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/numbered_sender.h"
#include "tests/support/processes.h"
#include "tests/support/short_wait.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_clients.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brd_test::StreamFlood;
using syslog::SessionEnd;

enum class Transport { Tcp, Tls };
// Lines and Frames: a burst written at once right after the connect; Flood: written
// continuously until the connection ends.
enum class Sender { Lines, Frames, Flood };

constexpr const char* TransportName(Transport t) { return t == Transport::Tcp ? "TCP" : "TLS"; }
constexpr const char* SenderName(Sender s) {
  return s == Sender::Lines ? "burst of lines" : s == Sender::Frames ? "burst of frames" : "flood";
}

// Where a path applies: its transports, and whether the senders write through it (false: the
// path's own client, which gets no message through, is its one row).
struct Reach {
  bool tcp = false;
  bool tls = false;
  bool senders = true;
};

// The rows of a value; nullopt: the test has no way to provoke it, which fails the table.
std::optional<Reach> ReachOf(SessionEnd end) {
  switch (end) {
    case SessionEnd::None:
      return Reach{false, false, false};  // not an end
    case SessionEnd::ClientEnded:
    case SessionEnd::ReadError:
    case SessionEnd::RefusedAtLimit:
    case SessionEnd::RefusedAtStop:
    case SessionEnd::Evicted:
    case SessionEnd::Idle:
    case SessionEnd::ListenerRemoved:
    case SessionEnd::ListenerReopened:
    case SessionEnd::ListenerStopped:
    case SessionEnd::DeliveryEnded:
      return Reach{true, true, true};
    case SessionEnd::IdentityRefused:
    case SessionEnd::HandshakeFailed:
      return Reach{false, true, true};
    case SessionEnd::HandshakeTimeout:
      return Reach{false, true, false};
    case SessionEnd::Count:
      break;
  }
  return std::nullopt;
}


struct Row {
  int id = 0;
  SessionEnd end = SessionEnd::None;
  Transport transport = Transport::Tcp;
  Sender sender = Sender::Lines;
  std::string Name() const {
    return std::string(syslog::SessionEndName(end)) + ", " + TransportName(transport) + ", " +
           SenderName(sender);
  }
};

// The first 40 bytes of a TLS 1.2 ClientHello whose record announces 512 bytes: the server waits
// for the rest until its handshake limit.
constexpr char kHalfClientHello[] =
    "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"
    "0123456789abcdef0123456789abcdef\x00";

// One row's receiver and what it delivered and counted.
class RowRun {
 public:
  // The row's client connects from an address of its own, 127.1.X.Y, so that the lines that
  // name it are the row's, whatever port it gets.
  explicit RowRun(const Row& row)
      : row_(row),
        prefix_("<14>row-" + std::to_string(row.id) + " "),
        source_((127u << 24) | (1u << 16) | static_cast<std::uint32_t>(row.id / 250) << 8 |
                static_cast<std::uint32_t>(row.id % 250 + 1)) {}

  // The client under test's outcome.
  struct Outcome {
    std::uint16_t port = 0;
    std::uint64_t started = 0, acknowledged = 0;
    bool connected = false;
  };

  void Run(const brd_test::LogCapture& log) {
    SCOPED_TRACE(row_.Name());
    port_ = brd_test::FreeLoopbackPort();
    ASSERT_NE(port_, 0);
    receiver_ = std::make_unique<syslog::SyslogReceiver>(
        2,
        [this](syslog::ReceiveTime, std::string_view, const boost::asio::ip::address&,
               std::string_view text) { OnMessage(text); },
        syslog::FlowGate{}, [this](std::uint64_t n) { dropped_ += n; });
    receiver_->Apply(Config(false));
    ASSERT_TRUE(brd_test::WaitUntil([&] { return Listening(); }, 10s));
    Provoke();
    if (::testing::Test::HasFatalFailure()) return;
    // The session's end is logged after its last count.
    brd_test::WaitUntil([&] { return !EndsOf(log).empty(); }, 10s);
    receiver_->Close(2s);
    receiver_.reset();  // no delivery after this
    Check(log);
  }

 private:
  syslog::SyslogReceiverConfig Config(bool changed) const {
    syslog::SyslogReceiverConfig config;
    syslog::StreamIntfConfig entry;
    entry.addr = "127.0.0.1";
    entry.port = port_;
    if (changed) entry.socket_buffer_size = 1000000;  // the listener is reopened for it
    switch (row_.end) {
      case SessionEnd::RefusedAtLimit:
        entry.max_concurrent_sessions = 1;
        entry.disconnect_oldest = false;
        break;
      case SessionEnd::Evicted:
        entry.max_concurrent_sessions = 1;
        entry.disconnect_oldest = true;
        break;
      case SessionEnd::Idle:
        entry.disconnect_inactive_sec = 1;
        break;
      default:
        break;
    }
    if (row_.transport == Transport::Tcp) {
      syslog::TcpIntfConfig tcp;
      static_cast<syslog::StreamIntfConfig&>(tcp) = entry;
      config.tcp.push_back(tcp);
    } else {
      syslog::TlsIntfConfig tls;
      static_cast<syslog::StreamIntfConfig&>(tls) = entry;
      tls.tls.certificate = "server";
      if (row_.end == SessionEnd::HandshakeTimeout) tls.tls.timeout = 300;
      if (row_.end == SessionEnd::IdentityRefused) tls.tls.client_auth = 2;
      config.tls.push_back(tls);
    }
    return config;
  }

  bool Listening() const {
    for (const syslog::InterfaceInfo& info : receiver_->GetStatus())
      if (info.name.ends_with("/" + std::to_string(port_)) && info.status == 0) return true;
    return false;
  }
  int ConnectedSessions() const {
    for (const syslog::InterfaceInfo& info : receiver_->GetStatus())
      if (info.name.ends_with("/" + std::to_string(port_))) return info.current_sessions;
    return -1;
  }

  void OnMessage(std::string_view text) {
    if (text.starts_with("<14>hold")) {
      ++held_;
      brd_test::WaitUntil([&] { return !hold_.load(); }, 30s);
      return;
    }
    if (!text.starts_with(prefix_)) return;
    text.remove_prefix(prefix_.size());
    std::lock_guard lock(mutex_);
    const std::string expected = std::to_string(next_);
    if (!cut_ && text == expected) {
      ++next_;
    } else if (!cut_ && expected.starts_with(text)) {
      cut_ = true;  // an unfinished message delivered as it stood: it must be the last
      ++next_;
    } else if (bad_.empty()) {
      bad_ = std::string(text) + " where " + expected + " was due";
    }
  }

  std::unique_ptr<StreamFlood> StartSender(StreamFlood::Kind kind) {
    StreamFlood::Mode mode = StreamFlood::Mode::Numbered;
    if (row_.sender == Sender::Lines) mode = StreamFlood::Mode::Burst;
    if (row_.sender == Sender::Frames) mode = StreamFlood::Mode::BurstCounted;
    const auto limit = row_.end == SessionEnd::Idle ? 1s : 60s;
    return std::make_unique<StreamFlood>(port_, kind, prefix_, limit, mode, source_);
  }
  StreamFlood::Kind Kind() const {
    return row_.transport == Transport::Tcp ? StreamFlood::Kind::Tcp : StreamFlood::Kind::Tls;
  }
  // The sender has written (a burst all acknowledged, a flood its first 256 KiB) or is done.
  static bool Going(const StreamFlood& s) {
    return s.Done() || s.Acknowledged() == StreamFlood::kBurst || s.Written() > 256 * 1024;
  }

  // A client that holds a place: connected (TLS: its handshake done), silent, or writing one
  // message that the receiver's delivery holds (`hold`).
  struct Holder {
    std::unique_ptr<brd_test::SilentClient> tcp;
    std::unique_ptr<brd_test::RawTlsClient> tls;
  };
  Holder Hold(bool write) const {
    Holder h;
    if (row_.transport == Transport::Tcp) {
      h.tcp = std::make_unique<brd_test::SilentClient>(port_);
      if (write) ::send(h.tcp->Fd(), "<14>hold\n", 9, MSG_NOSIGNAL);
    } else {
      h.tls = std::make_unique<brd_test::RawTlsClient>(port_);
      if (write) h.tls->Write("<14>hold\n");
    }
    return h;
  }

  void Provoke() {
    std::unique_ptr<StreamFlood> sender;
    // The sender under way, its session accepted.
    const auto start = [&](StreamFlood::Kind kind) {
      sender = StartSender(kind);
      return brd_test::WaitUntil(
          [&] { return Going(*sender) && (sender->Done() || ConnectedSessions() >= 1); }, 20s);
    };
    std::vector<Holder> holders;
    // The receiver's two I/O threads held in the delivery of two holders' messages, until
    // `hold_` is cleared.
    const auto hold_threads = [&] {
      hold_ = true;
      holders.push_back(Hold(true));
      holders.push_back(Hold(true));
      return brd_test::WaitUntil([&] { return held_.load() == 2; }, 10s);
    };
    std::unique_ptr<brd_test::SilentClient> stalled;
    switch (row_.end) {
      case SessionEnd::ClientEnded:
      case SessionEnd::ReadError:
        ASSERT_TRUE(start(Kind()));
        sender->EndOwnSide(row_.end == SessionEnd::ReadError);
        break;
      case SessionEnd::RefusedAtLimit:
        holders.push_back(Hold(false));
        ASSERT_TRUE(brd_test::WaitUntil([&] { return ConnectedSessions() == 1; }, 10s));
        sender = StartSender(Kind());
        break;
      case SessionEnd::RefusedAtStop: {
        // The sender waits in the accept queue while the receiver closes.
        ASSERT_TRUE(hold_threads());
        sender = StartSender(Kind());
        ASSERT_TRUE(brd_test::WaitUntil([&] { return brd_test::AcceptQueueLength(port_) == 1; }, 10s));
        if (row_.transport == Transport::Tcp) {
          ASSERT_TRUE(brd_test::WaitUntil([&] { return Going(*sender); }, 20s));
        }
        std::thread close([&] { receiver_->Close(10s); });
        const bool refused = brd_test::WaitUntil([&] { return sender->Done(); }, 20s);
        hold_ = false;
        close.join();
        ASSERT_TRUE(refused);
        break;
      }
      case SessionEnd::Evicted:
        ASSERT_TRUE(start(Kind()));
        holders.push_back(Hold(false));  // the newcomer
        break;
      case SessionEnd::Idle:
        ASSERT_TRUE(start(Kind()));
        break;
      case SessionEnd::ListenerRemoved:
        ASSERT_TRUE(start(Kind()));
        receiver_->Apply({});
        break;
      case SessionEnd::ListenerReopened:
        ASSERT_TRUE(start(Kind()));
        receiver_->Apply(Config(true));
        break;
      case SessionEnd::ListenerStopped:
        ASSERT_TRUE(start(Kind()));
        receiver_->Close(10s);
        break;
      case SessionEnd::DeliveryEnded:
        // Delivery ends at once, before the session could begin its drain: the receiver's
        // threads are held meanwhile (a flood's bytes pile up unread).
        ASSERT_TRUE(start(Kind()));
        ASSERT_TRUE(hold_threads());
        receiver_->Close(0ms);
        hold_ = false;
        break;
      case SessionEnd::HandshakeTimeout:
        stalled = std::make_unique<brd_test::SilentClient>(port_, source_);
        ASSERT_EQ(::send(stalled->Fd(), kHalfClientHello, sizeof kHalfClientHello - 1,
                         MSG_NOSIGNAL),
                  static_cast<ssize_t>(sizeof kHalfClientHello - 1));
        outcome_.port = stalled->LocalPort();
        ASSERT_TRUE(stalled->WaitClosed(10s));
        break;
      case SessionEnd::IdentityRefused:
        sender = StartSender(StreamFlood::Kind::Tls);  // without a certificate
        break;
      case SessionEnd::HandshakeFailed:
        sender = StartSender(StreamFlood::Kind::Tcp);  // plain text to the TLS port
        break;
      case SessionEnd::None:
      case SessionEnd::Count:
        FAIL() << "no way to provoke this end";
    }
    if (sender) {
      ASSERT_TRUE(brd_test::WaitUntil([&] { return sender->Done(); }, 30s));
      outcome_ = {sender->LocalPort(), sender->Started(), sender->Acknowledged(),
                  sender->Connected()};
      if (row_.end == SessionEnd::HandshakeFailed) {
        outcome_.started = outcome_.acknowledged = 0;  // no message of it is a TLS record
      }
    }
  }

  // "(Client TCP/127.1.0.5:40000) ": how the receiver's lines name the row's client.
  std::string ClientPart() const {
    char address[INET_ADDRSTRLEN] = {};
    const in_addr a{htonl(source_)};
    ::inet_ntop(AF_INET, &a, address, sizeof address);
    return std::string("(Client ") + TransportName(row_.transport) + "/" + address + ":" +
           std::to_string(outcome_.port) + ") ";
  }
  // The ends the client's sessions logged.
  std::vector<std::string> EndsOf(const brd_test::LogCapture& log) const {
    const std::string end_part = ClientPart() + "The session has ended: ";
    std::vector<std::string> ends;
    for (const std::string& line : log.Lines()) {
      if (const std::size_t at = line.find(end_part); at != std::string::npos) {
        std::string name = line.substr(at + end_part.size());
        if (!name.empty() && name.back() == '.') name.pop_back();
        ends.push_back(name);
      }
    }
    return ends;
  }

  void Check(const brd_test::LogCapture& log) {
    const std::string count_part = ClientPart() + "The session ended with ";
    const std::vector<std::string> ends = EndsOf(log);
    std::uint64_t counted = 0;
    std::size_t warnings = 0;
    for (const std::string& line : log.Lines()) {
      if (const std::size_t at = line.find(count_part); at != std::string::npos) {
        EXPECT_TRUE(line.starts_with("W ") && line.ends_with("they have been discarded."))
            << line;
        counted += std::strtoull(line.c_str() + at + count_part.size(), nullptr, 10);
        ++warnings;
      }
    }
    std::uint64_t stored = 0;
    std::string bad;
    {
      std::lock_guard lock(mutex_);
      stored = next_;
      bad = bad_;
    }
    std::printf("row %d (%s): port %u, started %llu, acknowledged %llu, stored %llu, counted "
                "%llu, end \"%s\"\n",
                row_.id, row_.Name().c_str(), outcome_.port,
                static_cast<unsigned long long>(outcome_.started),
                static_cast<unsigned long long>(outcome_.acknowledged),
                static_cast<unsigned long long>(stored), static_cast<unsigned long long>(counted),
                ends.empty() ? "" : ends.front().c_str());
    EXPECT_NE(outcome_.port, 0);
    ASSERT_EQ(ends.size(), 1u) << "the client's session has one end line";
    EXPECT_EQ(ends.front(), syslog::SessionEndName(row_.end));
    EXPECT_EQ(bad, "") << "a message delivered twice or out of order";
    EXPECT_LE(stored, outcome_.started);
    EXPECT_EQ(dropped_.load(), counted) << "the drop callback and the warnings disagree";
    EXPECT_LE(warnings, 1u);
    const bool refusal_before_messages =
        row_.transport == Transport::Tls &&
        (row_.end == SessionEnd::RefusedAtLimit || row_.end == SessionEnd::RefusedAtStop);
    const bool through = row_.end != SessionEnd::RefusedAtLimit && !refusal_before_messages &&
                         row_.end != SessionEnd::HandshakeFailed &&
                         row_.end != SessionEnd::HandshakeTimeout &&
                         row_.end != SessionEnd::IdentityRefused;
    if (through) {
      EXPECT_GT(outcome_.acknowledged, 0u) << "the row's client got no message acknowledged";
    }
    if (refusal_before_messages || row_.end == SessionEnd::HandshakeFailed) {
      EXPECT_EQ(stored + counted, 0u);
    }
    // A client refused for its certificate writes right after its side of the handshake: what
    // its system saw acknowledged is counted, and nothing of it is ever stored.
    if (row_.end == SessionEnd::IdentityRefused) {
      EXPECT_EQ(stored, 0u) << "a refused client's message was stored";
    }
    EXPECT_GE(stored + counted, outcome_.acknowledged) << "acknowledged messages were lost";
  }

  const Row row_;
  const std::string prefix_;
  const std::uint32_t source_;
  std::uint16_t port_ = 0;
  std::unique_ptr<syslog::SyslogReceiver> receiver_;
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<int> held_{0};
  std::atomic<bool> hold_{false};
  std::mutex mutex_;
  std::uint64_t next_ = 0;
  bool cut_ = false;
  std::string bad_;
  Outcome outcome_;
};

class SessionEndTableTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    const brd_test::TestPki& pki = brd_test::GetTestPki();
    if (!pki.Ok()) GTEST_SKIP() << "the openssl tool could not make certificates";
    const fs::path store = core::GetCertificatesDir(true);
    fs::create_directories(store);
    std::ofstream(store / "server.pem") << brd_test::JoinPemFiles(pki.server_cert, pki.server_key);
  }
};

TEST_F(SessionEndTableTest, EveryPathKeepsOrCountsWhatItsClientSawAcknowledged) {
  brd_test::LogCapture log;
  spdlog::set_level(spdlog::level::debug);  // the end lines, without a line per message
  brd_test::ShortWait drain(core::WaitId::StreamStopDrain, 400ms);
  brd_test::ShortWait quiet(core::WaitId::StreamStopQuiet, 100ms);
  const int repeats = std::max(1, brd_test::NumberFromEnvironment("BRD_SESSION_END_REPEATS", 1));
  const int seed = brd_test::NumberFromEnvironment("BRD_SESSION_END_SEED", 1);

  std::vector<Row> rows;
  int id = 0;
  for (int repeat = 0; repeat < repeats; ++repeat) {
    for (const syslog::SessionEndInfo& info : syslog::kSessionEnds) {
      const std::optional<Reach> reach = ReachOf(info.end);
      if (!reach) {
        ADD_FAILURE() << "the table has no way to provoke \"" << info.name << "\"";
        continue;
      }
      for (const Transport t : {Transport::Tcp, Transport::Tls}) {
        if (!(t == Transport::Tcp ? reach->tcp : reach->tls)) continue;
        for (const Sender s : {Sender::Lines, Sender::Frames, Sender::Flood}) {
          if (!reach->senders && s != Sender::Lines) continue;
          rows.push_back({++id, info.end, t, s});
        }
      }
    }
  }
  std::mt19937 draw(static_cast<unsigned>(seed));
  std::shuffle(rows.begin(), rows.end(), draw);
  std::printf("seed %d, %zu rows\n", seed, rows.size());

  // A few rows at once, each on a receiver and port of its own.
  constexpr int kAtOnce = 4;
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kAtOnce; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < rows.size(); i = next++) {
        RowRun run(rows[i]);
        run.Run(log);
      }
    });
  }
  for (std::thread& w : workers) w.join();
}

}  // namespace
