// The syslog forwarder: its settings reader, its set-up checks, and the bytes it puts on the
// wire against real peers: a UDP socket, socat as a TCP server, openssl s_server as a TLS
// server (versions, certificate checks against the test CA, a demanded client certificate),
// a listener that never handshakes and a server that goes away and comes back.

#include "features/exprt_syslog.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/json.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/core_common.h"
#include "core/secrets.h"
#include "core/waits.h"
#include "features/feature_syslog_cfg_json.h"
#include "storage/message.h"
#include "syslog/enclosure.h"
#include "tests/support/console_run.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_index.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/short_wait.h"
#include "tests/support/tcp_sink.h"
#include "tests/support/test_pki.h"
#include "tests/support/udp_peer.h"

namespace feature {
namespace {

// A listening TCP socket on 127.0.0.1 at a port the system picks, its receive buffer set to
// `receive_buffer` first when not 0; fd is -1 when a call failed.
struct LoopbackListener {
  int fd = -1;
  std::uint16_t port = 0;
};
LoopbackListener OpenLoopbackListener(int receive_buffer = 0) {
  LoopbackListener l;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return l;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if ((receive_buffer != 0 &&
       ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer) != 0) ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return l;
  }
  l.fd = fd;
  l.port = ntohs(a.sin_port);
  return l;
}


namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using boost::system::error_code;
using namespace std::chrono_literals;

TEST(SyslogExporterCfg, Reader) {
  struct Case {
    const char* name;
    const char* json;
    std::int32_t format_type;
    SyslogProtocol protocol;
    std::uint16_t port;
    std::int32_t version;
    std::int64_t timeout;
  };
  const Case cases[] = {
      {"empty object: format type 0, record defaults elsewhere", "{}", 0, SyslogProtocol::Udp, 514,
       12, 2000},
      {"format types 0 to 3 taken", R"({"format_type":2})", 2, SyslogProtocol::Udp, 514, 12, 2000},
      {"another integer gives 3", R"({"format_type":7})", 3, SyslogProtocol::Udp, 514, 12, 2000},
      {"a negative one too", R"({"format_type":-1})", 3, SyslogProtocol::Udp, 514, 12, 2000},
      {"an integral float converts", R"({"format_type":1.0})", 1, SyslogProtocol::Udp, 514, 12,
       2000},
      {"a fraction or a text gives 0", R"({"format_type":1.5,"protocol":"TCP"})", 0,
       SyslogProtocol::Tcp, 514, 12, 2000},
      {"protocol words are case-sensitive", R"({"format_type":"1","protocol":"tls"})", 0,
       SyslogProtocol::Udp, 514, 12, 2000},
      {"TLS", R"({"protocol":"TLS","port":6514})", 0, SyslogProtocol::Tls, 6514, 12, 2000},
      {"port 0 keeps 514", R"({"port":0})", 0, SyslogProtocol::Udp, 514, 12, 2000},
      {"port 70000 keeps 514", R"({"port":70000})", 0, SyslogProtocol::Udp, 514, 12, 2000},
      {"an empty tls object: time-out 0", R"({"tls":{}})", 0, SyslogProtocol::Udp, 514, 12, 0},
      {"tls values", R"({"tls":{"version":10,"timeout":-5}})", 0, SyslogProtocol::Udp, 514, 10, -5},
      {"version out of range", R"({"tls":{"version":14,"timeout":"9"}})", 0, SyslogProtocol::Udp,
       514, 12, 0},
      {"not an object", "[1]", 3, SyslogProtocol::Udp, 514, 12, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cfg = json::value_to<SyslogExporterCfg>(json::parse(c.json));
    EXPECT_EQ(cfg.format_type, c.format_type);
    EXPECT_EQ(cfg.protocol, c.protocol);
    EXPECT_EQ(cfg.port, c.port);
    EXPECT_EQ(cfg.tls.version, c.version);
    EXPECT_EQ(cfg.tls.timeout, c.timeout);
  }
  const auto full = json::value_to<SyslogExporterCfg>(json::parse(
      R"({"server":"h","local_ip":"127.0.0.1","octet_count":false,"separator":"\n",
          "formatters":[{"format":"a"},{"filter":"b","format":"c"}],
          "tls":{"default_workarounds":false,"verify_peer":true,"ca_certificate":"ca",
                 "certificate":"c","private_key_pwd":"%pw%"}})"));
  EXPECT_EQ(full.server, "h");
  EXPECT_EQ(full.local_ip, "127.0.0.1");
  EXPECT_FALSE(full.octet_count);
  EXPECT_EQ(full.separator, "\n");
  EXPECT_EQ(full.formatters, (std::vector<FmtPart>{{"", "a"}, {"b", "c"}}));
  EXPECT_FALSE(full.tls.default_workarounds);
  EXPECT_TRUE(full.tls.verify_peer);
  EXPECT_EQ(full.tls.ca_certificate, "ca");
  EXPECT_EQ(full.tls.certificate, "c");
  EXPECT_EQ(full.tls.private_key_pwd, "%pw%");
}

class ExprtSyslogTest : public brd_test::DataRootTest {
 protected:
  boost::system::result<void> Init(const std::string& exp) {
    exporter_ = std::make_unique<ExprtSyslog>();
    return exporter_->Init(json::parse(exp), enclosure_);
  }

  void Load(const std::string& text, int severity = 3, int facility = 1) {
    strg::Message m;
    m.time = ++time_;
    m.text = text;
    m.originator = 1;
    m.severity = severity;
    m.facility = facility;
    enclosure_.Load(m);
  }

  // The exporter's target: 127.0.0.1 at `port`, `more` keys added (with a leading comma).
  static std::string Exp(const std::string& protocol, std::uint16_t port,
                         const std::string& more = "") {
    return R"({"server":"127.0.0.1","protocol":")" + protocol + R"(","port":)" +
           std::to_string(port) + more + "}";
  }

  brd_test::MemoryIndex index_;
  syslog::Enclosure enclosure_{&index_};
  std::unique_ptr<ExprtSyslog> exporter_;
  std::int64_t time_ = 1709647629000000;
};

TEST_F(ExprtSyslogTest, InitTable) {
  struct Case {
    const char* name;
    const char* exp;
    error_code error;
    std::vector<std::string> formats;
    SyslogProtocol protocol = SyslogProtocol::Udp;
    std::uint16_t port = 514;
  };
  const std::string rfc(kSyslogRfc5424Template);
  const std::string origin(kSyslogRfc5424OriginTemplate);
  const std::string raw(kSyslogRawTemplate);
  const Case cases[] = {
      {"blank server", R"({"format_type":3})", ExprtSyslogErr::BlankServer, {}},
      {"no format type and no formatters", R"({"server":"h"})", ExprtSyslogErr::BlankTemplate, {}},
      {"format type 0 with an empty list",
       R"({"server":"h","format_type":0,"formatters":[]})",
       ExprtSyslogErr::BlankTemplate,
       {}},
      {"a filter that does not compile",
       R"({"server":"h","formatters":[{"filter":"(((",
       "format":"x"}]})",
       ExprtSyslogErr::InvalidFilter,
       {}},
      {"format type 1 ignores the formatters",
       R"({"server":"h","format_type":1,"formatters":[{"format":"x"}]})",
       {},
       {rfc}},
      {"format type 2", R"({"server":"h","format_type":2})", {}, {origin}},
      {"format type 7 is the raw template", R"({"server":"h","format_type":7})", {}, {raw}},
      {"formatters in order, an empty format kept",
       R"({"server":"h","formatters":[{"format":"a"},{"format":""},{"filter":"{SEVERITY_NUM} < 3","format":"b"}]})",
       {},
       {"a", "", "b"}},
      {"tls in lower case is UDP", R"({"server":"h","format_type":3,"protocol":"tls"})", {}, {raw}},
      {"port 70000 keeps 514", R"({"server":"h","format_type":3,"port":70000})", {}, {raw}},
      {"TCP",
       R"({"server":"h","format_type":3,"protocol":"TCP","port":1514})",
       {},
       {raw},
       SyslogProtocol::Tcp,
       1514},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = Init(c.exp);
    EXPECT_EQ(r ? error_code() : r.error(), c.error);
    if (!r) continue;
    EXPECT_EQ(exporter_->PartFormats(), c.formats);
    EXPECT_EQ(exporter_->Config().protocol, c.protocol);
    EXPECT_EQ(exporter_->Config().port, c.port);
    EXPECT_FALSE(exporter_->Connected()) << "set-up connects nothing";
  }
  EXPECT_EQ(error_code(ExprtSyslogErr::BlankTemplate).message(), "Message template is blank.");
  EXPECT_EQ(std::string(ExprtSyslogErrCat().name()), "Forward to Syslog");
  EXPECT_EQ(ExprtSyslogErrCat().message(9), "Unknown");
}

TEST_F(ExprtSyslogTest, InitWarnsAboutUnverifiedAndOldTls) {
  brd_test::LogCapture log;
  ASSERT_TRUE(Init(R"({"server":"h","format_type":3,"protocol":"TLS","port":6514,
      "tls":{"version":11,"private_key_pwd":"do not show"}})"));
  const std::string text = log.Text();
  EXPECT_NE(text.find("does not verify the server's certificate"), std::string::npos) << text;
  EXPECT_NE(text.find("TLS 1.1"), std::string::npos) << text;
  EXPECT_EQ(text.find("do not show"), std::string::npos);
}

TEST_F(ExprtSyslogTest, UdpDatagrams) {
  brd_test::UdpReceiver peer;
  ASSERT_NE(peer.Port(), 0);
  ASSERT_TRUE(Init(Exp("UDP", peer.Port(), R"(,"local_ip":"127.0.0.1","formatters":[
      {"filter":"{SEVERITY_NUM} < 5","format":"<{PRIORITY}>"},{"format":"{MESSAGE}"},
      {"filter":"{SEVERITY_NUM} > 6","format":" debug"}])")));
  Load("disk full", 3, 1);
  auto r = exporter_->Process();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(*r);
  EXPECT_EQ(peer.Receive(), "<11>disk full");
  Load("all well", 6, 1);
  ASSERT_TRUE(exporter_->Process());
  EXPECT_EQ(peer.Receive(), "all well") << "the open connection is reused";
  EXPECT_TRUE(exporter_->Connected());

  // No part applies: an empty datagram still goes out.
  ASSERT_TRUE(Init(Exp("UDP", peer.Port(), R"(,"formatters":[{"filter":"{SEVERITY_NUM} > 6",
      "format":"x"}])")));
  Load("ignored", 3);
  ASSERT_TRUE(exporter_->Process());
  EXPECT_EQ(peer.Receive(), "");

  // The raw format: priority, then the text as received.
  ASSERT_TRUE(Init(Exp("UDP", peer.Port(), R"(,"format_type":3)")));
  Load("raw text", 4, 16);
  ASSERT_TRUE(exporter_->Process());
  EXPECT_EQ(peer.Receive(), "<132>raw text");

  // socat reads the same bytes.
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  const fs::path out = brd_test::ProgramDataDir() / "socat-udp.txt";
  brd_test::ConsoleRun socat(
      "/usr/bin/env", out, brd_test::ConsoleRun::Input::DevNull,
      {"socat", "-u", "UDP-RECV:" + std::to_string(port) + ",bind=127.0.0.1", "STDOUT"});
  ASSERT_TRUE(socat.Started());
  ASSERT_TRUE(Init(Exp("UDP", port, R"(,"format_type":3)")));
  Load("hello over socat", 6, 1);
  // Datagrams sent before socat binds are lost; send until one arrives.
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] {
        (void)exporter_->Process();
        return brd_test::ReadText(out).find("<14>hello over socat") != std::string::npos;
      },
      20s))
      << brd_test::ReadText(out);
}

