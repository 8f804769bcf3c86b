#include "syslog/receiver/tls_interface.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "core/core_common.h"
#include "core/secrets.h"
#include "syslog/receiver/session_memory.h"
#include "syslog/receiver/tcp_interface.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/log_bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/short_wait.h"
#include "tests/support/time_bounds.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_clients.h"
#include "tests/support/tls_resumption.h"
#include "tests/support/proc_limits.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brd_test::ReadText;
using syslog::TlsIntfConfig;
using syslog::TlsInterface;

// Certificates made once per test process with the openssl tool: a CA, a server certificate
// (plain and with an encrypted key), two clients signed by the CA and one self-signed client.
struct Fixtures {
  fs::path dir;
  static constexpr const char* kKeyPassword = "Key pass 1";

  static bool Req(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                     "ec_paramgen_curve:prime256v1", "-days", "2"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return brd_test::RunTool(argv, 30s, "").exit_code == 0;
  }

  bool Make() {
    std::string d = (fs::temp_directory_path() / "brd-tls-XXXXXX").string();
    if (::mkdtemp(d.data()) == nullptr) return false;
    dir = d;
    const auto p = [&](const char* name) { return (dir / name).string(); };
    const std::vector<std::string> ca = {"-CA", p("ca.pem"), "-CAkey", p("ca.key")};
    const auto signed_by_ca = [&](std::vector<std::string> args) {
      args.insert(args.end(), ca.begin(), ca.end());
      return args;
    };
    bool ok = Req({"-noenc", "-keyout", p("ca.key"), "-out", p("ca.pem"), "-subj", "/CN=Test CA"}) &&
              Req({"-noenc", "-keyout", p("server.key"), "-out", p("server.crt"), "-subj",
                   "/CN=localhost"}) &&
              Req({"-passout", std::string("pass:") + kKeyPassword, "-keyout", p("server-enc.key"),
                   "-out", p("server-enc.crt"), "-subj", "/CN=localhost"}) &&
              Req(signed_by_ca({"-noenc", "-keyout", p("client.key"), "-out", p("client.pem"),
                                "-subj", "/CN=client one", "-addext",
                                "subjectAltName=DNS:Client.Example.com,IP:127.0.0.1"})) &&
              Req(signed_by_ca({"-noenc", "-keyout", p("other.key"), "-out", p("other.pem"),
                                "-subj", "/CN=other client", "-addext",
                                "subjectAltName=DNS:other.example.com"})) &&
              Req({"-noenc", "-keyout", p("self.key"), "-out", p("self.pem"), "-subj",
                   "/CN=self client"});
    return ok;
  }
  std::string Path(const char* name) const { return (dir / name).string(); }
};

// Made on first use and removed when the test process ends.
const Fixtures& Certs() {
  static const struct Holder {
    Holder() { ok = fixtures.Make(); }
    ~Holder() {
      std::error_code ignored;
      if (!fixtures.dir.empty()) fs::remove_all(fixtures.dir, ignored);
    }
    Fixtures fixtures;
    bool ok = false;
  } holder;
  static const Fixtures none;
  return holder.ok ? holder.fixtures : none;
}

// "sha256:AB:..." from what `openssl x509 -fingerprint -sha256` prints for the certificate.
std::string FingerprintLine(const std::string& cert) {
  const brd_test::ToolResult r =
      brd_test::RunTool({"openssl", "x509", "-fingerprint", "-sha256", "-noout", "-in", cert});
  const std::size_t eq = r.out.find('=');
  if (r.exit_code != 0 || eq == std::string::npos) return {};
  std::string hex = r.out.substr(eq + 1);
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  return "sha256:" + hex;
}

bool HasLine(const std::vector<std::string>& lines, std::string_view part) {
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

class TlsListenerTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    if (Certs().dir.empty()) GTEST_SKIP() << "the openssl tool could not make certificates";
    const fs::path store = core::GetCertificatesDir(true);
    fs::create_directories(store / "ca");
    std::ofstream(store / "server.pem") << ReadText(Certs().Path("server.crt"))
                                        << ReadText(Certs().Path("server.key"));
    std::ofstream(store / "locked.pem") << ReadText(Certs().Path("server-enc.crt"))
                                        << ReadText(Certs().Path("server-enc.key"));
    fs::copy_file(Certs().Path("ca.pem"), store / "ca" / "testca.pem");
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  void TearDown() override {
    for (auto& listener : listeners_) listener->Stop();
    listeners_.clear();
    work_.reset();
    for (auto& t : threads_) t.join();
    DataRootTest::TearDown();
  }

  static TlsIntfConfig Entry() {
    TlsIntfConfig entry;
    entry.addr = "127.0.0.1";
    entry.port = 0;
    entry.tls.certificate = "server";
    return entry;
  }

  // What the fixture's listeners hand each message to: the texts, kept in order.
  syslog::MessageCallback Deliver() {
    return [this](syslog::ReceiveTime, std::string_view, const asio::ip::address&,
                  std::string_view text) {
      std::lock_guard lock(mutex_);
      received_.emplace_back(text);
      cv_.notify_all();
    };
  }
  syslog::DropCallback CountDropped() {
    return [this](std::uint64_t messages) { dropped_ += messages; };
  }
  boost::system::result<std::shared_ptr<TlsInterface>> TryOpen(const TlsIntfConfig& entry) {
    auto listener = TlsInterface::Create(ioc_, entry, Deliver(), gate_, CountDropped());
    if (listener) listeners_.push_back(*listener);
    return listener;
  }
  std::shared_ptr<TlsInterface> Open(const TlsIntfConfig& entry) {
    auto listener = TryOpen(entry);
    EXPECT_TRUE(listener) << listener.error().message();
    return listener ? *listener : nullptr;
  }

  // One `openssl s_client` session that sends `text` and a line feed, then closes.
  brd_test::ToolResult Send(const std::shared_ptr<TlsInterface>& listener, const std::string& text,
                            std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {"openssl", "s_client", "-connect",
                                     "127.0.0.1:" + std::to_string(listener->LocalPort())};
    argv.insert(argv.end(), options.begin(), options.end());
    return brd_test::RunTool(argv, 20s, text + "\n");
  }
  static std::vector<std::string> ClientCert(const char* name) {
    const std::string base = Certs().Path(name);
    return {"-cert", base + ".pem", "-key", base + ".key"};
  }

  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
      return std::find(received_.begin(), received_.end(), text) != received_.end();
    });
  }
  std::vector<std::string> Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  fs::path ClientDir() { return *core::GetTlsClientDir("127.0.0.1", 0, true); }

  // A listener with the client checks `options` sets and, when `file` is named, that allow
  // list (and no other) holding `text`.
  std::shared_ptr<TlsInterface> OpenChecking(
      const std::function<void(syslog::TlsOptions&)>& options, const std::string& file,
      const std::string& text) {
    fs::remove_all(ClientDir());
    if (!file.empty()) std::ofstream(ClientDir() / file) << text;
    TlsIntfConfig entry = Entry();
    options(entry.tls);
    return Open(entry);
  }

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ioc_);
  std::vector<std::thread> threads_;
  // Stopped at the end of each test; plain TCP listeners beside the TLS ones too.
  std::vector<std::shared_ptr<syslog::StreamInterface>> listeners_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> received_;
  std::atomic<std::uint64_t> dropped_{0};  // counted by the listeners as discarded
  syslog::FlowGate gate_;  // empty unless a test sets it before opening
};

// The sum of the counts in the lines that say a session of the client at local port `port`
// ended with messages discarded.
std::uint64_t CountedInWarnings(const std::vector<std::string>& lines, std::uint16_t port) {
  const std::string part =
      "(Client TLS/127.0.0.1:" + std::to_string(port) + ") The session ended with ";
  std::uint64_t n = 0;
  for (const std::string& line : lines) {
    const std::size_t at = line.find(part);
    if (at != std::string::npos) n += std::strtoull(line.c_str() + at + part.size(), nullptr, 10);
  }
  return n;
}

using brd_test::RawTlsClient;
using brd_test::SilentClient;

// The first 40 bytes of a TLS 1.2 ClientHello whose record announces 512 bytes: the server waits
// for the rest until its handshake limit.
constexpr char kHalfClientHello[] =
    "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"
    "0123456789abcdef0123456789abcdef\x00";