TEST_F(ExprtSyslogTest, ConnectErrorsCloseEverything) {
  ASSERT_TRUE(Init(Exp("UDP", 514, R"(,"format_type":3,"local_ip":"not an address")")));
  Load("x");
  auto r = exporter_->Process();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), asio::error::invalid_argument) << r.error().message();
  EXPECT_FALSE(exporter_->Connected());

  const std::uint16_t closed = brd_test::FreeLoopbackPort();
  ASSERT_TRUE(Init(Exp("TCP", closed, R"(,"format_type":3)")));
  r = exporter_->Process();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), asio::error::connection_refused) << r.error().message();
  EXPECT_FALSE(exporter_->Connected());
}

// socat as a TCP server that writes what it receives to a file; it ends with the connection.
class SocatTcpPeer {
 public:
  SocatTcpPeer(std::uint16_t port, const std::string& name)
      : out_(brd_test::ProgramDataDir() / (name + ".bytes")),
        run_("/usr/bin/env", brd_test::ProgramDataDir() / (name + ".log"),
             brd_test::ConsoleRun::Input::DevNull,
             {"socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
              "CREATE:" + out_.string()}) {}

  bool Started() const { return run_.Started(); }
  std::string Bytes() const { return brd_test::ReadText(out_); }
  bool WaitBytes(const std::string& expected) const {
    return brd_test::WaitUntil([&] { return Bytes() == expected; }, 20s);
  }
  void Kill() { run_.Kill(); }

 private:
  fs::path out_;
  brd_test::ConsoleRun run_;
};

TEST_F(ExprtSyslogTest, TcpFramingOnTheWire) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    const char* framing;  // keys added to the settings
    std::vector<std::string> texts;
    std::string wire;
  };
  const Case cases[] = {
      {"octet counting", "", {"hello", "héllo"}, "5 hello6 héllo"},
      {"octet counting, empty text", "", {""}, "0 "},
      {"NUL after each text", R"(,"octet_count":false)", {"hello", ""}, "hello\0\0"s},
      {"custom separator",
       R"(,"octet_count":false,"separator":"\r\n")",
       {"a", "", "b"},
       "a\r\n\r\nb\r\n"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = brd_test::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    SocatTcpPeer peer(port, "tcp" + std::to_string(++round));
    ASSERT_TRUE(peer.Started());
    ASSERT_TRUE(Init(Exp("TCP", port, R"(,"format_type":3)"s + c.framing)));
    ASSERT_TRUE(brd_test::WaitUntil([&] { return exporter_->Connect().has_value(); }, 20s));
    for (const std::string& text : c.texts) {
      const auto sent = exporter_->Send(text);
      ASSERT_TRUE(sent) << sent.error().message();
    }
    exporter_.reset();  // closes: socat ends
    EXPECT_TRUE(peer.WaitBytes(c.wire)) << peer.Bytes();
  }
}