TEST_F(TlsListenerTest, LastMessageOfAClientThatLeavesWithoutCloseNotify) {
  auto listener = Open(Entry());
  ASSERT_TRUE(listener);
  brd_test::LogCapture log;
  RawTlsClient client(listener->LocalPort());
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Write("<13>complete\n<13>no delimiter"));
  ASSERT_TRUE(WaitFor("<13>complete"));
  client.Drop();
  EXPECT_TRUE(WaitFor("<13>no delimiter"));
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("has occured"), std::string::npos) << line;
    EXPECT_FALSE(line.starts_with("W ")) << line;
  }
}

TEST_F(TlsListenerTest, InactiveClientIsClosedAndItsPendingBytesDelivered) {
  TlsIntfConfig entry = Entry();
  entry.disconnect_inactive_sec = 1;
  entry.tls.timeout = 300;  // the client never answers the closing notification
  auto listener = Open(entry);
  ASSERT_TRUE(listener);
  RawTlsClient client(listener->LocalPort());
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Write("<13>then silence"));
  EXPECT_TRUE(WaitFor("<13>then silence", 5s));
  EXPECT_TRUE(client.WaitClosed(5s));
}

TEST_F(TlsListenerTest, CongestionHoldsSessionBackWithoutIdleClose) {
  std::atomic<bool> congested{true};
  std::atomic<bool> open_on_next_look{false};
  gate_ = [&] {
    if (open_on_next_look) congested = false;
    return congested.load();
  };
  TlsIntfConfig entry = Entry();
  entry.disconnect_inactive_sec = 1;
  entry.tls.timeout = 300;  // the client never answers the closing notification
  auto listener = Open(entry);
  ASSERT_TRUE(listener);
  RawTlsClient client(listener->LocalPort());  // the handshake is not held back
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Write("<13>one\n<13>two\n"));
  // Past the inactivity limit: the session waits for the gate, the client is not idle.
  EXPECT_FALSE(client.WaitClosed(1500ms));
  EXPECT_TRUE(Received().empty());
  congested = false;
  ASSERT_TRUE(WaitFor("<13>two"));
  EXPECT_EQ(Received(), (std::vector<std::string>{"<13>one", "<13>two"}));
  congested = true;
  ASSERT_TRUE(client.Write("<13>three\n"));
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  brd_test::ShortWait drain(core::WaitId::StreamStopDrain, 500ms);
  // The client learns at once; what it sent comes out once the gate opens during the drain
  // (the writer behind it goes on storing): at the session's first look after the stop, not at
  // a time of the test's own, which a busy machine may give only after the drain.
  listener->Stop();
  open_on_next_look = true;
  // The drain's 500 ms, with room for a busy machine.
  EXPECT_TRUE(client.WaitClosed(brd_test::BusyBound(1s)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, brd_test::BusyBound(1s));
  ASSERT_TRUE(WaitFor("<13>three", 5s));
  EXPECT_EQ(Received(), (std::vector<std::string>{"<13>one", "<13>two", "<13>three"}));
}

// A client that stops sending and closes (close notification, then the end of its stream) when
// it sees the end of the server's stream, as the syslog forwarder does: every message it wrote
// before, in the TLS records the session had not read yet, is delivered, and no line says that
// records came after a close notification. The drain's limit and quiet time are a minute here,
// so only the client's close ends the session: how much the client writes before it sees the
// end depends on how busy the machine is, and what the production limit would cut off then is
// that limit at work, not a lost message.
TEST_F(TlsListenerTest, StopDeliversEveryMessageOfAClientThatClosesAtTheEnd) {
  brd_test::ShortWait limit(core::WaitId::StreamStopDrain, 60s);
  brd_test::ShortWait quiet(core::WaitId::StreamStopQuiet, 60s);
  auto listener = Open(Entry());
  ASSERT_TRUE(listener);
  brd_test::LogCapture log;
  RawTlsClient client(listener->LocalPort());
  ASSERT_TRUE(client.Connected());
  int sent = 0;
  std::thread stopper;
  while (!client.PeerEnded() && sent < 2'000'000) {
    std::string bytes;
    for (int i = 0; i < 50; ++i) bytes += "<14>n " + std::to_string(sent + i) + "\n";
    ASSERT_TRUE(client.Write(bytes));
    sent += 50;
    if (sent == 2000) stopper = std::thread([&] { listener->Stop(); });
  }
  client.Close();
  stopper.join();
  ASSERT_TRUE(client.PeerEnded()) << "the stop did not end the server's side";
  ASSERT_TRUE(brd_test::WaitUntil([&] { return listener->SessionCount() == 0; }, 30s));
  const std::vector<std::string> texts = Received();
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(sent));
  for (int i = 0; i < sent; ++i) ASSERT_EQ(texts[i], "<14>n " + std::to_string(i));
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("close notify"), std::string::npos) << line;
}

// A client that writes a record of a dozen messages after another, as fast as the connection
// takes them, and learns of the stop only at its next write, as the syslog forwarder does: it
// never sends again what the server's side acknowledged at the TCP level, so every message of a
// record acknowledged before the connection ended must be delivered. Repeated, because where
// the stop falls among the records varies from run to run.
TEST_F(TlsListenerTest, StopDeliversEveryRecordTheServerSideAcknowledged) {
  constexpr int kRuns = 20;
  constexpr int kPerRecord = 12;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    {
      std::lock_guard lock(mutex_);
      received_.clear();
    }
    auto listener = Open(Entry());
    ASSERT_TRUE(listener);
    RawTlsClient client(listener->LocalPort());
    ASSERT_TRUE(client.Connected());
    std::vector<std::uint64_t> record_ends;  // socket bytes written when each record was out
    std::thread stopper;
    const int stop_at = 200 + 37 * run;
    while (!client.PeerEnded() && record_ends.size() < 200000) {
      std::string bytes;
      const int first = static_cast<int>(record_ends.size()) * kPerRecord;
      for (int i = 0; i < kPerRecord; ++i)
        bytes += "<14>relay n " + std::to_string(first + i) + " via-tls\n";
      if (!client.Write(bytes)) break;
      record_ends.push_back(client.SocketBytesWritten());
      if (static_cast<int>(record_ends.size()) == stop_at)
        stopper = std::thread([&] { listener->Stop(); });
    }
    const std::optional<std::uint64_t> acked = client.SocketBytesAcknowledged();
    ASSERT_TRUE(acked);
    client.Close();
    if (stopper.joinable()) stopper.join();
    ASSERT_TRUE(brd_test::WaitUntil([&] { return listener->SessionCount() == 0; }, 10s));
    const std::size_t settled = static_cast<std::size_t>(
        std::upper_bound(record_ends.begin(), record_ends.end(), *acked) - record_ends.begin());
    const std::vector<std::string> texts = Received();
    ASSERT_GE(texts.size(), settled * kPerRecord)
        << "of " << record_ends.size() << " records written, " << settled
        << " were acknowledged";
    for (std::size_t i = 0; i < settled * kPerRecord; ++i)
      ASSERT_EQ(texts[i], "<14>relay n " + std::to_string(i) + " via-tls");
    listener->Stop();
    listeners_.clear();
  }
}

// The stop's last reads find the first part of a TLS record and nothing behind it: the client
// wrote the record whole, its kernel has sent what the window took and counts it as delivered,
// and the rest is on its way. The session waits for the rest (within the drain's bounds) and
// delivers the record's messages instead of closing on half a record.
TEST_F(TlsListenerTest, StopWaitsForTheRestOfARecordItHasBegun) {
  brd_test::ShortWait quiet(core::WaitId::StreamStopQuiet, 50ms);
  auto listener = Open(Entry());
  ASSERT_TRUE(listener);
  RawTlsClient client(listener->LocalPort());
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Write("<14>whole 0\n<14>whole 1\n"));
  ASSERT_TRUE(WaitFor("<14>whole 1"));
  std::vector<std::string> expected = {"<14>whole 0", "<14>whole 1"};
  std::string text;
  for (int i = 0; i < 12; ++i) {
    expected.push_back("<14>in the cut record " + std::to_string(i));
    text += expected.back() + "\n";
  }
  const std::string record = client.Seal(text);
  ASSERT_GT(record.size(), text.size());
  ASSERT_TRUE(client.SendRaw(std::string_view(record).substr(0, record.size() / 2)));
  listener->Stop();
  ASSERT_TRUE(brd_test::WaitUntil([&] { return client.PeerEnded(); }, 5s));
  // Past the quiet time: the last reads have found half a record.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(client.SendRaw(std::string_view(record).substr(record.size() / 2)));
  client.Close();
  ASSERT_TRUE(brd_test::WaitUntil([&] { return listener->SessionCount() == 0; }, 5s));
  EXPECT_EQ(Received(), expected);
}