// A receiver that reads the stream one byte at a time and cuts it by the framing: batching
// puts frames side by side in one write and never splits or merges a message.
TEST_F(ExprtSyslogTest, BatchedFramesArriveWholeToAByteAtATimeReader) {
  struct Case {
    const char* name;
    const char* framing;
  };
  const Case cases[] = {{"octet counting", ""}, {"NUL after each text", R"(,"octet_count":false)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoopbackListener loop = OpenLoopbackListener();
    ASSERT_GE(loop.fd, 0);
    const int listener = loop.fd;
    const bool octets = std::string(c.framing).empty();
    std::vector<std::string> received;
    std::thread reader([&] {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string frame, length;
      std::size_t want = 0;
      bool in_text = false;
      char b = 0;
      while (::recv(fd, &b, 1, 0) == 1) {
        if (!octets) {
          if (b == '\0') {
            received.push_back(frame);
            frame.clear();
          } else {
            frame += b;
          }
        } else if (!in_text) {
          if (b == ' ') {
            want = std::stoul(length);
            length.clear();
            in_text = want > 0;
            if (!in_text) received.emplace_back();
          } else {
            length += b;
          }
        } else {
          frame += b;
          if (frame.size() == want) {
            received.push_back(frame);
            frame.clear();
            in_text = false;
          }
        }
      }
      ::close(fd);
    });
    ASSERT_TRUE(Init(Exp("TCP", loop.port,
                         std::string(R"(,"format_type":0,"formatters":[{"format":"{MESSAGE}"}])") +
                             c.framing)));
    std::vector<std::string> sent;
    for (int i = 0; i < 3000; ++i) {
      // Texts of 0 to 299 bytes, digits and blanks included: about 450 KiB, several batches.
      const std::string text =
          i % 500 == 0 ? std::string() : std::to_string(i) + " " + std::string(i % 300, 'a' + i % 26);
      Load(text);
      const auto r = exporter_->Process();
      ASSERT_TRUE(r) << r.error().message();
      sent.push_back(text);
    }
    EXPECT_GT(exporter_->BatchedBytes(), 0u);
    const auto flushed = exporter_->Flush();
    ASSERT_TRUE(flushed) << flushed.error().message();
    EXPECT_EQ(exporter_->BatchedBytes(), 0u);
    exporter_.reset();  // closes: the reader sees the end of the stream
    reader.join();
    ::close(listener);
    ASSERT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
  }
}

TEST_F(ExprtSyslogTest, ARestartedServerGetsTheRetriedMessage) {
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(Init(Exp("TCP", port, R"(,"format_type":0,"formatters":[{"format":"{MESSAGE}"}])")));
  auto first = std::make_unique<SocatTcpPeer>(port, "first");
  ASSERT_TRUE(first->Started());
  Load("one");
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] { return exporter_->Process().has_value() && exporter_->Flush().has_value(); }, 20s));
  ASSERT_TRUE(first->WaitBytes("3 one")) << first->Bytes();
  first->Kill();
  first.reset();

  // While the server is away the batched message fails to go and stays for the retry; once it
  // is back the retry reaches it on a new connection. The end of the first connection takes
  // back what it had not been seen to read past ("one", which it did read) with the batch, and
  // they are handed over again, as the feature does.
  const std::vector<std::string> texts{"one", "two"};
  Load(texts[1]);
  ASSERT_TRUE(exporter_->Process());
  SocatTcpPeer second(port, "second");
  ASSERT_TRUE(second.Started());
  int failures = 0;
  std::size_t again = 0;
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        if (exporter_->Flush()) return true;
        ++failures;
        if (exporter_->TakenBack() != 0) again = exporter_->TakenBack();
        return false;
      },
      20s));
  ASSERT_EQ(again, texts.size());
  for (const std::string& text : texts) {
    Load(text);
    ASSERT_TRUE(brd_test::WaitUntil([&] { return exporter_->Process().has_value(); }, 20s));
  }
  Load("three");
  ASSERT_TRUE(exporter_->Process());
  ASSERT_TRUE(exporter_->Flush());
  exporter_.reset();
  EXPECT_TRUE(second.WaitBytes("3 one3 two5 three")) << second.Bytes() << " after " << failures;
}

// A frame stays unsettled while the peer has not acknowledged its bytes: with a peer that
// reads nothing, the frames beyond its small receive buffer stay so after a successful flush,
// and once it reads, the next flush settles them all.
TEST_F(ExprtSyslogTest, FramesStayUnsettledUntilThePeerAcknowledgesThem) {
  // Acknowledged frames settle 300 ms later (production: 10 s).
  brd_test::ShortWait unread_risk(core::WaitId::ForwardUnreadRisk, 300ms);
  const LoopbackListener loop = OpenLoopbackListener(4096);
  ASSERT_GE(loop.fd, 0);
  const int listener = loop.fd;
  ASSERT_TRUE(Init(Exp("TCP", loop.port,
                       R"(,"format_type":0,"formatters":[{"format":"{MESSAGE}"}])")));
  constexpr int kFrames = 600;
  std::size_t total = 0;
  for (int i = 0; i < kFrames; ++i) {
    const std::string text = "unsettled message number " + std::to_string(i);
    total += std::to_string(text.size()).size() + 1 + text.size();
    Load(text);
    ASSERT_TRUE(exporter_->Process());
  }
  ASSERT_TRUE(exporter_->Flush());
  const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);
  // The peer's buffer holds a few KiB: most frames wait unacknowledged.
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] { return exporter_->Flush().has_value() && exporter_->Unsettled() < kFrames; }, 5s));
  EXPECT_GT(exporter_->Unsettled(), kFrames / 2);
  std::size_t read = 0;
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] {
        char buffer[65536];
        ssize_t n = 0;
        while ((n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
          read += static_cast<std::size_t>(n);
        return exporter_->Flush().has_value() && exporter_->Unsettled() == 0;
      },
      5s))
      << exporter_->Unsettled();
  EXPECT_EQ(read, total);
  EXPECT_EQ(exporter_->TakenBack(), 0u);
  EXPECT_EQ(exporter_->Resent(), 0u);
  exporter_.reset();
  ::close(peer);
  ::close(listener);
}

// A peer whose program stops reading while its system still acknowledges (a hung receiver): the
// bytes wait, no acknowledgement comes for the feature's time-out (500 ms here), and the flush
// fails as a write that timed out, taking back every frame written to the connection, the
// acknowledged ones included.
TEST_F(ExprtSyslogTest, APeerThatStopsAcknowledgingIsAWriteTimeOut) {
  brd_test::LogCapture log;
  // Acknowledged frames settle after 5 s here: the stall comes well before.
  brd_test::ShortWait unread_risk(core::WaitId::ForwardUnreadRisk, 5s);
  const LoopbackListener loop = OpenLoopbackListener(4096);
  ASSERT_GE(loop.fd, 0);
  const int listener = loop.fd;
  ASSERT_TRUE(Init(Exp("TCP", loop.port, R"(,"format_type":3,"tls":{"timeout":500})")));
  constexpr int kFrames = 300;
  for (int i = 0; i < kFrames; ++i) {
    Load("hung peer " + std::to_string(i) + std::string(60, 'x'));
    ASSERT_TRUE(exporter_->Process());
  }
  ASSERT_TRUE(exporter_->Flush());
  const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);
  const auto start = std::chrono::steady_clock::now();
  boost::system::result<void> flushed;
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        flushed = exporter_->Flush();
        return !flushed;
      },
      5s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  EXPECT_EQ(flushed.error(), boost::asio::error::timed_out);
  EXPECT_EQ(exporter_->TakenBack(), static_cast<std::size_t>(kFrames));
  EXPECT_EQ(exporter_->Resent(), static_cast<std::uint64_t>(kFrames));
  EXPECT_FALSE(exporter_->Connected());
  EXPECT_EQ(brd_test::CountContaining(
                log.Lines(), "has acknowledged nothing for 500 ms while data waited for it"),
            1u);
  ::close(peer);
  ::close(listener);
}