TEST_F(TlsListenerTest, MessageArrivesOverTls) {
  auto listener = Open(Entry());
  ASSERT_TRUE(listener);
  EXPECT_EQ(listener->Name(), "TLS/127.0.0.1/0");
  Send(listener, "<13>first over TLS");
  EXPECT_TRUE(WaitFor("<13>first over TLS"));
}

TEST_F(TlsListenerTest, ProtocolFloor) {
  struct Case {
    const char* name;
    std::int32_t min_protocol;
    const char* client_version;
    bool accepted;
  };
  const Case cases[] = {
      {"1.3 only refuses 1.2", 4, "-tls1_2", false},
      {"1.3 only takes 1.3", 4, "-tls1_3", true},
      {"1.2 floor refuses 1.1", 3, "-tls1_1", false},
      {"1.2 floor takes 1.2", 3, "-tls1_2", true},
      {"1.0 floor takes 1.1", 1, "-tls1_1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsIntfConfig entry = Entry();
    entry.tls.min_protocol = c.min_protocol;
    auto listener = Open(entry);
    ASSERT_TRUE(listener);
    brd_test::LogCapture log;
    const std::string text = std::string("<14>") + c.name;
    // The client's own floor must not be what refuses the old versions.
    Send(listener, text, {c.client_version, "-cipher", "DEFAULT@SECLEVEL=0"});
    if (c.accepted) {
      EXPECT_TRUE(WaitFor(text));
    } else {
      EXPECT_TRUE(brd_test::WaitUntil(
          [&] { return HasLine(log.Lines(), "TLS handshake has been failed"); }, 5s));
      EXPECT_FALSE(WaitFor(text, 200ms));
    }
    listener->Stop();
  }
}

// Below TLS 1.3 only forward-secret suites with authenticated encryption are offered; where
// TLS 1.0 and 1.1 are allowed, their ECDHE suites with CBC are added for their connections
// alone: a TLS 1.2 client is refused them.
TEST_F(TlsListenerTest, Tls12OffersOnlyForwardSecretAeadSuites) {
  brd_test::SelfSignedSpec spec;
  spec.rsa = true;
  const brd_test::SelfSignedFiles rsa =
      brd_test::MakeSelfSigned(brd_test::ProgramDataDir(), "rsa", spec);
  ASSERT_FALSE(rsa.cert.empty());
  std::ofstream(core::GetCertificatesDir(false) / "rsa.pem")
      << ReadText(rsa.cert) << ReadText(rsa.key);
  struct Case {
    std::int32_t min_protocol;
    std::vector<std::string> client;
    const char* agreed;  // nullptr: refused
  };
  const Case cases[] = {
      {3, {"-tls1_2", "-cipher", "AES128-SHA"}, nullptr},
      {3, {"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, nullptr},
      {3, {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"}, nullptr},
      {3, {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, "ECDHE-RSA-AES128-GCM-SHA256"},
      {3, {"-tls1_2", "-cipher", "DHE-RSA-CHACHA20-POLY1305"}, "DHE-RSA-CHACHA20-POLY1305"},
      {3, {"-tls1_3"}, "TLS_AES_256_GCM_SHA384"},
      {1, {"-tls1_2", "-cipher", "AES128-SHA@SECLEVEL=0"}, nullptr},
      // The CBC suites are there for TLS 1.0 and 1.1 only, never in a TLS 1.2 connection.
      {1, {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA@SECLEVEL=0"}, nullptr},
      {2, {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-SHA@SECLEVEL=0"}, nullptr},
      {1, {"-tls1", "-cipher", "ECDHE-RSA-AES256-SHA@SECLEVEL=0"}, "ECDHE-RSA-AES256-SHA"},
      {2, {"-tls1_1", "-cipher", "ECDHE-RSA-AES128-SHA@SECLEVEL=0"}, "ECDHE-RSA-AES128-SHA"},
      {1, {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256@SECLEVEL=0"},
       "ECDHE-RSA-AES128-GCM-SHA256"},
      {1, {"-tls1_1", "-cipher", "ECDHE-RSA-AES128-SHA@SECLEVEL=0"}, "ECDHE-RSA-AES128-SHA"},
      {1, {"-tls1_1", "-cipher", "AES128-SHA@SECLEVEL=0"}, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.min_protocol) + " " + c.client.back());
    TlsIntfConfig entry = Entry();
    entry.tls.certificate = "rsa";
    entry.tls.min_protocol = c.min_protocol;
    auto listener = Open(entry);
    ASSERT_TRUE(listener);
    const std::string text = "<14>suite " + std::to_string(++n);
    const brd_test::ToolResult r = Send(listener, text, c.client);
    if (c.agreed != nullptr) {
      EXPECT_NE(r.out.find(std::string("Cipher is ") + c.agreed), std::string::npos) << r.out;
      EXPECT_TRUE(WaitFor(text));
    } else {
      EXPECT_NE(r.out.find("Cipher is (NONE)"), std::string::npos) << r.out;
      EXPECT_FALSE(WaitFor(text, 200ms));
    }
    listener->Stop();
  }
}

// The client checks of the tests' listeners: certificates that chain to the test CA (`auth`
// 1: asked for, 2: required), self-signed ones by fingerprint, CA-signed ones with an allowed
// name, and CA-signed ones naming the client's address.
std::function<void(syslog::TlsOptions&)> WithCa(std::int32_t auth) {
  return [auth](syslog::TlsOptions& o) {
    o.client_auth = auth;
    o.ca_certificate = "testca";
  };
}
void SelfSigned(syslog::TlsOptions& o) {
  o.client_auth = 2;
  o.allow_self_signed = true;
}
void ByName(syslog::TlsOptions& o) {
  o.client_auth = 2;
  o.ca_certificate = "testca";
  o.match_client_name = true;
}
void ByIp(syslog::TlsOptions& o) {
  o.client_auth = 2;
  o.ca_certificate = "testca";
  o.match_client_ip_san = true;
}

TEST_F(TlsListenerTest, ClientChecks) {
  struct Case {
    const char* name;
    std::function<void(syslog::TlsOptions&)> options;
    const char* client;  // nullptr: no certificate
    std::string allowed_file;
    std::string allowed_text;
    bool accepted;
    const char* log_part = "";
  };
  const std::string self_fp = FingerprintLine(Certs().Path("self.pem"));
  ASSERT_FALSE(self_fp.empty());
  const Case cases[] = {
      {"CA-signed client", WithCa(2), "client", "", "", true},
      {"no certificate where required", WithCa(2), nullptr, "", "", false,
       "TLS handshake has been failed"},
      {"no certificate where only asked for", WithCa(1), nullptr, "", "", true},
      {"self-signed client against the CA", WithCa(2), "self", "", "", false,
       "TLS handshake has been failed"},
      {"fingerprint allowed for any address", SelfSigned, "self", "fingerprints-allowed.txt",
       "# from openssl x509 -fingerprint\n" + self_fp + "\n", true},
      {"fingerprint allowed for another address", SelfSigned, "self",
       "fingerprints-allowed.txt", "10.9.9.9 " + self_fp + "\n", false,
       "The received client certificate is unknown."},
      {"DNS name allowed, other case", ByName, "client", "names-allowed.txt",
       "* dns client.example.COM\n", true},
      {"common name allowed", ByName, "other", "names-allowed.txt", "127.0.0.1 cn other client\n",
       true},
      {"name not allowed", ByName, "other", "names-allowed.txt", "* dns client.example.com\n",
       false, "Client certificate name check failed (CN: other client)."},
      {"IP subject-alternative name", ByIp, "client", "", "", true},
      {"no IP subject-alternative name", ByIp, "other", "", "", false,
       "Client certificate name check failed (CN: other client)."},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto listener = OpenChecking(c.options, c.allowed_file, c.allowed_text);
    ASSERT_TRUE(listener);
    brd_test::LogCapture log;
    const std::string text = "<15>round " + std::to_string(++round);
    Send(listener, text, c.client ? ClientCert(c.client) : std::vector<std::string>{});
    if (c.accepted) {
      EXPECT_TRUE(WaitFor(text));
    } else {
      EXPECT_TRUE(brd_test::WaitUntil([&] { return HasLine(log.Lines(), c.log_part); }, 5s));
      EXPECT_TRUE(brd_test::WaitUntil(
          [&] { return HasLine(log.Lines(), "TLS handshake has been failed"); }, 5s));
      EXPECT_FALSE(WaitFor(text, 200ms));
    }
    listener->Stop();
  }
}

// A client that keeps its session and offers it on its next connection gets a full handshake,
// with every client check, and is served: the listener gives nothing to resume with (no TLS 1.2
// ticket, no session id, no TLS 1.3 ticket), and a session offered is never taken nor answered
// with an alert, whether a client certificate is asked for or not.
TEST_F(TlsListenerTest, ASavedSessionIsNeverResumedNorRefused) {
  struct Case {
    const char* name;
    const char* protocol;
    std::function<void(syslog::TlsOptions&)> options;
    const char* client;  // nullptr: no certificate
  };
  const auto none = [](syslog::TlsOptions&) {};
  const Case cases[] = {
      {"TLS 1.2, no client certificate", "-tls1_2", none, nullptr},
      {"TLS 1.3, no client certificate", "-tls1_3", none, nullptr},
      {"TLS 1.2, client certificate required", "-tls1_2", WithCa(2), "client"},
      {"TLS 1.3, client certificate required", "-tls1_3", WithCa(2), "client"},
      {"TLS 1.2, client certificate asked for, none given", "-tls1_2", WithCa(1), nullptr},
      {"TLS 1.2, self-signed client by fingerprint", "-tls1_2", SelfSigned, "self"},
  };
  const std::string self_fp = FingerprintLine(Certs().Path("self.pem"));
  ASSERT_FALSE(self_fp.empty());
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto listener = OpenChecking(c.options, "fingerprints-allowed.txt", self_fp + "\n");
    ASSERT_TRUE(listener);
    brd_test::LogCapture log;
    std::vector<std::string> options = {c.protocol};
    if (c.client) {
      const std::vector<std::string> cert = ClientCert(c.client);
      options.insert(options.end(), cert.begin(), cert.end());
    }
    const std::string first = "<15>first " + std::to_string(++round);
    const std::string second = "<15>second " + std::to_string(round);
    const brd_test::SavedSessionRuns runs =
        brd_test::OfferSavedSession(listener->LocalPort(), options, first, second);
    EXPECT_TRUE(WaitFor(first)) << runs.first.out;
    EXPECT_EQ(brd_test::ResumptionFaults(runs), "") << runs.first.out << runs.second.out;
    if (runs.saved) {
      EXPECT_TRUE(WaitFor(second)) << runs.second.out;
    }
    EXPECT_FALSE(HasLine(log.Lines(), "TLS handshake has been failed"));
    listener->Stop();
  }
}

// A client that only writes and closes its socket once it is done (as syslog clients do on the
// server's end of stream) must find nothing unread on its side: a system that closes a socket
// with unread bytes resets the connection, and the reset discards what the client had written
// and not yet sent. So the listener sends nothing after the handshake (no session tickets).
TEST_F(TlsListenerTest, AClientThatNeverReadsEndsItsConnectionInOrder) {
  auto listener = Open(Entry());
  ASSERT_TRUE(listener);
  brd_test::LogCapture log;
  std::uint16_t port = 0;
  {
    RawTlsClient client(listener->LocalPort());
    port = client.LocalPort();
    for (int i = 0; i < 20; ++i)
      ASSERT_TRUE(client.Write("<13>write only " + std::to_string(i) + "\n"));
    ASSERT_TRUE(WaitFor("<13>write only 19"));
    int unread = -1;
    ASSERT_EQ(::ioctl(client.Fd(), FIONREAD, &unread), 0);
    EXPECT_EQ(unread, 0) << "bytes the listener sent after the handshake sit unread";
  }  // closed as a client closes its socket, without reading
  const std::string ended =
      "(Client TLS/127.0.0.1:" + std::to_string(port) + ") The session has ended: ";
  std::string line;
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        for (const std::string& l : log.Lines())
          if (l.find(ended) != std::string::npos) line = l;
        return !line.empty();
      },
      5s));
  EXPECT_NE(line.find("the client ended the connection"), std::string::npos) << line;
}

TEST_F(TlsListenerTest, UnknownClientIsRecordedOnce) {
  TlsIntfConfig entry = Entry();
  entry.tls.client_auth = 2;
  entry.tls.allow_self_signed = true;
  auto listener = Open(entry);
  ASSERT_TRUE(listener);
  brd_test::LogCapture log;
  for (int i = 0; i < 2; ++i) Send(listener, "<13>unknown", ClientCert("self"));
  const fs::path known = ClientDir() / "fingerprints-known.txt";
  ASSERT_TRUE(brd_test::WaitUntil([&] { return fs::exists(known); }, 5s));
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] {
        std::size_t warnings = 0;
        for (const std::string& line : log.Lines())
          warnings += line.find("The received client certificate is unknown. Fingerprints: sha1:") !=
                      std::string::npos;
        return warnings == 2;
      },
      5s));
  EXPECT_EQ(ReadText(known), "127.0.0.1 " + FingerprintLine(Certs().Path("self.pem")) + "\n");
  EXPECT_TRUE(Received().empty());
  // Copying the known line to the allowed file admits the client at the next refresh.
  std::ofstream(ClientDir() / "fingerprints-allowed.txt") << ReadText(known);
  listener->Stop();
  auto again = Open(entry);  // a new listener loads the lists again
  ASSERT_TRUE(again);
  Send(again, "<13>now known", ClientCert("self"));
  EXPECT_TRUE(WaitFor("<13>now known"));
}

// A TLS 1.3 client takes its handshake as done once it has sent its Finished and writes its
// messages right behind it, before it could read a refusal. Here the listener's system has them
// before the listener reads the end of the handshake (the client hands its last flight and its
// messages to the socket in one write). A client the listener does not allow, for each reason
// it has, gets nothing stored, and every message its system saw acknowledged is counted in `dr`
// and named in the warning about its session; the line the refusal always wrote is still
// written, and the client is sent nothing (no session ticket) before the end of the
// connection. An allowed client on the same listener has every message stored. Below TLS 1.3 the
// client waits for the listener's Finished: the refusal still fails its handshake with an alert
// before it could write a message.
TEST_F(TlsListenerTest, RefusedClientsAcknowledgedMessagesAreCountedNeverStored) {
  struct Case {
    const char* name;
    std::function<void(syslog::TlsOptions&)> options;
    std::string allowed_file;
    std::string allowed_text;
    const char* refused;  // the refused client's certificate; nullptr: none
    const char* allowed;  // the certificate of a client the listener takes; nullptr: none
    int version;          // the highest version the clients offer
    const char* log_part;
  };
  const std::string client_fp = FingerprintLine(Certs().Path("client.pem"));
  const std::string self_fp = FingerprintLine(Certs().Path("self.pem"));
  ASSERT_FALSE(client_fp.empty() || self_fp.empty());
  constexpr int kTls13 = TLS1_3_VERSION;
  constexpr int kTls12 = TLS1_2_VERSION;
  const Case cases[] = {
      {"unknown fingerprint", SelfSigned, "fingerprints-allowed.txt", "* " + client_fp + "\n",
       "self", "client", kTls13, "The received client certificate is unknown."},
      {"fingerprint allowed for another address", SelfSigned, "fingerprints-allowed.txt",
       "* " + client_fp + "\n10.9.9.9 " + self_fp + "\n", "self", "client", kTls13,
       "The received client certificate is unknown."},
      {"CA check failed", WithCa(2), "", "", "self", "client", kTls13,
       "certificate verify failed"},
      {"CA check failed where a certificate is only asked for", WithCa(1), "", "", "self",
       nullptr, kTls13, "certificate verify failed"},
      {"name not allowed", ByName, "names-allowed.txt", "* dns client.example.com\n", "other",
       "client", kTls13, "Client certificate name check failed (CN: other client)."},
      {"no IP subject-alternative name", ByIp, "", "", "other", "client", kTls13,
       "Client certificate name check failed (CN: other client)."},
      {"no certificate where required", WithCa(2), "", "", nullptr, "client", kTls13,
       "peer did not return a certificate"},
      {"TLS 1.2, CA check failed", WithCa(2), "", "", "self", "client", kTls12,
       "certificate verify failed"},
      {"TLS 1.2, no certificate where required", WithCa(2), "", "", nullptr, "client", kTls12,
       "peer did not return a certificate"},
  };
  constexpr int kMessages = 300;
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    auto listener = OpenChecking(c.options, c.allowed_file, c.allowed_text);
    ASSERT_TRUE(listener);
    brd_test::LogCapture log;
    dropped_ = 0;
    const auto messages = [&](const char* who) {
      std::vector<std::string> out;
      for (int i = 0; i < kMessages; ++i)
        out.push_back("<14>" + std::string(who) + "-" + std::to_string(round) + " " +
                      std::to_string(i) + "\n");
      return out;
    };
    const auto client = [&](const char* certificate) {
      auto tls = std::make_unique<RawTlsClient>(listener->LocalPort(), RawTlsClient::Start::Later);
      if (certificate != nullptr) {
        const std::string base = Certs().Path(certificate);
        EXPECT_TRUE(tls->UseCertificate(base + ".pem", base + ".key"));
      }
      tls->LimitVersion(c.version);
      return tls;
    };

    const auto refused = client(c.refused);
    std::vector<std::uint64_t> ends;
    const bool finished =
        brd_test::WithoutSigpipe([&] {
          return refused->HandshakeWithMessages(messages("refused"), ends);
        });
    EXPECT_TRUE(refused->WaitClosed(5s));
    EXPECT_TRUE(brd_test::WaitUntil([&] { return HasLine(log.Lines(), c.log_part); }, 5s));
    EXPECT_TRUE(HasLine(log.Lines(), "TLS handshake has been failed"));
    if (c.version == kTls12) {
      EXPECT_FALSE(finished) << "the alert did not fail the handshake";
      EXPECT_EQ(CountedInWarnings(log.Lines(), refused->LocalPort()), 0u);
    } else {
      ASSERT_TRUE(finished);
      // No session ticket (with which it could come back without a certificate), no alert:
      // only the end of the connection.
      EXPECT_EQ(refused->Skipped(), 0u) << "the refused client was sent something";
      const std::optional<std::uint64_t> acked =
          brd_test::AcknowledgedBytes(refused->Fd(), refused->SocketBytesWritten());
      ASSERT_TRUE(acked);
      const brd_test::AcknowledgedRecords seen = brd_test::SplitAcknowledged(ends, *acked);
      const std::uint64_t expected = seen.whole + (seen.in_part ? 1 : 0);
      EXPECT_GT(seen.whole, 0u) << "the client's system saw no message acknowledged";
      EXPECT_TRUE(brd_test::WaitUntil(
          [&] { return CountedInWarnings(log.Lines(), refused->LocalPort()) >= expected; }, 5s));
      EXPECT_EQ(CountedInWarnings(log.Lines(), refused->LocalPort()), expected)
          << seen.whole << " whole records acknowledged";
      EXPECT_EQ(dropped_.load(), expected);
    }

    const auto allowed = client(c.allowed);
    std::vector<std::uint64_t> allowed_ends;
    const std::vector<std::string> sent = messages("allowed");
    ASSERT_TRUE(allowed->HandshakeWithMessages(sent, allowed_ends));
    const std::string last = sent.back().substr(0, sent.back().size() - 1);
    EXPECT_TRUE(WaitFor(last));
    allowed->Close();
    EXPECT_TRUE(allowed->WaitClosed(5s));
    std::vector<std::string> stored;
    for (const std::string& text : Received())
      if (text.find("-" + std::to_string(round) + " ") != std::string::npos) stored.push_back(text);
    ASSERT_EQ(stored.size(), sent.size()) << "stored: a refused client's or not every message";
    for (std::size_t i = 0; i < sent.size(); ++i)
      EXPECT_EQ(stored[i] + "\n", sent[i]);
    EXPECT_EQ(CountedInWarnings(log.Lines(), allowed->LocalPort()), 0u);
    listener->Stop();
  }
}

// The same with the client's own timing, as a TLS 1.3 client writes: it completes its
// handshake, then writes its messages, a record each, until the connection fails. Whether its
// system saw messages acknowledged before the refusal depends on how fast the listener was;
// whatever it saw is counted, never stored. Repeat it by hand (--gtest_repeat) to see how often.
TEST_F(TlsListenerTest, RefusedClientWritingAtOnceHasWhatItSawAcknowledgedCounted) {
  constexpr int kAttempts = 10;
  constexpr int kMessages = 2000;
  auto listener = OpenChecking(SelfSigned, "", "");  // no fingerprint allowed
  ASSERT_TRUE(listener);
  brd_test::LogCapture log;
  std::vector<std::uint64_t> seen_acknowledged;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    dropped_ = 0;
    RawTlsClient client(listener->LocalPort(), RawTlsClient::Start::Later);
    ASSERT_TRUE(client.UseCertificate(Certs().Path("self.pem"), Certs().Path("self.key")));
    ASSERT_TRUE(client.Handshake());
    std::vector<std::uint64_t> ends = {client.SocketBytesWritten()};
    brd_test::WithoutSigpipe([&] {
      for (int i = 0; i < kMessages; ++i) {
        if (!client.Write("<14>at once " + std::to_string(i) + "\n")) break;
        ends.push_back(client.SocketBytesWritten());
      }
      return 0;
    });
    EXPECT_TRUE(client.WaitClosed(5s));
    const std::optional<std::uint64_t> acked =
        brd_test::AcknowledgedBytes(client.Fd(), client.SocketBytesWritten());
    ASSERT_TRUE(acked);
    const brd_test::AcknowledgedRecords seen = brd_test::SplitAcknowledged(ends, *acked);
    const std::uint64_t expected = seen.whole + (seen.in_part ? 1 : 0);
    seen_acknowledged.push_back(seen.whole);
    ASSERT_TRUE(brd_test::WaitUntil([&] { return listener->SessionCount() == 0; }, 5s));
    EXPECT_EQ(dropped_.load(), expected) << seen.whole << " whole records acknowledged";
    EXPECT_EQ(CountedInWarnings(log.Lines(), client.LocalPort()), dropped_.load());
  }
  EXPECT_TRUE(Received().empty());
  std::string figures;
  for (std::uint64_t n : seen_acknowledged) figures += " " + std::to_string(n);
  std::printf("refused TLS 1.3 client writing at once: messages acknowledged per attempt:%s\n",
              figures.c_str());
}

// The last reads of a session that ends (a stop, an eviction, the inactivity limit) find the
// first part of a TLS record whose rest never comes: the client's system saw those bytes
// acknowledged, and the record's messages cannot be decrypted without the rest. The record is
// counted in `dr` as one message and named in the warning, as an unfinished frame over TCP.
TEST_F(TlsListenerTest, ARecordTheLastReadsCutIsCountedAsOneMessage) {
  brd_test::ShortWait limit(core::WaitId::StreamStopDrain, 300ms);
  brd_test::ShortWait quiet(core::WaitId::StreamStopQuiet, 50ms);
  enum class End { Stop, Eviction, Inactivity };
  struct Case {
    const char* name;
    End end;
  };
  const Case cases[] = {
      {"stop", End::Stop}, {"eviction", End::Eviction}, {"inactivity limit", End::Inactivity}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex_);
      received_.clear();
    }
    dropped_ = 0;
    TlsIntfConfig entry = Entry();
    if (c.end == End::Eviction) entry.max_concurrent_sessions = 1;  // the oldest makes room
    if (c.end == End::Inactivity) entry.disconnect_inactive_sec = 1;
    auto listener = Open(entry);
    ASSERT_TRUE(listener);
    brd_test::LogCapture log;
    RawTlsClient client(listener->LocalPort());
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Write("<14>whole\n"));
    ASSERT_TRUE(WaitFor("<14>whole"));
    std::string text;
    for (int i = 0; i < 12; ++i) text += "<14>in the cut record " + std::to_string(i) + "\n";
    const std::string record = client.Seal(text);
    ASSERT_GT(record.size(), text.size());
    ASSERT_TRUE(client.SendRaw(std::string_view(record).substr(0, record.size() / 2)));
    std::unique_ptr<RawTlsClient> newcomer;
    if (c.end == End::Stop) listener->Stop();
    if (c.end == End::Eviction) newcomer = std::make_unique<RawTlsClient>(listener->LocalPort());
    EXPECT_TRUE(client.WaitClosed(5s));
    EXPECT_TRUE(brd_test::WaitUntil([&] { return dropped_.load() >= 1; }, 5s));
    EXPECT_EQ(dropped_.load(), 1u);
    EXPECT_EQ(CountedInWarnings(log.Lines(), client.LocalPort()), 1u);
    EXPECT_EQ(Received(), std::vector<std::string>{"<14>whole"});
    listener->Stop();
    listeners_.clear();
  }
}