// A peer whose system acknowledged every frame (its program read them all) ends the
// connection: an orderly end (its FIN) and a reset both take every one of them back, since the
// forwarder cannot tell them from bytes a closing program never read.
TEST_F(ExprtSyslogTest, AResetOrAnOrderlyEndTakesBackTheAcknowledgedFrames) {
  struct Case {
    const char* name;
    bool reset;
  };
  for (const Case& c : {Case{"orderly end", false}, Case{"reset", true}}) {
    SCOPED_TRACE(c.name);
    const LoopbackListener loop = OpenLoopbackListener();
    ASSERT_GE(loop.fd, 0);
    const int listener = loop.fd;
    exporter_.reset();
    ASSERT_TRUE(Init(Exp("TCP", loop.port, R"(,"format_type":3)")));
    constexpr int kFrames = 50;
    for (int i = 0; i < kFrames; ++i) {
      Load("acknowledged " + std::to_string(i));
      ASSERT_TRUE(exporter_->Process());
    }
    ASSERT_TRUE(exporter_->Flush());
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    // Everything acknowledged: nothing waits in the forwarder's queue.
    ASSERT_TRUE(brd_test::WaitUntil(
        [&] {
          char buffer[65536];
          while (::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
          }
          return exporter_->Flush().has_value() && exporter_->Unsettled() == kFrames;
        },
        5s));
    if (c.reset) {
      const linger abort{1, 0};
      ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    }
    ::close(peer);
    // The next flush finds the end.
    ASSERT_TRUE(brd_test::WaitUntil([&] { return !exporter_->Flush() || !exporter_->Connected(); },
                                    5s));
    EXPECT_EQ(exporter_->TakenBack(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(exporter_->Resent(), static_cast<std::uint64_t>(kFrames));
    EXPECT_EQ(exporter_->Unsettled(), 0u);
    ::close(listener);
  }
}

// A server that stops ends its side of the stream (FIN), reads what it can within bounds of
// its own and may close with the rest unread (a reset the forwarder no longer sees): its end
// settles nothing. A sink that half-closes with every frame acknowledged and unread, and then
// closes, gets them all again on its next connection; so does one that read them as they came
// (the cost: they arrive twice). TCP and TLS. The sink's buffer has a set size, as the
// collector's listeners have: its window is as open as ever with every frame unread.
TEST_F(ExprtSyslogTest, AServerThatEndsItsStreamGetsEveryFrameItDidNotReadPastAgain) {
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> server_tls(SSL_CTX_new(TLS_server_method()),
                                                               &SSL_CTX_free);
  ASSERT_EQ(SSL_CTX_use_certificate_chain_file(server_tls.get(), pki.server_cert.c_str()), 1);
  ASSERT_EQ(
      SSL_CTX_use_PrivateKey_file(server_tls.get(), pki.server_key.c_str(), SSL_FILETYPE_PEM), 1);
  struct Case {
    const char* name;
    bool tls;
    bool reads;  // the sink reads every frame as it comes
  };
  constexpr std::size_t kFrames = 100;
  for (const Case& c : {Case{"TCP, read", false, true}, Case{"TCP, left unread", false, false},
                        Case{"TLS, read", true, true}, Case{"TLS, left unread", true, false}}) {
    SCOPED_TRACE(c.name);
    // Down for 300 ms after a drain of 500 ms.
    brd_test::HalfClosingSink sink(c.tls ? server_tls.get() : nullptr, 300ms, 500ms);
    ASSERT_NE(sink.Port(), 0);
    // A buffer of its own size, as the collector's listeners have (socket_buffer_size).
    sink.SetReceiveBuffer(256 * 1024);
    exporter_.reset();
    ASSERT_TRUE(Init(Exp(c.tls ? "TLS" : "TCP", sink.Port(),
                         R"(,"format_type":0,"formatters":[{"format":"{MESSAGE}"}],)"
                         R"("tls":{"timeout":1000})")));
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < kFrames; ++i)
      texts.push_back("frame " + std::to_string(i) + " " + std::string(200, 'x'));
    // The first goes round while the sink reads; then the rest.
    Load(texts[0]);
    ASSERT_TRUE(exporter_->Process());
    ASSERT_TRUE(exporter_->Flush());
    ASSERT_TRUE(brd_test::WaitUntil([&] { return sink.BytesReceived() > 0; }, 10s));
    if (!c.reads) sink.StopReading();
    for (std::size_t i = 1; i < kFrames; ++i) {
      Load(texts[i]);
      ASSERT_TRUE(exporter_->Process());
    }
    ASSERT_TRUE(exporter_->Flush());
    if (c.reads) {
      ASSERT_TRUE(brd_test::WaitUntil(
          [&] { return sink.BytesReceived() >= kFrames * (texts[0].size() + 4); }, 10s));
    }
    sink.Restart();
    // The flushes that follow find the end of the stream; what the exporter takes back is
    // handed over again, as the feature does.
    boost::system::result<void> flushed;
    ASSERT_TRUE(brd_test::WaitUntil(
        [&] {
          flushed = exporter_->Flush();
          return !flushed || !exporter_->Connected();
        },
        10s));
    const std::size_t again = flushed ? 0 : exporter_->TakenBack();
    EXPECT_EQ(again, kFrames);
    for (std::size_t i = kFrames - std::min(again, kFrames); i < kFrames; ++i) {
      Load(texts[i]);
      ASSERT_TRUE(brd_test::WaitUntil([&] { return exporter_->Process().has_value(); }, 10s));
    }
    ASSERT_TRUE(brd_test::WaitUntil([&] { return exporter_->Flush().has_value(); }, 10s));
    EXPECT_EQ(exporter_->Resent(), kFrames);
    exporter_.reset();
    // Every frame has arrived on the connection after the restart.
    std::vector<std::size_t> missing(kFrames);  // all of them until a look says otherwise
    brd_test::WaitUntil(
        [&] {
          const std::vector<std::string> connections = sink.Connections();
          if (connections.size() < 2) return false;
          const std::string& read = connections.back();
          missing.clear();
          for (std::size_t i = 0; i < kFrames; ++i)
            if (read.find(texts[i]) == std::string::npos) missing.push_back(i);
          return missing.empty();
        },
        5s);
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << kFrames << " missing";
  }
}

// A server that read every frame and ended its connection, its listener gone: the flush that
// finds the end settles the frames on the quiet rule and fails to connect. The feature commits
// only after a flush that succeeds, so the batch it could not write goes back to it, and the
// flush of what is left (nothing) succeeds with nothing unsettled: the frames the server read are
// committed, and a stop of the feature while the server stays away does not send them again
// uncounted. Before, the flush kept the batch and failed for as long as the server was away.
TEST_F(ExprtSyslogTest, AFlushThatFindsTheServerGoneHandsItsBatchBackAndSettlesWhatWasRead) {
  // Acknowledged frames settle 300 ms later on a quiet connection (production: 10 s).
  constexpr auto kRisk = 300ms;
  brd_test::ShortWait unread_risk(core::WaitId::ForwardUnreadRisk, kRisk);
  const LoopbackListener loop = OpenLoopbackListener();
  ASSERT_GE(loop.fd, 0);
  const int listener = loop.fd;
  ASSERT_TRUE(Init(Exp("TCP", loop.port,
                       R"(,"format_type":0,"formatters":[{"format":"{MESSAGE}"}],)"
                       R"("tls":{"timeout":1000})")));
  constexpr std::size_t kRead = 5, kBatched = 3;
  std::size_t total = 0;
  for (std::size_t i = 0; i < kRead; ++i) {
    const std::string text = "read by the server " + std::to_string(i);
    total += std::to_string(text.size()).size() + 1 + text.size();
    Load(text);
    ASSERT_TRUE(exporter_->Process());
  }
  ASSERT_TRUE(exporter_->Flush());
  // Not yet settled: the feature keeps them uncommitted.
  EXPECT_EQ(exporter_->Unsettled(), kRead);
  const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);
  std::size_t read = 0;
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
          read += static_cast<std::size_t>(n);
        return read >= total;
      },
      10s));
  // The connection stays quiet past the settle wait; then the server goes, listener first.
  const auto quiet_since = std::chrono::steady_clock::now();
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] { return std::chrono::steady_clock::now() - quiet_since > 2 * kRisk; }, 10s));
  ::close(listener);
  ::close(peer);
  for (std::size_t i = 0; i < kBatched; ++i) {
    Load("batched after the server went " + std::to_string(i));
    ASSERT_TRUE(exporter_->Process());
  }
  const boost::system::result<void> flushed = exporter_->Flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(exporter_->TakenBack(), kBatched) << flushed.error().message();
  EXPECT_EQ(exporter_->BatchedBytes(), 0u);
  // The feature's flush after the failure: nothing to write, nothing unsettled.
  EXPECT_TRUE(exporter_->Flush());
  EXPECT_EQ(exporter_->Unsettled(), 0u);
  // Nothing was taken back that the server may have had.
  EXPECT_EQ(exporter_->Resent(), 0u);
}

TEST_F(ExprtSyslogTest, AServerThatNeverHandshakesTimesOut) {
  // A listening socket that is never accepted from: the kernel completes the TCP connect.
  const LoopbackListener loop = OpenLoopbackListener();
  ASSERT_GE(loop.fd, 0);
  const int listener = loop.fd;

  ASSERT_TRUE(Init(Exp("TLS", loop.port, R"(,"format_type":3,"tls":{})")));
  EXPECT_EQ(exporter_->TimeoutMs(), 2000);
  const auto start = std::chrono::steady_clock::now();
  const auto r = exporter_->Connect();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), asio::error::timed_out) << r.error().message();
  EXPECT_GE(took.count(), 1900);
  EXPECT_LT(took.count(), 10000);
  EXPECT_FALSE(exporter_->Connected());

  // The forwarder's socket is closed: the waiting connection reads end of stream at once.
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  pollfd p{accepted, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  char buffer[4096];
  ssize_t n = 0;
  // The client's hello may come first; then the end of stream.
  while ((n = ::recv(accepted, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
  }
  EXPECT_EQ(n, 0) << "errno " << errno;
  ::close(accepted);
  ::close(listener);
}

class ExprtSyslogTlsTest : public ExprtSyslogTest {
 protected:
  void SetUp() override {
    ExprtSyslogTest::SetUp();
    ASSERT_TRUE(pki_.Ok());
    brd_test::WriteText(core::GetCaCertificateFile("testca").value(),
                        brd_test::ReadText(pki_.ca_cert));
    // The client certificate with its key encrypted, as the certificate store keeps it.
    const fs::path enc = brd_test::ProgramDataDir() / "client-enc.key";
    const auto made =
        brd_test::RunTool({"openssl", "pkey", "-in", pki_.client_key.string(), "-aes256",
                           "-passout", "pass:" + std::string(kKeyPw), "-out", enc.string()});
    ASSERT_EQ(made.exit_code, 0) << made.out;
    brd_test::WriteText(core::GetCertificateFile("client").value(),
                        brd_test::JoinPemFiles(pki_.client_cert, enc));
    ASSERT_TRUE(core::Secrets::Write(core::GetSecretsDir(true), "keypw", "", kKeyPw));
    other_ = brd_test::MakeSelfSigned(
        brd_test::ProgramDataDir(), "other",
        {.subject = "/CN=other.example", .alt_names = "DNS:other.example"});
    ASSERT_FALSE(other_.cert.empty());
    brd_test::WriteText(core::GetCaCertificateFile("other").value(),
                        brd_test::ReadText(other_.cert));
  }

  static constexpr const char* kKeyPw = "Client key pw 2";
  const brd_test::TestPki& pki_ = brd_test::GetTestPki();
  brd_test::SelfSignedFiles other_;
};

TEST_F(ExprtSyslogTlsTest, AgainstOpensslServer) {
  struct Case {
    const char* name;
    std::vector<std::string> server_args;  // after the port
    bool other_cert;                       // the server shows the other.example certificate
    std::string host;
    std::string tls;  // the "tls" object
    bool ok;
  };
  const std::string ca = R"("verify_peer":true,"ca_certificate":")";
  const Case cases[] = {
      {"TLS 1.2", {"-tls1_2"}, false, "127.0.0.1", R"({"version":12})", true},
      {"TLS 1.3", {"-tls1_3"}, false, "127.0.0.1", R"({"version":13})", true},
      {"a version the server does not speak",
       {"-tls1_3"},
       false,
       "127.0.0.1",
       R"({"version":12})",
       false},
      {"verified by its name", {}, false, "localhost", "{" + ca + R"(testca"})", true},
      {"verified by its address", {}, false, "127.0.0.1", "{" + ca + R"(testca"})", true},
      {"a trusted certificate of another name",
       {},
       true,
       "localhost",
       "{" + ca + R"(other"})",
       false},
      {"a trusted certificate without the address",
       {},
       true,
       "127.0.0.1",
       "{" + ca + R"(other"})",
       false},
      {"an unknown CA", {}, false, "localhost", "{" + ca + R"(other"})", false},
      {"unverified accepts any certificate", {}, true, "localhost", "{}", true},
      {"a demanded client certificate with its encrypted key",
       {"-tls1_2", "-Verify", "1", "-CAfile", pki_.ca_cert.string()},
       false,
       "127.0.0.1",
       R"({"certificate":"client","private_key_pwd":"%keypw%"})",
       true},
      {"a demanded client certificate not given",
       {"-tls1_2", "-Verify", "1", "-CAfile", pki_.ca_cert.string()},
       false,
       "127.0.0.1",
       "{}",
       false},
      {"a wrong key password",
       {},
       false,
       "127.0.0.1",
       R"({"certificate":"client","private_key_pwd":"wrong"})",
       false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = brd_test::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    const fs::path out = brd_test::ProgramDataDir() / ("s_server" + std::to_string(++round));
    std::vector<std::string> args = {
        "openssl", "s_server",
        "-accept", "127.0.0.1:" + std::to_string(port),
        "-cert",   (c.other_cert ? other_.cert : pki_.server_cert).string(),
        "-key",    (c.other_cert ? other_.key : pki_.server_key).string()};
    args.insert(args.end(), c.server_args.begin(), c.server_args.end());
    brd_test::ConsoleRun server("/usr/bin/env", out, brd_test::ConsoleRun::Input::Pipe, args);
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(brd_test::WaitUntil(
        [&] { return brd_test::ReadText(out).find("ACCEPT") != std::string::npos; }, 20s))
        << brd_test::ReadText(out);

    brd_test::LogCapture log;
    ASSERT_TRUE(Init(R"({"server":")" + c.host + R"(","protocol":"TLS","port":)" +
                     std::to_string(port) + R"(,"format_type":0,
        "formatters":[{"format":"{MESSAGE}"}],"tls":)" +
                     c.tls + "}"));
    const std::string marker = "forwarded " + std::to_string(round);
    Load(marker);
    auto r = exporter_->Process();
    if (r) {
      if (auto flushed = exporter_->Flush(); !flushed)
        r = {boost::system::in_place_error, flushed.error()};
    }
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "sent" : r.error().message());
    if (c.ok && r) {
      EXPECT_TRUE(brd_test::WaitUntil(
          [&] {
            return brd_test::ReadText(out).find(std::to_string(marker.size()) + " " + marker) !=
                   std::string::npos;
          },
          20s))
          << brd_test::ReadText(out);
    } else {
      EXPECT_FALSE(exporter_->Connected());
    }
    exporter_.reset();
    EXPECT_EQ(log.Text().find(kKeyPw), std::string::npos);
  }
}

}  // namespace
}  // namespace feature