// The handshake limit runs from the client's first byte: a client that connects and starts its
// handshake later (some open their connection at start and begin the handshake with their first
// message) is served at once, a silent connection is an idle one, and a handshake that stalls
// after its first byte ends at the limit with a debug line naming the client.
TEST_F(TlsListenerTest, HandshakeLimitRunsFromTheClientsFirstByte) {
  struct Case {
    const char* name;
    std::uint32_t inactive_sec;       // the listener's inactivity limit
    std::chrono::milliseconds delay;  // silence before the client's first byte
    bool half_hello;                  // the first bytes are an unfinished hello
    bool closed;                      // the server closes the connection
    std::chrono::milliseconds after;  // ... not before this long after the first byte
  };
  const Case cases[] = {
      {"a late handshake is served", 0, 1000ms, false, false, 0ms},
      {"a silent connection stays open", 0, 0ms, false, false, 0ms},
      {"a silent connection ends at the inactivity limit", 1, 0ms, false, true, 800ms},
      {"a stalled handshake ends at the limit from its first byte", 0, 700ms, true, true, 250ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsIntfConfig entry = Entry();
    entry.tls.timeout = 300;
    entry.disconnect_inactive_sec = c.inactive_sec;
    auto listener = Open(entry);
    ASSERT_TRUE(listener);
    brd_test::LogCapture log;
    RawTlsClient client(listener->LocalPort(), RawTlsClient::Start::Later);
    std::this_thread::sleep_for(c.delay);
    auto first_byte = std::chrono::steady_clock::now();
    if (c.half_hello) {
      ASSERT_EQ(::send(client.Fd(), kHalfClientHello, sizeof kHalfClientHello - 1, MSG_NOSIGNAL),
                static_cast<ssize_t>(sizeof kHalfClientHello - 1));
    } else if (c.delay != 0ms) {
      ASSERT_TRUE(client.Handshake());
      ASSERT_TRUE(client.Write("<13>late handshake\n"));
      EXPECT_TRUE(WaitFor("<13>late handshake", 2s));
      first_byte = std::chrono::steady_clock::now();
    }
    EXPECT_EQ(client.WaitClosed(1500ms), c.closed);
    if (c.closed) {
      EXPECT_GE(std::chrono::steady_clock::now() - first_byte, c.after);
    }
    EXPECT_FALSE(HasLine(log.Lines(), "TLS handshake has been failed"));
    const std::string timed_out = "(Client TLS/127.0.0.1:";
    bool named = false;
    for (const std::string& line : log.Lines())
      named = named || (line.starts_with("D ") && line.find(timed_out) != std::string::npos &&
                        line.find("The TLS handshake did not finish within 300 ms") !=
                            std::string::npos);
    EXPECT_EQ(named, c.half_hello);
    listener->Stop();
    EXPECT_TRUE(client.WaitClosed(2s));
    listeners_.clear();
  }
}

// A connection that has sent nothing for a second is idle: it makes room for a new client when
// the listener is full, as an idle Connected session does.
TEST_F(TlsListenerTest, SilentConnectionsMakeRoomForNewClients) {
  TlsIntfConfig entry = Entry();
  entry.max_concurrent_sessions = 3;
  entry.tls.timeout = 60000;
  auto listener = Open(entry);
  ASSERT_TRUE(listener);
  std::vector<std::unique_ptr<SilentClient>> silent;
  for (int i = 0; i < 3; ++i)
    silent.push_back(std::make_unique<SilentClient>(listener->LocalPort()));
  ASSERT_TRUE(brd_test::WaitUntil([&] { return listener->SessionCount() == 3; }, 5s));
  std::this_thread::sleep_for(1200ms);  // silent long enough to count as idle
  Send(listener, "<13>served beside silent connections");
  EXPECT_TRUE(WaitFor("<13>served beside silent connections"));
  EXPECT_TRUE(silent.front()->WaitClosed(2s)) << "the oldest silent connection was kept";
}

TEST_F(TlsListenerTest, StopClosesASessionInItsHandshake) {
  TlsIntfConfig entry = Entry();
  entry.tls.timeout = 60000;
  auto listener = Open(entry);
  ASSERT_TRUE(listener);
  SilentClient client(listener->LocalPort());
  ASSERT_TRUE(client.Connected());
  EXPECT_FALSE(client.WaitClosed(300ms));
  listener->Stop();
  EXPECT_TRUE(client.WaitClosed(5s));
}

TEST_F(TlsListenerTest, EncryptedKeyThroughSecretReference) {
  ASSERT_TRUE(core::Secrets::Write(core::GetSecretsDir(true), "tls key", "", Fixtures::kKeyPassword));
  TlsIntfConfig entry = Entry();
  entry.tls.certificate = "locked";
  entry.tls.private_key_pwd = "%tls key%";
  auto listener = Open(entry);
  ASSERT_TRUE(listener);
  Send(listener, "<13>locked key");
  EXPECT_TRUE(WaitFor("<13>locked key"));

  brd_test::LogCapture log;
  entry.tls.private_key_pwd = "%no such secret%";
  auto refused = TryOpen(entry);
  EXPECT_FALSE(refused);
  EXPECT_TRUE(HasLine(log.Lines(), "Failed to load private key from: "));
  EXPECT_FALSE(HasLine(log.Lines(), Fixtures::kKeyPassword));
}

TEST_F(TlsListenerTest, CertificateErrors) {
  struct Case {
    const char* name;
    std::string certificate;
    boost::system::error_code code;
    const char* log_part;
  };
  const Case cases[] = {
      {"no certificate name", "", {EINVAL, boost::system::system_category()},
       "(Interface TLS/127.0.0.1/0) Path to the certificate is not set."},
      {"missing file", "absent", {ENOENT, boost::system::system_category()},
       "Failed to load certificate from file: "},
      {"name with a path", "../server", {EINVAL, boost::system::generic_category()},
       "Failed to load certificate from file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::LogCapture log;
    TlsIntfConfig entry = Entry();
    entry.tls.certificate = c.certificate;
    auto listener = TryOpen(entry);
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error().value(), c.code.value()) << listener.error().message();
    EXPECT_TRUE(HasLine(log.Lines(), c.log_part));
  }
}

TEST_F(TlsListenerTest, OptionsSummaryAndWhichListsStart) {
  struct Case {
    const char* name;
    std::function<void(syslog::TlsOptions&)> options;
    const char* summary;
    bool fingerprints_started;
    bool names_started;
  };
  const Case cases[] = {
      {"defaults", [](syslog::TlsOptions&) {},
       "TLS options: Min verison 1.2. Do not request client certificates. Default workarounds.",
       false, false},
      {"client rules without client certificates",
       [](syslog::TlsOptions& o) {
         o.allow_self_signed = true;
         o.ca_certificate = "testca";
         o.match_client_name = true;
         o.default_workarounds = false;
       },
       "TLS options: Min verison 1.2. Do not request client certificates. \n", false, false},
      {"everything",
       [](syslog::TlsOptions& o) {
         o.min_protocol = 4;
         o.client_auth = 2;
         o.allow_self_signed = true;
         o.ca_certificate = "testca";
         o.match_client_name = true;
       },
       "TLS options: Min verison 1.3. Client certificates are required. Allow self-signed "
       "(fingerprints). CA 'testca'. Default workarounds.",
       true, true},
      {"no version floor, asked", [](syslog::TlsOptions& o) {
         o.min_protocol = 0;
         o.client_auth = 1;
       },
       "TLS options: Request client certificates (do not require). Default workarounds.", false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(core::GetTlsClientsDir(false));
    brd_test::LogCapture log;
    TlsIntfConfig entry = Entry();
    c.options(entry.tls);
    auto listener = Open(entry);
    ASSERT_TRUE(listener);
    // A summary that ends the line is matched with its end.
    bool found = false;
    for (const std::string& line : log.Lines())
      found |= (line + "\n").find(c.summary) != std::string::npos;
    EXPECT_TRUE(found) << c.summary;
    const fs::path dir = core::GetTlsClientsDir(false) / "127.0.0.1_0";
    EXPECT_EQ(fs::exists(dir / "fingerprints-allowed.txt"), c.fingerprints_started);
    EXPECT_EQ(fs::exists(dir / "names-allowed.txt"), c.names_started);
    listener->Stop();
  }
}

TEST_F(TlsListenerTest, UpdateInPlaceOrReplace) {
  TlsIntfConfig entry = Entry();
  entry.tls.timeout = 60000;
  auto listener = Open(entry);
  ASSERT_TRUE(listener);
  EXPECT_TRUE(listener->UpdateConfig(entry));

  // Only the handshake limit and the refresh period: taken in place, new sessions use them.
  TlsIntfConfig quicker = entry;
  quicker.tls.timeout = 300;
  quicker.tls.refresh_interval = 1;
  quicker.max_msg_len = 2000;
  EXPECT_TRUE(listener->UpdateConfig(quicker));
  SilentClient client(listener->LocalPort());
  ::send(client.Fd(), kHalfClientHello, sizeof kHalfClientHello - 1, MSG_NOSIGNAL);
  EXPECT_TRUE(client.WaitClosed(5s));

  struct Case {
    const char* name;
    std::function<void(TlsIntfConfig&)> change;
  };
  const Case replaced[] = {
      {"certificate", [](TlsIntfConfig& e) { e.tls.certificate = "locked"; }},
      {"min_protocol", [](TlsIntfConfig& e) { e.tls.min_protocol = 4; }},
      {"client_auth", [](TlsIntfConfig& e) { e.tls.client_auth = 1; }},
      {"ca_certificate", [](TlsIntfConfig& e) { e.tls.ca_certificate = "testca"; }},
      {"socket_buffer_size", [](TlsIntfConfig& e) { e.socket_buffer_size = 4096; }},
  };
  for (const Case& c : replaced) {
    SCOPED_TRACE(c.name);
    TlsIntfConfig changed = quicker;
    c.change(changed);
    EXPECT_FALSE(listener->UpdateConfig(changed));
  }
  Send(listener, "<13>still the same listener");
  EXPECT_TRUE(WaitFor("<13>still the same listener"));
}

}  // namespace

namespace {

// A blocking loopback connection, or -1.
int ConnectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `bytes` (what fits without waiting), then waits up to `limit` for the server to close.
void SendAndAwaitClose(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // The end of the stream ends a session that would read on (after an over-long line).
  ::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
  }
}

TEST_F(TlsListenerTest, HandshakeFloodStaysWithinTheSessionLimit) {
  constexpr int kConnections = 5000;
  constexpr std::uint16_t kLimit = 100;
  TlsIntfConfig entry = Entry();
  entry.max_concurrent_sessions = kLimit;  // eviction on, as by default
  entry.tls.timeout = 3000;                // the stalled handshakes outlast the flood's start
  auto listener = Open(entry);
  ASSERT_TRUE(listener);
  // Client sockets are kept open (closing one would end its handshake early); the oldest are
  // closed once the window is full.
  const std::uint64_t fds = brd_test::RaiseFdLimit(kConnections + 1024);
  ASSERT_GT(fds, 512u);
  const std::size_t window = std::min<std::uint64_t>(kConnections, fds - 400);
  const std::uint64_t rss_before = brd_test::ResidentKiB();
  const std::size_t trims_before = syslog::detail::Trims();

  std::atomic<bool> watching{true};
  std::atomic<std::size_t> peak{0};
  std::atomic<std::uint64_t> rss_peak{0};
  std::thread watcher([&] {
    while (watching.load()) {
      peak = std::max(peak.load(), listener->SessionCount());
      rss_peak = std::max(rss_peak.load(), brd_test::ResidentKiB());
      std::this_thread::sleep_for(1ms);
    }
  });
  std::deque<int> open;
  int made = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + 120s;
  for (int i = 0; i < kConnections && std::chrono::steady_clock::now() < deadline; ++i) {
    const int fd = ConnectLoopback(listener->LocalPort());
    if (fd < 0) continue;
    ++made;
    ::send(fd, kHalfClientHello, sizeof kHalfClientHello - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    open.push_back(fd);
    if (open.size() > window) {
      ::close(open.front());
      open.pop_front();
    }
  }
  const auto flood_time = std::chrono::steady_clock::now() - start;
  // A good client gets in once stalled handshakes reach their limit and free their places.
  int tries = 0;
  const bool served = brd_test::WaitUntil(
      [&] {
        Send(listener, "<13>served after the flood " + std::to_string(++tries));
        return WaitFor("<13>served after the flood " + std::to_string(tries), 500ms);
      },
      30s);
  for (int fd : open) ::close(fd);
  open.clear();
  const bool drained = brd_test::WaitUntil([&] { return listener->SessionCount() == 0; }, 10s);
  watching = false;
  watcher.join();
  listener->Stop();
  listeners_.clear();
  brd_test::WaitUntil([] { return syslog::detail::LiveSessions() == 0; }, 10s);
  const std::uint64_t rss_after = brd_test::ResidentKiB();

  EXPECT_EQ(made, kConnections);
  EXPECT_LE(peak.load(), kLimit);
  EXPECT_GT(peak.load(), 0u);
  EXPECT_TRUE(served) << tries << " tries";
  EXPECT_TRUE(drained);
  EXPECT_GT(syslog::detail::Trims(), trims_before);  // the burst's memory was handed back
  std::printf("handshake flood: %d connections in %.1f s, at most %zu sessions; resident memory "
              "%llu KiB before, %llu KiB at most, %llu KiB after\n",
              made, std::chrono::duration<double>(flood_time).count(), peak.load(),
              static_cast<unsigned long long>(rss_before),
              static_cast<unsigned long long>(rss_peak.load()),
              static_cast<unsigned long long>(rss_after));
}

// One client that loops connect, misbehave, close against a plain listener (an over-long line),
// a full one (refused) and a TLS one (plaintext): the log grows by a few lines per interval and
// listener, and no line carries a long text.
TEST_F(TlsListenerTest, ClientLoopBarelyGrowsTheLog) {
  constexpr auto kLoop = 12s;
  // 1 MB per minute, scaled to the loop.
  constexpr std::size_t kBound = 1'000'000 * 12 / 60;
  auto tls = Open(Entry());
  ASSERT_TRUE(tls);
  const auto deliver = [](syslog::ReceiveTime, std::string_view, const asio::ip::address&,
                          std::string_view) {};
  // The fixture stops only its TLS listeners; these must stop too, or its I/O threads never end.
  struct StopAtEnd {
    std::vector<std::shared_ptr<syslog::TcpInterface>> listeners;
    ~StopAtEnd() {
      for (auto& l : listeners) l->Stop();
    }
  } stop_at_end;
  syslog::TcpIntfConfig plain_entry;
  plain_entry.addr = "127.0.0.1";
  plain_entry.port = 0;
  auto plain = syslog::TcpInterface::Create(ioc_, plain_entry, deliver);
  ASSERT_TRUE(plain);
  stop_at_end.listeners.push_back(*plain);

  syslog::TcpIntfConfig full_entry = plain_entry;
  full_entry.max_concurrent_sessions = 1;
  full_entry.disconnect_oldest = false;
  auto full = syslog::TcpInterface::Create(ioc_, full_entry, deliver);
  ASSERT_TRUE(full);
  stop_at_end.listeners.push_back(*full);
  const int holder = ConnectLoopback((*full)->LocalPort());
  ASSERT_GE(holder, 0);
  ASSERT_TRUE(brd_test::WaitUntil([&] { return (*full)->SessionCount() == 1; }, 5s));

  brd_test::LogBytes log;
  const std::string long_line(20000, 'x');
  const std::string plaintext = "GET / HTTP/1.1\r\nHost: " + std::string(3000, 'h') + "\r\n\r\n";
  struct Target {
    std::uint16_t port;
    std::string_view bytes;
  };
  const Target targets[] = {{(*plain)->LocalPort(), long_line},
                            {(*full)->LocalPort(), "<13>refused\n"},
                            {tls->LocalPort(), plaintext}};
  int connections = 0;
  const auto end = std::chrono::steady_clock::now() + kLoop;
  for (int i = 0; i < 1'000'000 && std::chrono::steady_clock::now() < end; ++i) {
    const Target& t = targets[i % 3];
    const int fd = ConnectLoopback(t.port);
    if (fd < 0) continue;
    ++connections;
    SendAndAwaitClose(fd, t.bytes, 1s);
    ::close(fd);
  }
  ::close(holder);
  tls->Stop();
  std::printf("client loop: %d connections in %lld s, %zu log bytes in %zu lines\n", connections,
              static_cast<long long>(kLoop.count()), log.Bytes(), log.Lines());
  EXPECT_GT(connections, 300);  // enough that a line per connection would show
  EXPECT_LT(log.Bytes(), kBound);
  EXPECT_LT(log.Longest().size(), 1024u) << log.Longest().substr(0, 300);
  // Each kind is still reported, and what was left out is counted.
  EXPECT_GE(log.Count("The message was truncated because it exceeded"), 1u);
  EXPECT_GE(log.Count("A client request from 127.0.0.1:"), 1u);
  EXPECT_GE(log.Count("TLS handshake has been failed"), 1u);
  EXPECT_GE(log.Count("similar lines were left out."), 1u);
}

// Whether the connection on `fd` is over (reset, or closed both ways by the server) within
// `limit`; the end of the server's stream alone does not end it.
bool WaitGone(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, 0, 0};  // the hang-up and the error are reported whatever is asked
  return ::poll(&p, 1, static_cast<int>(limit.count())) > 0 &&
         (p.revents & (POLLHUP | POLLERR)) != 0;
}

// With disconnect_oldest on, a client that arrives while the places are held by sessions
// asked to leave that cannot finish yet (their clients stay connected and silent, so each
// reads on for the drain's bound, and the buffer is full meanwhile) is not refused: it waits
// to be accepted until one of them has gone, is served, and every message it wrote (at once
// after its connect over TCP, after its handshake over TLS) is delivered; the listener never
// holds more than twice its limit. A client still waiting when the listener stops is taken by
// the stop: what its system acknowledged is delivered or counted, and it is told at once.
TEST_F(TlsListenerTest, AClientArrivingWhileEvictedSessionsLeaveWaitsAndIsServed) {
  struct Case {
    const char* name;
    bool tls;
    bool stop;  // the listener stops while the client waits
  };
  const Case cases[] = {{"tcp", false, false},
                        {"tls", true, false},
                        {"tcp, stopped while the client waits", false, true},
                        {"tls, stopped while the client waits", true, true}};
  constexpr int kFrames = 1000;
  constexpr std::uint16_t kLimit = 1;
  brd_test::ShortWait drain(core::WaitId::StreamStopDrain, 1000ms);
  std::string frames;
  for (int i = 0; i < kFrames; ++i) {
    const std::string text = "<13>waiting " + std::to_string(i);
    frames += std::to_string(text.size()) + " " + text;
  }
  auto closed = std::make_shared<std::atomic<bool>>(false);  // outlives the sessions
  gate_ = [closed] { return closed->load(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::LogCapture log;
    {
      std::lock_guard lock(mutex_);
      received_.clear();
    }
    dropped_ = 0;
    closed->store(false);
    std::shared_ptr<syslog::StreamInterface> listener;
    if (c.tls) {
      TlsIntfConfig entry = Entry();
      entry.max_concurrent_sessions = kLimit;
      entry.disconnect_oldest = true;
      listener = Open(entry);
    } else {
      syslog::TcpIntfConfig entry;
      entry.addr = "127.0.0.1";
      entry.port = 0;
      entry.max_concurrent_sessions = kLimit;
      entry.disconnect_oldest = true;
      auto plain = syslog::TcpInterface::Create(ioc_, entry, Deliver(), gate_, CountDropped());
      ASSERT_TRUE(plain);
      listener = *plain;
      listeners_.push_back(listener);
    }
    ASSERT_TRUE(listener);
    const std::uint16_t port = listener->LocalPort();
    std::atomic<std::size_t> peak{0};
    std::jthread watcher([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        peak = std::max(peak.load(), listener->SessionCount());
        std::this_thread::sleep_for(1ms);
      }
    });
    // A client per place that stays when it is asked to leave: plain, or TLS after its
    // handshake; each sends one message, so that it is Connected.
    struct Holder {
      std::unique_ptr<SilentClient> tcp;
      std::unique_ptr<RawTlsClient> tls;
      int Fd() const { return tcp ? tcp->Fd() : tls->Fd(); }
    };
    const auto hold = [&](const std::string& text) {
      Holder h;
      if (c.tls) {
        h.tls = std::make_unique<RawTlsClient>(port);
        EXPECT_TRUE(h.tls->Write(text + "\n"));
      } else {
        h.tcp = std::make_unique<SilentClient>(port);
        const std::string line = text + "\n";
        EXPECT_EQ(::send(h.tcp->Fd(), line.data(), line.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(line.size()));
      }
      return h;
    };
    const Holder first = hold("<13>first");
    ASSERT_TRUE(WaitFor("<13>first"));
    closed->store(true);  // the buffer is full from now on
    const Holder second = hold("<13>second");
    pollfd told{first.Fd(), POLLRDHUP, 0};
    ASSERT_EQ(::poll(&told, 1, 5000), 1) << "the first client was not asked to leave";
    // Both Connected (a TLS session in its handshake holds a place no newcomer may take).
    ASSERT_TRUE(brd_test::WaitUntil(
        [&] { return listener->GetStatus().current_sessions == 2 * kLimit; }, 5s));
    ASSERT_EQ(listener->SessionCount(), 2u * kLimit);

    // The newcomer: plain, it writes its frames at once after its connect; TLS, it starts its
    // handshake and writes them once the handshake is over.
    std::unique_ptr<SilentClient> tcp;
    std::unique_ptr<RawTlsClient> tls;
    std::future<bool> handshake;
    if (c.tls) {
      tls = std::make_unique<RawTlsClient>(port, RawTlsClient::Start::Later);
      handshake = std::async(std::launch::async, [&tls] {
        return brd_test::WithoutSigpipe([&tls] { return tls->Handshake(); });
      });
    } else {
      tcp = std::make_unique<SilentClient>(port);
      ASSERT_TRUE(tcp->Connected());
      ::send(tcp->Fd(), frames.data(), frames.size(), MSG_NOSIGNAL);  // fails once refused
      EXPECT_TRUE(brd_test::WaitUntil(
          [&] {
            int queued = -1;
            return ::ioctl(tcp->Fd(), SIOCOUTQ, &queued) == 0 && queued == 0;
          },
          5s))
          << "the system did not acknowledge the frames";
    }
    const int fd = tcp ? tcp->Fd() : tls->Fd();
    const auto delivered = [&] {
      std::size_t n = 0;
      for (const std::string& text : Received()) {
        if (!text.starts_with("<13>waiting ")) continue;
        EXPECT_EQ(text, "<13>waiting " + std::to_string(n));
        ++n;
      }
      return n;
    };
    if (c.stop) {
      // Still waiting: the first session is still leaving and holds its place.
      ASSERT_FALSE(WaitGone(first.Fd(), 0ms)) << "the drain ended before the stop";
      closed->store(false);
      listener->Stop();
      if (c.tls) {
        EXPECT_FALSE(handshake.get()) << "a client waiting at the stop was served";
      } else {
        EXPECT_TRUE(brd_test::WaitUntil([&] { return delivered() + dropped_.load() >= kFrames; },
                                        10s));
        EXPECT_EQ(delivered() + dropped_.load(), static_cast<std::uint64_t>(kFrames))
            << delivered() << " delivered, " << dropped_.load() << " counted";
        EXPECT_TRUE(WaitGone(fd, 5000ms)) << "the client waiting at the stop was not told";
      }
    } else {
      // The buffer takes messages again once the first session has gone (its drain's bound).
      EXPECT_TRUE(WaitGone(first.Fd(), 10000ms));
      closed->store(false);
      if (c.tls) {
        ASSERT_EQ(handshake.wait_for(10s), std::future_status::ready);
        ASSERT_TRUE(handshake.get()) << "the new client was refused";
        EXPECT_TRUE(brd_test::WithoutSigpipe([&] { return tls->Write(frames); }));
      }
      EXPECT_TRUE(
          brd_test::WaitUntil([&] { return delivered() + dropped_.load() >= kFrames; }, 10s));
      EXPECT_EQ(delivered(), static_cast<std::size_t>(kFrames)) << dropped_.load() << " counted";
      EXPECT_EQ(dropped_.load(), 0u);
      // It is served: the next message arrives on the same connection.
      if (c.tls) {
        EXPECT_TRUE(brd_test::WithoutSigpipe([&] { return tls->Write("<13>still served\n"); }));
      } else {
        EXPECT_EQ(::send(fd, "<13>still served\n", 17, MSG_NOSIGNAL), 17);
      }
      EXPECT_TRUE(WaitFor("<13>still served"));
      listener->Stop();
    }
    EXPECT_TRUE(brd_test::WaitUntil([&] { return listener->SessionCount() == 0; }, 10s));
    watcher.request_stop();
    watcher.join();
    EXPECT_LE(peak.load(), 2u * kLimit);
    EXPECT_FALSE(HasLine(log.Lines(), "has been rejected. Maximum"));
    // Nothing keeps the stopped listener (no timer looking for room goes on).
    const std::weak_ptr<syslog::StreamInterface> kept = listener;
    listeners_.clear();
    listener.reset();
    EXPECT_TRUE(brd_test::WaitUntil([&] { return kept.expired(); }, 5s));
  }
}

}  // namespace
