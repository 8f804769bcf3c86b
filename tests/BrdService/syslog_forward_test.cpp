// The syslog forwarder end to end: a source Brd7Server and Brd7Collector on a data folder of
// their own receive `logger` messages and forward them through three "FS" features, over UDP,
// TCP and TLS (the server's certificate checked against the test CA), to a second Brd7Collector
// and Brd7Server, which store them with the sender's severity, facility, host, structured data
// and text.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "core/waits.h"
#include "tests/support/console_run.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/free_port.h"
#include "tests/support/numbered_sender.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/short_wait.h"
#include "tests/support/tcp_sink.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_clients.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::ConsoleRun;
using brd_test::RunTool;
using brd_test::TwoPrograms;
using brd_test::WaitUntil;

json::object Feature(const std::string& name, int severity, const json::object& exp) {
  return json::object{
      {"active", true},
      {"suspended", false},
      {"name", name},
      {"kind", "FS"},
      {"filter", json::object{{"min_severity", severity}, {"max_severity", severity}}},
      {"exp", exp}};
}

// What every file in `dir` holds.
std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> contents;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_regular_file(ec) && entry.path().filename() != "output.txt")
      contents.push_back(brd_test::ReadText(entry.path()));
  return contents;
}

// A receiver process (tests/support/stream_sink.py) that the test stops and kills.
struct SinkProcess {
  std::string name;
  std::uint16_t port = 0;
  fs::path dir;
  std::vector<std::string> tls{};  // certificate and key files, for TLS
  std::unique_ptr<ConsoleRun> run{};
  int runs = 0;

  bool Start() {
    std::vector<std::string> args{BRD_STREAM_SINK_SCRIPT, std::to_string(port), dir.string()};
    args.insert(args.end(), tls.begin(), tls.end());
    fs::create_directories(dir);
    run = std::make_unique<ConsoleRun>("/usr/bin/python3", dir.parent_path() / (name + "-" +
                                       std::to_string(++runs) + ".out"),
                                       ConsoleRun::Input::DevNull, args);
    return run->Started() &&
           WaitUntil([&] { return run->Output().find("ready") != std::string::npos; }, 30s);
  }
  std::vector<std::string> Connections() const { return FilesIn(dir); }
  // What every run of the receiver printed, for a failure's message.
  std::string Outputs() const {
    std::string all;
    for (int n = 1; n <= runs; ++n) {
      const fs::path out = dir.parent_path() / (name + "-" + std::to_string(n) + ".out");
      all += "--- " + out.filename().string() + "\n" + brd_test::ReadText(out);
    }
    return all;
  }
};

// The receiver process serves each client on a thread of its own, its TLS handshake included:
// a client that connects and says nothing (a forwarder's connection whose handshake it gave up,
// still queued) holds up no other client's handshake, which the tests' forwarders bound to 1 s.
// It takes its control signals from the test alone: a SIGTERM from another process (a test that
// signals a process number it once owned and the system has since handed on) leaves it
// listening; the test's own SIGTERM closes it cleanly.
TEST(StreamSinkTest, ASilentClientHoldsUpNoOtherAndAStraySignalClosesNothing) {
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  SinkProcess sink{.name = "tls-sink",
                   .port = brd_test::FreeLoopbackPort(),
                   .dir = brd_test::TestRoot() / "stream-sink" / "tls-sink",
                   .tls = {pki.server_cert.string(), pki.server_key.string()}};
  ASSERT_TRUE(sink.Start());
  const std::string address = "127.0.0.1:" + std::to_string(sink.port);
  const auto arrived = [&](const std::string& text) {
    return WaitUntil(
        [&] {
          for (const std::string& bytes : sink.Connections())
            if (bytes.find(text) != std::string::npos) return true;
          return false;
        },
        20s);
  };
  {
    brd_test::SilentClient silent(sink.port);
    ASSERT_TRUE(silent.Connected());
    // Well within the handshake's own bound (10 s), which a single-threaded receiver would
    // spend on the silent client first.
    const brd_test::ToolResult sent =
        RunTool({"openssl", "s_client", "-connect", address, "-brief"}, 8s, "5 first\n", true);
    EXPECT_EQ(sent.exit_code, 0) << sent.out << sink.Outputs();
    EXPECT_TRUE(arrived("5 first")) << sink.Outputs();
  }
  ASSERT_EQ(RunTool({"kill", "-TERM", std::to_string(sink.run->Pid())}).exit_code, 0);
  ASSERT_TRUE(WaitUntil(
      [&] { return sink.run->Output().find("ignored signal 15") != std::string::npos; }, 20s))
      << sink.Outputs();
  const brd_test::ToolResult after =
      RunTool({"openssl", "s_client", "-connect", address, "-brief"}, 8s, "6 second\n", true);
  EXPECT_EQ(after.exit_code, 0) << after.out << sink.Outputs();
  EXPECT_TRUE(arrived("6 second")) << sink.Outputs();
  ASSERT_TRUE(sink.run->Signal(SIGTERM));
  EXPECT_EQ(sink.run->WaitExit(30s), 0) << sink.Outputs();
}

class SyslogForwardTest : public brd_test::DataRootTest {
 protected:
  void TearDown() override {
    source_.reset();
    sink_.collector.reset();
    sink_.server.reset();
    DataRootTest::TearDown();
  }

  // Starts the edge programs with two forwarding features, to `tcp` over TCP and to `tls`
  // over TLS 1.3 (time-out 1 s, the message as it came), and sends a first message round until
  // both receivers have it; returns the edge's listener for the device, 0 when it could not.
  // The edge's folder is `folder` under the test root; a non-zero `api_port` gives the edge
  // server its management API there, logged in (ProgramsOnRoot::Api).
  std::uint16_t StartEdgeTo(const SinkProcess& tcp, const SinkProcess& tls,
                            const std::string& folder, std::uint16_t api_port = 0) {
    return StartEdgeTo(std::vector<const SinkProcess*>{&tcp, &tls}, folder, api_port);
  }
  // The same with one feature per receiver, feature i + 1 to `sinks[i]` (named as the sink),
  // over TLS when the sink has a certificate, else over TCP.
  std::uint16_t StartEdgeTo(const std::vector<const SinkProcess*>& sinks,
                            const std::string& folder, std::uint16_t api_port = 0);

  TwoPrograms sink_{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
  std::unique_ptr<brd_test::ProgramsOnRoot> source_;
};

TEST_F(SyslogForwardTest, LoggerMessagesReachASecondCollectorOverUdpTcpAndTls) {
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  brd_test::WriteText(brd_test::DataDir() / "certificates" / "collector.pem",
                      brd_test::JoinPemFiles(pki.server_cert, pki.server_key));

  const std::uint16_t udp = brd_test::FreeLoopbackPort(), tcp = brd_test::FreeLoopbackPort(),
                      tls = brd_test::FreeLoopbackPort(), in = brd_test::FreeLoopbackPort();
  ASSERT_TRUE(udp != 0 && tcp != 0 && tls != 0 && in != 0);
  sink_.StartServer();
  sink_.StartCollector(TwoPrograms::CollectorConfig(
      TwoPrograms::UdpEntry(udp) + R"(,{"type":"tcp","addr":"127.0.0.1","port":)" +
      std::to_string(tcp) + R"(},{"type":"tls","addr":"127.0.0.1","port":)" + std::to_string(tls) +
      R"(,"tls":{"certificate":"collector"}})"));
  sink_.WaitListener("UDP/127.0.0.1/" + std::to_string(udp));
  sink_.WaitListener("TCP/127.0.0.1/" + std::to_string(tcp));
  sink_.WaitListener("TLS/127.0.0.1/" + std::to_string(tls));

  source_ = std::make_unique<brd_test::ProgramsOnRoot>(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM,
                                                        brd_test::TestRoot() / "source");
  brd_test::WriteText(source_->DataDir() / "certificates" / "ca" / "testca.pem",
                      brd_test::ReadText(pki.ca_cert));
  // One feature per protocol, each taking the messages of one severity.
  source_->WriteFeature(
      1,
      Feature("udp", 4,
              {{"server", "127.0.0.1"}, {"protocol", "UDP"}, {"port", udp}, {"format_type", 1}}));
  source_->WriteFeature(
      2,
      Feature("tcp", 3,
              {{"server", "127.0.0.1"}, {"protocol", "TCP"}, {"port", tcp}, {"format_type", 2}}));
  source_->WriteFeature(
      3, Feature("tls", 5,
                 {{"server", "localhost"},
                  {"protocol", "TLS"},
                  {"port", tls},
                  {"format_type", 3},
                  {"tls", json::object{{"verify_peer", true}, {"ca_certificate", "testca"}}}}));
  source_->Start(TwoPrograms::CollectorConfig(TwoPrograms::UdpEntry(in)));

  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  struct Expected {
    std::string marker;
    std::string priority;  // as logger takes it
    int severity, facility;
    std::string in_text;  // what the stored text holds besides the marker
  };
  const Expected expected[] = {
      {"fwd-udp-rfc5424", "local3.warning", 4, 19, host},
      {"fwd-tcp-origin", "user.err", 3, 1, R"([origin ip="127.0.0.1"][timeQuality )"},
      {"fwd-tls-raw", "local4.notice", 5, 20, host},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.marker);
    // Sent until it arrives: a feature follows the storage from where it started, and a
    // message sent before the source collector listens is lost. A few seconds per try: a
    // message that got through is stored within them.
    std::optional<strg::Message> m;
    ASSERT_TRUE(WaitUntil(
        [&] {
          if (RunTool({"logger", "--udp", "-n", "127.0.0.1", "-P", std::to_string(in), "-p",
                       e.priority, e.marker + " text"})
                  .exit_code != 0)
            return false;
          m = TwoPrograms::WaitText(e.marker, 3s);
          return m.has_value();
        },
        120s))
        << source_->Output() << "\n--- sink collector\n"
        << sink_.collector->Output();
    EXPECT_EQ(m->severity, e.severity);
    EXPECT_EQ(m->facility, e.facility);
    EXPECT_EQ(m->originator, TwoPrograms::OriginatorIndex("127.0.0.1"));
    EXPECT_NE(m->text.find(e.marker + " text"), std::string::npos) << m->text;
    EXPECT_NE(m->text.find(e.in_text), std::string::npos) << m->text;
    // logger's own structured data, passed on by every format.
    EXPECT_NE(m->text.find(R"([timeQuality tzKnown="1")"), std::string::npos) << m->text;
  }
}

// How often each number "restart n N" (N below `count`) came in the octet-counted frames of
// the connections.
std::vector<int> NumbersIn(const std::vector<std::string>& connections, int count,
                           std::string_view kMark = "restart n ") {
  std::vector<int> seen(static_cast<std::size_t>(count), 0);
  for (const std::string& bytes : connections) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const std::size_t space = bytes.find(' ', at);
      if (space == std::string::npos) break;
      const std::string digits = bytes.substr(at, space - at);
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) break;
      const std::size_t size = std::stoul(digits);
      const std::string_view text = std::string_view(bytes).substr(space + 1, size);
      at = space + 1 + size;
      const std::size_t mark = text.find(kMark);
      if (mark == std::string_view::npos) continue;
      const int n = std::stoi(std::string(text.substr(mark + kMark.size())));
      if (n >= 0 && n < count) ++seen[static_cast<std::size_t>(n)];
    }
  }
  return seen;
}

// An edge Brd7Collector and Brd7Server take a stream of numbered messages from a device over
// TCP and forward it through two "FS" features (format 3), over TCP and over TLS, each to a
// receiver that restarts in order at 30 % and 60 % of the stream: it stops accepting,
// half-closes the forwarder's connection, reads it to its end (at most 5 s), closes it, closes
// its listening socket 200 ms later and listens again 2 s after that. The forwarder's next
// connection, made as the old one ends, waits unaccepted and is reset with what was written to
// it. Every number arrives; a number arrives twice only as often as the forwarder logged
// messages sent again. For repeated runs by hand: BRD_RESTART_MESSAGES and BRD_RESTART_RATE
// (the stream), BRD_RESTART_UNACCEPTED_MS (0: the listening socket is closed first),
// BRD_RESTART_PRODUCTION_RETRY=1 (the production retry delay of 10 s).
TEST_F(SyslogForwardTest, EveryMessageArrivesThroughOrderlyReceiverRestarts) {
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> server_tls(SSL_CTX_new(TLS_server_method()),
                                                               &SSL_CTX_free);
  ASSERT_EQ(SSL_CTX_use_certificate_chain_file(server_tls.get(), pki.server_cert.c_str()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(server_tls.get(), pki.server_key.c_str(),
                                        SSL_FILETYPE_PEM),
            1);
  const int count = brd_test::NumberFromEnvironment("BRD_RESTART_MESSAGES", 40000);
  const int rate = brd_test::NumberFromEnvironment("BRD_RESTART_RATE", 4000);
  std::optional<brd_test::ShortWait> retry;
  if (brd_test::NumberFromEnvironment("BRD_RESTART_PRODUCTION_RETRY", 0) == 0)
    retry.emplace(core::WaitId::FeatureLaterRetry, 500ms);

  const std::chrono::milliseconds unaccepted(
      brd_test::NumberFromEnvironment("BRD_RESTART_UNACCEPTED_MS", 200));
  brd_test::HalfClosingSink tcp_sink(nullptr, 2000ms, 5000ms, unaccepted);
  brd_test::HalfClosingSink tls_sink(server_tls.get(), 2000ms, 5000ms, unaccepted);
  ASSERT_NE(tcp_sink.Port(), 0);
  ASSERT_NE(tls_sink.Port(), 0);
  const std::uint16_t in = brd_test::FreeLoopbackPort();
  ASSERT_NE(in, 0);
  source_ = std::make_unique<brd_test::ProgramsOnRoot>(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM,
                                                        brd_test::TestRoot() / "edge");
  brd_test::WriteText(source_->DataDir() / "certificates" / "ca" / "testca.pem",
                      brd_test::ReadText(pki.ca_cert));
  const auto feature = [](const std::string& name, json::object exp) {
    exp["format_type"] = 3;
    return json::object{{"active", true}, {"suspended", false}, {"name", name},
                        {"kind", "FS"},   {"exp", std::move(exp)}};
  };
  source_->WriteFeature(
      1, feature("tcp", {{"server", "127.0.0.1"}, {"protocol", "TCP"}, {"port", tcp_sink.Port()}}));
  const json::object checked{{"verify_peer", true}, {"ca_certificate", "testca"}};
  source_->WriteFeature(2, feature("tls", {{"server", "localhost"},
                                           {"protocol", "TLS"},
                                           {"port", tls_sink.Port()},
                                           {"tls", checked}}));
  source_->Start(TwoPrograms::CollectorConfig(TwoPrograms::TcpEntry(in)));
  ASSERT_FALSE(HasFatalFailure());

  // The features forward what arrives after their start: a first message goes round until
  // both receivers have it.
  int round = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string prefix = "warm-up " + std::to_string(++round) + " ";
        brd_test::NumberedSender once(in, prefix, 1, 50);
        if (!once.Join()) return false;
        return WaitUntil(
            [&] {
              const auto has = [&](brd_test::HalfClosingSink& sink) {
                for (const std::string& c : sink.Connections())
                  if (c.find(prefix) != std::string::npos) return true;
                return false;
              };
              return has(tcp_sink) && has(tls_sink);
            },
            3s);
      },
      120s))
      << source_->Output();

  // Each restart comes while the forwarders stream into connections of the running receivers.
  const auto streaming = [](brd_test::HalfClosingSink& sink) {
    const std::vector<std::string> c = sink.Connections();
    return c.size() > static_cast<std::size_t>(sink.Restarts()) && c.back().size() > 1000;
  };
  brd_test::NumberedSender sender(in, "restart n ", count, rate);
  for (const int percent : {30, 60}) {
    ASSERT_TRUE(WaitUntil(
        [&] {
          return sender.Sent() >= count * percent / 100 && streaming(tcp_sink) &&
                 streaming(tls_sink);
        },
        120s));
    tcp_sink.Restart();
    tls_sink.Restart();
  }
  EXPECT_TRUE(sender.Join()) << "the device could not hand over every message";
  ASSERT_TRUE(WaitUntil([&] { return tcp_sink.Restarts() == 2 && tls_sink.Restarts() == 2; },
                        60s));
  ASSERT_TRUE(tcp_sink.Healthy() && tls_sink.Healthy());
  const auto complete = [&](brd_test::HalfClosingSink& sink) {
    for (const int times : NumbersIn(sink.Connections(), count))
      if (times == 0) return false;
    return true;
  };
  WaitUntil([&] { return complete(tcp_sink) && complete(tls_sink); }, 60s);
  const std::string output = source_->Output();
  for (auto* sink : {&tcp_sink, &tls_sink}) {
    const std::string name = sink == &tcp_sink ? "TCP" : "TLS";
    const std::vector<std::string> connections = sink->Connections();
    const std::vector<int> seen = NumbersIn(connections, count);
    std::vector<int> missing;
    int twice = 0;
    for (int i = 0; i < count; ++i) {
      if (seen[static_cast<std::size_t>(i)] == 0) missing.push_back(i);
      if (seen[static_cast<std::size_t>(i)] > 1) ++twice;
    }
    std::printf("%s: %zu of %d missing%s, %d arrived more than once, %zu connections\n",
                name.c_str(), missing.size(), count,
                missing.empty() ? ""
                                : (" (" + std::to_string(missing.front()) + " to " +
                                   std::to_string(missing.back()) + ")")
                                      .c_str(),
                twice, connections.size());
    EXPECT_TRUE(missing.empty()) << name << ": " << missing.size() << " missing, from "
                                 << missing.front() << " to " << missing.back() << "\n"
                                 << output;
    if (twice != 0) {
      EXPECT_NE(output.find("they are sent again and may arrive twice"), std::string::npos)
          << name << ": " << twice << " arrived twice, none logged as sent again";
    }
  }
}

std::uint16_t SyslogForwardTest::StartEdgeTo(const std::vector<const SinkProcess*>& sinks,
                                            const std::string& folder, std::uint16_t api_port) {
  const std::uint16_t in = brd_test::FreeLoopbackPort();
  EXPECT_NE(in, 0);
  source_ = std::make_unique<brd_test::ProgramsOnRoot>(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM,
                                                        brd_test::TestRoot() / folder);
  for (std::size_t i = 0; i < sinks.size(); ++i) {
    const SinkProcess& sink = *sinks[i];
    json::object exp{{"server", "127.0.0.1"},
                     {"protocol", sink.tls.empty() ? "TCP" : "TLS"},
                     {"port", sink.port},
                     {"format_type", 3},
                     {"tls", json::object{{"timeout", 1000}}}};
    if (!sink.tls.empty()) exp["tls"] = json::object{{"version", 13}, {"timeout", 1000}};
    source_->WriteFeature(static_cast<int>(i + 1),
                          json::object{{"active", true}, {"suspended", false}, {"name", sink.name},
                                       {"kind", "FS"},   {"exp", std::move(exp)}});
  }
  if (api_port != 0) source_->WithApi(api_port);
  source_->Start(TwoPrograms::CollectorConfig(TwoPrograms::TcpEntry(in)));
  if (in == 0 || HasFatalFailure()) return 0;

  int round = 0;
  const bool warm = WaitUntil(
      [&] {
        const std::string prefix = "warm-up " + std::to_string(++round) + " ";
        brd_test::NumberedSender once(in, prefix, 1, 50);
        if (!once.Join()) return false;
        return WaitUntil(
            [&] {
              return std::all_of(sinks.begin(), sinks.end(), [&](const SinkProcess* sink) {
                for (const std::string& c : sink->Connections())
                  if (c.find(prefix) != std::string::npos) return true;
                return false;
              });
            },
            3s);
      },
      120s);
  if (!warm) {
    std::string receivers;
    for (const SinkProcess* sink : sinks)
      receivers += "--- receiver " + sink->name + "\n" + sink->run->Output();
    ADD_FAILURE() << "the warm-up did not reach every receiver\n" << source_->Output()
                  << receivers;
  }
  return warm ? in : 0;
}

// The counts the warnings starting with `head` name after `word` ("up to ", "the last "), summed.
long NamedInWarnings(const std::string& output, const std::string& head, const std::string& word) {
  long named = 0;
  for (std::size_t at = output.find(head); at != std::string::npos;
       at = output.find(head, at + 1)) {
    const std::size_t count = output.find(word, at);
    if (count == std::string::npos) break;
    named += std::stol(output.substr(count + word.size()));
  }
  return named;
}

// A receiver that hangs (SIGSTOP for 5 s) while the edge forwards a steady stream to it, over
// TCP and over TLS, and is then killed (SIGKILL) and started again on the same port. Its system
// acknowledged bytes that its program never read: the forwarder may not take them as
// delivered. It finds the hung peer acknowledging nothing while bytes wait, takes the
// connection as a write that timed out, and sends everything the receiver may not have read
// once the receiver is back. What a killed receiver loses is only the piece of 4 KiB its
// program was handling when it stopped, unless the edge forwarded nothing new for a whole settle
// wait (a busy machine): then the quiet rule settled what was acknowledged, and the warning
// names the loss. The feature's time-out is 1 s here and the settle wait
// (forward_unread_risk) 3 s instead of 10 s: before the fix, the acknowledged frames were
// settled after that wait and thousands were lost.
//   BRD_HANG_MESSAGES=60000 BRD_HANG_RATE=6000 BRD_HANG_SECONDS=20 build/tests/BrdService/
//     brd_brdservice_tests --gtest_filter='*HangsAndIsKilled*'
TEST_F(SyslogForwardTest, AReceiverThatHangsAndIsKilledGetsEveryMessageAgain) {
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  brd_test::ShortWait retry(core::WaitId::FeatureLaterRetry, 500ms);
  brd_test::ShortWait unread_risk(core::WaitId::ForwardUnreadRisk, 3s);
  const int count = brd_test::NumberFromEnvironment("BRD_HANG_MESSAGES", 24000);
  const int rate = brd_test::NumberFromEnvironment("BRD_HANG_RATE", 4000);
  const std::chrono::seconds hang(brd_test::NumberFromEnvironment("BRD_HANG_SECONDS", 5));

  SinkProcess tcp_sink{.name = "tcp", .port = brd_test::FreeLoopbackPort(),
                       .dir = brd_test::TestRoot() / "sink-tcp"};
  SinkProcess tls_sink{.name = "tls", .port = brd_test::FreeLoopbackPort(),
                       .dir = brd_test::TestRoot() / "sink-tls",
                       .tls = {pki.server_cert.string(), pki.server_key.string()}};
  ASSERT_TRUE(tcp_sink.Start());
  ASSERT_TRUE(tls_sink.Start());
  const std::uint16_t in = StartEdgeTo(tcp_sink, tls_sink, "edge");
  ASSERT_NE(in, 0);

  brd_test::NumberedSender sender(in, "hang n ", count, rate);
  ASSERT_TRUE(WaitUntil([&] { return sender.Sent() >= count * 3 / 10; }, 120s));
  for (SinkProcess* sink : {&tcp_sink, &tls_sink}) ASSERT_TRUE(sink->run->Signal(SIGSTOP));
  std::this_thread::sleep_for(hang);
  // The kill drops what the forwarder wrote into the hung receivers: some must wait there,
  // however slowly the edge forwards.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return brd_test::UnreadBytesOn(tcp_sink.port) > 0 &&
               brd_test::UnreadBytesOn(tls_sink.port) > 0;
      },
      60s))
      << source_->Output();
  for (SinkProcess* sink : {&tcp_sink, &tls_sink}) {
    ASSERT_TRUE(sink->run->Signal(SIGKILL));
    sink->run->WaitExit(30s);
    ASSERT_TRUE(sink->Start());
  }
  EXPECT_TRUE(sender.Join()) << "the device could not hand over every message";
  const auto complete = [&](const SinkProcess& sink) {
    for (const int times : NumbersIn(sink.Connections(), count, "hang n "))
      if (times == 0) return false;
    return true;
  };
  WaitUntil([&] { return complete(tcp_sink) && complete(tls_sink); }, 60s);
  const std::string output = source_->Output();
  // A piece of 4 KiB holds at most this many frames ("NN <13>hang n N" and more).
  constexpr std::size_t kPieceFrames = 4096 / 14 + 1;
  for (const SinkProcess* sink : {&tcp_sink, &tls_sink}) {
    const std::vector<int> seen = NumbersIn(sink->Connections(), count, "hang n ");
    std::vector<int> missing;
    int twice = 0;
    for (int i = 0; i < count; ++i) {
      if (seen[static_cast<std::size_t>(i)] == 0) missing.push_back(i);
      if (seen[static_cast<std::size_t>(i)] > 1) ++twice;
    }
    // On a busy machine the edge may forward nothing new to a hung receiver for the whole
    // settle wait; the quiet rule then settles what its system acknowledged, and the kill
    // loses it. That loss is the one the warning names (the case of the next test).
    const long named = NamedInWarnings(
        output,
        "The connection to 127.0.0.1:" + std::to_string(sink->port) + " broke while its server may",
        "up to ");
    std::printf("%s: %zu of %d missing%s, %d arrived more than once, %ld named as may be lost\n",
                sink->name.c_str(), missing.size(), count,
                missing.empty() ? ""
                                : (" (" + std::to_string(missing.front()) + " to " +
                                   std::to_string(missing.back()) + ")")
                                      .c_str(),
                twice, named);
    if (named > 0) {
      EXPECT_LE(static_cast<long>(missing.size()), named) << sink->name << "\n" << output;
    } else {
      EXPECT_LE(missing.size(), kPieceFrames) << sink->name << "\n" << output;
    }
    if (!missing.empty() && named == 0) {
      EXPECT_EQ(static_cast<std::size_t>(missing.back() - missing.front() + 1), missing.size())
          << sink->name << ": more than the one piece the killed receiver handled";
    }
    EXPECT_NE(output.find("they are sent again and may arrive twice"), std::string::npos);
  }
}

// The case the settle rule cannot recover: a receiver whose program hangs (SIGSTOP) while the
// few messages the edge forwards to it wait unread in its buffer, far less than its window; the
// connection goes quiet, the wait (forward_unread_risk, 2 s here) passes with the window open,
// and they count as delivered. The receiver is then killed (its system resets the connection)
// and started again. They are lost, and the forwarder says how many may be: the warning
// "up to N message(s) may be lost" names at least as many as are missing, TCP and TLS.
TEST_F(SyslogForwardTest, AQuietReceiverKilledWithMessagesUnreadIsNamedInTheWarning) {
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  brd_test::ShortWait retry(core::WaitId::FeatureLaterRetry, 500ms);
  const auto unread_risk = 2s;
  brd_test::ShortWait risk(core::WaitId::ForwardUnreadRisk, unread_risk);
  SinkProcess tcp_sink{.name = "tcp", .port = brd_test::FreeLoopbackPort(),
                       .dir = brd_test::TestRoot() / "quiet-tcp"};
  SinkProcess tls_sink{.name = "tls", .port = brd_test::FreeLoopbackPort(),
                       .dir = brd_test::TestRoot() / "quiet-tls",
                       .tls = {pki.server_cert.string(), pki.server_key.string()}};
  ASSERT_TRUE(tcp_sink.Start());
  ASSERT_TRUE(tls_sink.Start());
  const std::uint16_t in = StartEdgeTo(tcp_sink, tls_sink, "edge-quiet");
  ASSERT_NE(in, 0);

  // The messages each feature (1: tcp, 2: tls) has committed, from its state file, once it
  // holds nothing uncommitted ("fit" 0); -1 before.
  const auto committed = [&](int id) -> std::int64_t {
    boost::system::error_code ec;
    const json::value state = json::parse(
        brd_test::ReadText(source_->DataDir() / "features" / "store" /
                           (std::to_string(id) + ".json")),
        ec);
    const json::object* o = ec ? nullptr : state.if_object();
    if (o == nullptr || !o->contains("fit") || !o->contains("msg")) return -1;
    const auto fit = json::try_value_to<std::int64_t>(o->at("fit"));
    const auto msg = json::try_value_to<std::int64_t>(o->at("msg"));
    return fit && msg && *fit == 0 ? *msg : -1;
  };
  // The warm-up settled first: what is committed from here on is the messages below.
  std::int64_t before[2] = {-1, -1};
  ASSERT_TRUE(WaitUntil(
      [&] {
        before[0] = committed(1);
        before[1] = committed(2);
        return before[0] >= 0 && before[1] >= 0;
      },
      60s))
      << source_->Output();

  constexpr int kCount = 40;
  for (SinkProcess* sink : {&tcp_sink, &tls_sink}) ASSERT_TRUE(sink->run->Signal(SIGSTOP));
  {
    brd_test::NumberedSender sender(in, "quiet n ", kCount, 1000);
    ASSERT_TRUE(sender.Join());
  }
  // Forwarded, and quiet for the wait: each feature has committed all of them as delivered,
  // its own word that the rule settled them (the hung receiver read none of them).
  ASSERT_TRUE(WaitUntil(
      [&] {
        return committed(1) >= before[0] + kCount && committed(2) >= before[1] + kCount;
      },
      60s))
      << source_->Output();
  for (SinkProcess* sink : {&tcp_sink, &tls_sink}) {
    ASSERT_TRUE(sink->run->Signal(SIGKILL));
    sink->run->WaitExit(30s);
    ASSERT_TRUE(sink->Start());
  }
  // The next messages find the broken connections and go on new ones.
  {
    brd_test::NumberedSender sender(in, "later n ", 10, 100);
    ASSERT_TRUE(sender.Join());
  }
  const auto arrived = [&](const SinkProcess& sink) {
    for (const int times : NumbersIn(sink.Connections(), 10, "later n "))
      if (times == 0) return false;
    return true;
  };
  EXPECT_TRUE(WaitUntil([&] { return arrived(tcp_sink) && arrived(tls_sink); }, 60s))
      << source_->Output();
  const std::string output = source_->Output();
  for (const SinkProcess* sink : {&tcp_sink, &tls_sink}) {
    const std::vector<int> seen = NumbersIn(sink->Connections(), kCount, "quiet n ");
    const auto missing = std::count(seen.begin(), seen.end(), 0);
    // The warnings about this receiver's connections, and the most they name.
    const std::string head = "The connection to 127.0.0.1:" + std::to_string(sink->port) +
                             " broke while its server may still have held unread";
    long named = 0;
    for (std::size_t at = output.find(head); at != std::string::npos;
         at = output.find(head, at + 1)) {
      const std::size_t up_to = output.find("up to ", at);
      if (up_to == std::string::npos) break;
      named = std::max(named, std::stol(output.substr(up_to + 6)));
    }
    std::printf("%s: %ld of %d missing, the warning names up to %ld\n", sink->name.c_str(),
                static_cast<long>(missing), kCount, named);
    EXPECT_GE(named, static_cast<long>(missing)) << sink->name << "\n" << output;
    // The case this guards: the messages waited unread and were lost (else the run did not
    // reach it).
    EXPECT_GT(missing, 0) << sink->name;
  }
}

// A feature's stop beside a receiver whose program hangs takes up to the feature's "timeout"
// (the forwarder waits for what it wrote to be acknowledged and read past), and the folder
// watcher's apply of a change stops the feature while it holds the apply lock. The API answers
// a change of another feature at once all the while: it writes the file, and the apply follows.
// Before the fix, the change's check of the accounts and endpoints in effect waited for that
// lock, so a PUT waited for the other feature's stop: here a 40 s "timeout" beside a hung
// receiver, which held the PUT past curl's 30 s (no answer). The answers are bounded well short
// of that stop; each change is applied afterwards.
TEST_F(SyslogForwardTest, AFeatureChangeIsAnsweredWhileAnotherFeatureStopsBesideAHungReceiver) {
  const std::chrono::milliseconds stop_timeout = 40s;
  // In a sanitizer build the busy bound would pass the stop itself; the answers must still come
  // well before it.
  const std::chrono::milliseconds answer_bound =
      std::min(brd_test::BusyBound(1s), stop_timeout / 4);
  ASSERT_LT(answer_bound * 2, stop_timeout);
  SinkProcess hung{.name = "hung", .port = brd_test::FreeLoopbackPort(),
                   .dir = brd_test::TestRoot() / "answer-sink-hung"};
  SinkProcess live{.name = "live", .port = brd_test::FreeLoopbackPort(),
                   .dir = brd_test::TestRoot() / "answer-sink-live"};
  ASSERT_TRUE(hung.Start());
  ASSERT_TRUE(live.Start());
  const std::uint16_t in =
      StartEdgeTo({&hung, &live}, "edge-answer", brd_test::FreeLoopbackPort());
  ASSERT_NE(in, 0);
  // The names in the edge server's status file: a changed name there is a change applied.
  const auto runs_as = [&](const std::string& name) {
    return brd_test::ReadText(source_->DataDir() / "server" / "status" / "server.status.json")
               .find("\"" + name + "\"") != std::string::npos;
  };
  const auto changed = [&](const std::string& id, const std::string& name,
                           std::optional<std::chrono::milliseconds> timeout) {
    const brd_test::HttpResult got = source_->Api("GET", "/api/feature?id=" + id);
    if (got.status != 200) return got;
    json::value edited = json::parse(got.body);
    edited.as_object()["name"] = name;
    if (timeout) edited.at("exp").at("tls").as_object()["timeout"] = timeout->count();
    return source_->Api("PUT", "/api/feature?id=" + id, json::serialize(edited));
  };
  // Feature 1 (to the receiver that hangs) waits long for its server at a stop.
  const brd_test::HttpResult slow = changed("1", "hung slow", stop_timeout);
  ASSERT_EQ(slow.status, 204) << slow.body << "\n" << source_->Output();
  ASSERT_TRUE(WaitUntil([&] { return runs_as("hung slow"); }, 60s)) << source_->Output();

  const int count = 200000;
  brd_test::NumberedSender sender(in, "answer n ", count, 20000);
  ASSERT_TRUE(WaitUntil([&] { return sender.Sent() >= count / 10; }, 120s));
  ASSERT_TRUE(hung.run->Signal(SIGSTOP));
  // The hung receiver's buffer fills and what the forwarder wrote after waits unacknowledged
  // (far more than a loopback connection has in flight): its stop has to wait for it.
  const bool unread = WaitUntil(
      [&] { return brd_test::UnacknowledgedBytesTo(hung.port) >= 64 * 1024; }, 60s);
  std::string failure;
  if (unread) {
    // The change that stops feature 1 through the watcher's apply.
    const brd_test::HttpResult stop = changed("1", "hung changed", std::nullopt);
    if (stop.status != 204) failure = "the change of feature 1: " + std::to_string(stop.status);
    // Changes of feature 2 while feature 1 stops, until feature 1 runs with its change.
    const auto until = std::chrono::steady_clock::now() + 3 * stop_timeout;
    int asked = 0;
    while (failure.empty() && !runs_as("hung changed") &&
           std::chrono::steady_clock::now() < until) {
      const auto start = std::chrono::steady_clock::now();
      const brd_test::HttpResult put = changed("2", "live changed", std::nullopt);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      ++asked;
      if (put.status != 204 || took > answer_bound)
        failure = "change " + std::to_string(asked) + " of feature 2 answered " +
                  std::to_string(put.status) + " after " + std::to_string(took.count()) +
                  " ms: " + put.body;
      std::this_thread::sleep_for(100ms);  // pacing only: the loop ends on the change applied
    }
    std::printf("%d change(s) of feature 2 while feature 1 stopped\n", asked);
  } else {
    failure = "nothing waits unacknowledged for the hung receiver";
  }
  // The receiver reads again, so that no later stop waits for it.
  ASSERT_TRUE(hung.run->Signal(SIGCONT));
  EXPECT_TRUE(sender.Join());
  ASSERT_EQ(failure, "") << source_->Output();
  // Both changes are applied.
  EXPECT_TRUE(WaitUntil([&] { return runs_as("hung changed") && runs_as("live changed"); }, 60s))
      << source_->Output();
}

// The ways a forwarding feature's exporter is closed while the edge server runs on or stops,
// and the stop of the feature manager each one reaches: FeatureIntf::Stop (the feature goes on
// from its saved position when it comes back) or FeatureIntf::StopForGood (its file is gone:
// nothing goes again). FileRemoved: the feature's file is removed by hand, which the server's
// folder watcher sees. The last two stop the feature first and end it for good afterwards, when
// no exporter is left to name anything: SuspendThenDelete (suspended, then DELETE), and
// EdgeStopThenFileRemoved (the edge server stops, the file is removed, the server starts).
enum class Closing {
  EdgeStop,
  Suspend,
  ConfigChange,
  Delete,
  FileRemoved,
  SuspendThenDelete,
  EdgeStopThenFileRemoved
};

struct ClosingRow {
  Closing how;
  const char* name;
  bool for_good;  // reaches StopForGood
};
constexpr ClosingRow kClosings[] = {
    {Closing::EdgeStop, "EdgeStopAndRestart", false},
    {Closing::Suspend, "SuspendAndResume", false},
    {Closing::ConfigChange, "ConfigurationChange", false},
    {Closing::Delete, "Delete", true},
    {Closing::FileRemoved, "FileRemoved", true},
    {Closing::SuspendThenDelete, "SuspendThenDelete", true},
    {Closing::EdgeStopThenFileRemoved, "EdgeStopThenFileRemoved", true},
};

// What a receiver does around the close: it reads on; it hangs (SIGSTOP) and is woken once
// the feature has come back; it closes its side cleanly (its connections shut down and read to
// their end, its listener gone) before the close; it resets its connections before the close;
// it hangs and is killed after the close. Each but Reading is followed by a fresh receiver on
// the same port (for a hung one, the same process woken).
enum class Receiver { Reading, Hung, Closed, Reset, KilledAfter };

struct ReceiverRow {
  Receiver state;
  const char* name;
};
constexpr ReceiverRow kReceivers[] = {
    {Receiver::Reading, "reading"}, {Receiver::Hung, "hung"},
    {Receiver::Closed, "closed"},   {Receiver::Reset, "reset"},
    {Receiver::KilledAfter, "killed-after"},
};

const ClosingRow& RowOf(Closing how) {
  for (const ClosingRow& row : kClosings)
    if (row.how == how) return row;
  ADD_FAILURE() << "no row for closing " << static_cast<int>(how);
  return kClosings[0];
}

// The settle wait (forward_unread_risk) against the receivers' hang: past it (the production
// wait), nothing a hung receiver's system acknowledged settles on the quiet rule and all it has
// not read goes again; within it, the quiet rule settles what the hung receiver acknowledged,
// and what a kill then drops must be named as possibly lost.
enum class Settling { PastTheHang, WithinTheHang };

using ClosingCase = std::tuple<Closing, Settling>;

std::string ClosingName(const testing::TestParamInfo<ClosingCase>& info) {
  return std::string(RowOf(std::get<0>(info.param)).name) +
         (std::get<1>(info.param) == Settling::PastTheHang ? "_SettleWaitPastTheHang"
                                                            : "_SettleWaitWithinTheHang");
}

class SyslogForwardClosingTest : public SyslogForwardTest,
                                 public testing::WithParamInterface<ClosingCase> {};

// Every way of closing has a row, and the rows reach both stops of the feature manager.
TEST(SyslogForwardClosingTable, EveryWayOfClosingAndEveryStopHasARow) {
  for (const Closing how : {Closing::EdgeStop, Closing::Suspend, Closing::ConfigChange,
                            Closing::Delete, Closing::FileRemoved, Closing::SuspendThenDelete,
                            Closing::EdgeStopThenFileRemoved})
    EXPECT_EQ(RowOf(how).how, how);
  EXPECT_TRUE(std::any_of(std::begin(kClosings), std::end(kClosings),
                          [](const ClosingRow& r) { return r.for_good; }));
  EXPECT_TRUE(std::any_of(std::begin(kClosings), std::end(kClosings),
                          [](const ClosingRow& r) { return !r.for_good; }));
}

// The edge forwards a steady stream of numbered messages over TCP and TLS to one receiver per
// receiver state (kReceivers), each through a feature of its own. A moment after the receivers
// took their states (hung, closed, reset), the features are closed one of the ways of kClosings;
// then the hung receivers to be killed are killed, the closed, reset and killed receivers start
// afresh, the features go on (the edge server starts again, the features are resumed, the
// changed features already run) and the hung receivers are woken. Nothing is lost without a
// count: every number arrives, or is named in a "may be lost" warning about its receiver; what
// arrives twice is named as sent again. A clean close of our own side proves nothing about
// what a hung receiver's system acknowledged and its program never read.
// A deleted feature (or one whose file is gone) cannot go on: no number may be missing below
// the last one its receiver got unless named, and what a hung receiver, woken instead of killed,
// reads only after the close (what a kill would have dropped) must be named in the "may be lost"
// warning of the close. Killing it instead would show no more: the feature, and its connection,
// are gone by then, so for these ways the killed-after receiver is left out.
// For repeated runs by hand: BRD_STOP_MESSAGES, BRD_STOP_RATE, BRD_STOP_HANG_MS.
TEST_P(SyslogForwardClosingTest, AFeatureClosedBesideEveryReceiverStateLosesNothingUncounted) {
  const auto [how, settling] = GetParam();
  const bool for_good = RowOf(how).for_good;
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  brd_test::ShortWait retry(core::WaitId::FeatureLaterRetry, 500ms);
  const int count = brd_test::NumberFromEnvironment("BRD_STOP_MESSAGES", 300);
  const int rate = brd_test::NumberFromEnvironment("BRD_STOP_RATE", 50);
  const std::chrono::milliseconds hang(brd_test::NumberFromEnvironment("BRD_STOP_HANG_MS", 1000));
  std::optional<brd_test::ShortWait> settle_wait;
  if (settling == Settling::WithinTheHang)
    settle_wait.emplace(core::WaitId::ForwardUnreadRisk, hang / 4);
  const std::string mark = "stop n ";

  const std::string run = ClosingName({GetParam(), 0});
  // Folders of this case only, and empty: a repeated run in the same process starts afresh.
  fs::remove_all(brd_test::TestRoot() / ("close-" + run));
  fs::remove_all(brd_test::TestRoot() / ("edge-close-" + run));
  struct Receiving {
    Receiver state;
    SinkProcess sink;
  };
  std::vector<std::unique_ptr<Receiving>> receivers;
  for (const ReceiverRow& row : kReceivers) {
    if (for_good && row.state == Receiver::KilledAfter) continue;
    for (const bool tls : {false, true}) {
      const std::string name = std::string(tls ? "tls-" : "tcp-") + row.name;
      auto r = std::make_unique<Receiving>(Receiving{
          row.state, SinkProcess{.name = name, .port = brd_test::FreeLoopbackPort(),
                                 .dir = brd_test::TestRoot() / ("close-" + run) / name}});
      if (tls) r->sink.tls = {pki.server_cert.string(), pki.server_key.string()};
      ASSERT_TRUE(r->sink.Start()) << name;
      receivers.push_back(std::move(r));
    }
  }
  std::vector<const SinkProcess*> sinks;
  for (const auto& r : receivers) sinks.push_back(&r->sink);
  const bool edge_stops = how == Closing::EdgeStop || how == Closing::EdgeStopThenFileRemoved;
  const std::uint16_t api = edge_stops ? 0 : brd_test::FreeLoopbackPort();
  const std::uint16_t in = StartEdgeTo(sinks, "edge-close-" + run, api);
  ASSERT_NE(in, 0);
  const auto target = [](const SinkProcess& sink) {
    return "The connection to 127.0.0.1:" + std::to_string(sink.port);
  };
  // The feature of each receiver (StartEdgeTo: i + 1 to the i-th), as the API names it.
  const auto id_of = [&](const SinkProcess& sink) {
    for (std::size_t i = 0; i < sinks.size(); ++i)
      if (sinks[i] == &sink) return std::to_string(i + 1);
    return std::string("0");
  };
  const auto feature = [&](const SinkProcess& sink) { return "?id=" + id_of(sink); };
  const auto feature_file = [&](const std::string& folder, const SinkProcess& sink) {
    return source_->DataDir() / "features" / folder / (id_of(sink) + ".json");
  };
  const auto each = [&](Receiver state, const auto& act) {
    for (auto& r : receivers)
      if (r->state == state) act(r->sink);
  };
  // Whether `holds` holds for every receiver in one of `states`.
  const auto all_in = [&](std::initializer_list<Receiver> states, const auto& holds) {
    return std::all_of(receivers.begin(), receivers.end(), [&](const auto& r) {
      return std::find(states.begin(), states.end(), r->state) == states.end() ||
             holds(r->sink);
    });
  };

  // Suspends or resumes every feature through the API; true when every call succeeded.
  const auto suspend = [&](bool suspended) {
    for (const SinkProcess* sink : sinks) {
      const std::string body = std::string(R"({"suspended":)") + (suspended ? "true}" : "false}");
      if (source_->Api("PUT", "/api/feature-state" + feature(*sink), body).status != 204)
        return false;
    }
    return true;
  };
  // The features' records in the edge server's status file ("f"), by name.
  const auto feature_records = [&] {
    std::map<std::string, json::object> records;
    boost::system::error_code ec;
    const json::value status = json::parse(
        brd_test::ReadText(source_->DataDir() / "server" / "status" / "server.status.json"), ec);
    const json::value* f = !ec && status.is_object() ? status.get_object().if_contains("f")
                                                     : nullptr;
    if (f != nullptr && f->is_array())
      for (const json::value& record : f->get_array())
        if (record.is_object() && record.get_object().contains("n") &&
            record.get_object().at("n").is_string())
          records[std::string(record.get_object().at("n").get_string())] = record.get_object();
    return records;
  };
  const std::string changed = " changed";  // what the configuration change adds to the name

  brd_test::NumberedSender sender(in, mark, count, rate);
  // Every receiver reads the stream when they take their states.
  const auto has_first = [&](const SinkProcess* sink) {
    return NumbersIn(sink->Connections(), count, mark)[0] != 0;
  };
  ASSERT_TRUE(WaitUntil([&] { return std::all_of(sinks.begin(), sinks.end(), has_first); },
                        120s));
  ASSERT_TRUE(WaitUntil([&] { return sender.Sent() >= count * 3 / 10; }, 120s));
  const auto send_signal = [](int sig) {
    return [sig](SinkProcess& sink) { ASSERT_TRUE(sink.run->Signal(sig)) << sink.name; };
  };
  each(Receiver::Hung, send_signal(SIGSTOP));
  each(Receiver::KilledAfter, send_signal(SIGSTOP));
  each(Receiver::Closed, send_signal(SIGTERM));
  each(Receiver::Reset, send_signal(SIGUSR1));
  const auto exited = [](SinkProcess& sink) {
    EXPECT_EQ(sink.run->WaitExit(30s), 0) << sink.name << "\n" << sink.run->Output();
  };
  each(Receiver::Closed, exited);
  each(Receiver::Reset, exited);
  // The stream goes on into the hung receivers, and the edge finds the closed and reset ones
  // gone (a failed export of their features).
  std::this_thread::sleep_for(hang);
  const auto found_gone = [&](const SinkProcess& sink) {
    return source_->server->Output().find("[" + sink.name + "] Error occurred") !=
           std::string::npos;
  };
  ASSERT_TRUE(
      WaitUntil([&] { return all_in({Receiver::Closed, Receiver::Reset}, found_gone); }, 60s))
      << source_->Output();
  // The edge has written into the hung receivers since they hung: their systems hold what
  // their programs have not read (else a slow edge would leave them nothing to read after the
  // close, or to lose at the kill).
  ASSERT_TRUE(WaitUntil(
      [&] {
        return all_in({Receiver::Hung, Receiver::KilledAfter}, [](const SinkProcess& sink) {
          return brd_test::UnreadBytesOn(sink.port) > 0;
        });
      },
      60s))
      << source_->Output();
  ASSERT_FALSE(HasFatalFailure());
  // What each receiver's program has read: a hung one reads nothing more while it hangs.
  std::vector<std::vector<int>> read_before;
  for (const SinkProcess* sink : sinks)
    read_before.push_back(NumbersIn(sink->Connections(), count, mark));

  std::string stopped;  // the output of the edge server that stopped
  switch (how) {
    case Closing::EdgeStop:
      ASSERT_TRUE(source_->server->Signal(SIGTERM));
      ASSERT_EQ(source_->server->WaitExit(60s), 0) << source_->Output();
      stopped = source_->server->Output() + "\n--- after the restart\n";
      break;
    case Closing::Suspend:
      ASSERT_TRUE(suspend(true)) << source_->Output();
      break;
    case Closing::ConfigChange:
      for (const SinkProcess* sink : sinks) {
        const brd_test::HttpResult got = source_->Api("GET", "/api/feature" + feature(*sink));
        ASSERT_EQ(got.status, 200) << got.body << "\n" << source_->Output();
        json::value edited = json::parse(got.body);
        edited.at("exp").at("tls").as_object()["timeout"] = 1200;
        edited.as_object()["name"] = sink->name + changed;
        const brd_test::HttpResult put =
            source_->Api("PUT", "/api/feature" + feature(*sink), json::serialize(edited));
        // No answer (status 0) would be a request held by the server: its output says where.
        ASSERT_EQ(put.status, 204) << sink->name << ": " << put.body << "\n" << source_->Output();
      }
      break;
    case Closing::Delete:
      for (const SinkProcess* sink : sinks) {
        const brd_test::HttpResult deleted =
            source_->Api("DELETE", "/api/feature" + feature(*sink));
        ASSERT_TRUE(deleted.status == 200 || deleted.status == 204) << deleted.body;
      }
      break;
    case Closing::FileRemoved:
      for (const SinkProcess* sink : sinks)
        ASSERT_TRUE(fs::remove(feature_file("configs", *sink)));
      break;
    case Closing::SuspendThenDelete: {
      ASSERT_TRUE(suspend(true));
      // Deleted only once every feature has stopped: no exporter is left to name anything.
      ASSERT_TRUE(WaitUntil(
          [&] {
            const std::map<std::string, json::object> records = feature_records();
            return std::all_of(sinks.begin(), sinks.end(), [&](const SinkProcess* sink) {
              const auto record = records.find(sink->name);
              return record != records.end() && record->second.contains("s") &&
                     record->second.at("s").is_bool() && record->second.at("s").get_bool();
            });
          },
          60s))
          << source_->Output();
      for (const SinkProcess* sink : sinks) {
        const brd_test::HttpResult deleted =
            source_->Api("DELETE", "/api/feature" + feature(*sink));
        ASSERT_TRUE(deleted.status == 200 || deleted.status == 204) << deleted.body;
      }
      break;
    }
    case Closing::EdgeStopThenFileRemoved:
      ASSERT_TRUE(source_->server->Signal(SIGTERM));
      ASSERT_EQ(source_->server->WaitExit(60s), 0) << source_->Output();
      stopped = source_->server->Output() + "\n--- after the restart\n";
      for (const SinkProcess* sink : sinks) {
        // The stop kept each feature's position in its state file.
        ASSERT_TRUE(fs::exists(feature_file("store", *sink))) << sink->name;
        ASSERT_TRUE(fs::remove(feature_file("configs", *sink)));
      }
      source_->RestartServer();
      ASSERT_FALSE(HasFatalFailure());
      break;
  }
  // Each feature has stopped: the edge server has (above), or its status record shows it
  // suspended, renamed by the change, or gone.
  if (how != Closing::EdgeStop) {
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::map<std::string, json::object> records = feature_records();
          return std::all_of(sinks.begin(), sinks.end(), [&](const SinkProcess* sink) {
            const auto record = records.find(sink->name);
            switch (how) {
              case Closing::Suspend:
                return record != records.end() && record->second.contains("s") &&
                       record->second.at("s").is_bool() && record->second.at("s").get_bool();
              case Closing::ConfigChange:
                return records.contains(sink->name + changed);
              default:
                return record == records.end();
            }
          });
        },
        60s))
        << source_->Output();
  }

  if (for_good) {
    // Woken, each hung receiver reads what its system held to the end of its connections,
    // which the gone feature closed; every receiver still running has ended its connections.
    each(Receiver::Hung, send_signal(SIGCONT));
    const auto ended = [](const SinkProcess& sink) {
      const std::string out = sink.run->Output();
      std::size_t lines = 0;
      for (std::size_t at = out.find("closed "); at != std::string::npos;
           at = out.find("closed ", at + 1))
        ++lines;
      return lines >= sink.Connections().size();
    };
    ASSERT_TRUE(
        WaitUntil([&] { return all_in({Receiver::Hung, Receiver::Reading}, ended); }, 60s));
    const std::string output = stopped + source_->server->Output();
    for (std::size_t i = 0; i < sinks.size(); ++i) {
      const SinkProcess& sink = *sinks[i];
      const Receiver state = receivers[i]->state;
      const std::vector<int> seen = NumbersIn(sink.Connections(), count, mark);
      // The last line is the deletion's (or the next start's) of a feature that had stopped.
      const long may_be_lost =
          NamedInWarnings(output, target(sink) + " is closed while its server may", "up to ") +
          NamedInWarnings(output, target(sink) + " broke while its server may", "up to ") +
          NamedInWarnings(output, target(sink) + " broke before", "up to ") +
          NamedInWarnings(output, target(sink) + " was closed when the feature stopped",
                          "up to ");
      const long again =
          NamedInWarnings(output, target(sink) + " ended before", "the last ");
      // Missing below the last number the receiver got: handed over before it and lost.
      long gaps = 0, twice = 0;
      int last = count - 1;
      while (last >= 0 && seen[static_cast<std::size_t>(last)] == 0) --last;
      for (int n = 0; n < last; ++n) gaps += seen[static_cast<std::size_t>(n)] == 0 ? 1 : 0;
      for (int n = 0; n < count; ++n) twice += seen[static_cast<std::size_t>(n)] > 1 ? 1 : 0;
      long read_after = 0;  // what a kill instead of the wake would have dropped
      for (int n = 0; n < count; ++n)
        if (seen[static_cast<std::size_t>(n)] > read_before[i][static_cast<std::size_t>(n)])
          ++read_after;
      std::printf("%s: %ld missing below the last number (%d), %ld arrived twice, %ld read "
                  "after the close; %ld named as may be lost, %ld as sent again\n",
                  sink.name.c_str(), gaps, last, twice, read_after, may_be_lost, again);
      EXPECT_LE(gaps, may_be_lost) << sink.name << "\n" << output << sink.Outputs();
      EXPECT_LE(twice, again) << sink.name << ": arrived twice more often than counted\n"
                              << output << sink.Outputs();
      if (state == Receiver::Hung) {
        EXPECT_GT(read_after, 0) << sink.name << ": the receiver held nothing unread";
        EXPECT_LE(read_after, may_be_lost) << sink.name << "\n" << output;
      }
      // What the break took back was named as sent again; its receiver was gone from then to
      // the deletion, so none of it went again, and the end of the feature names exactly that
      // many as may be lost (its exporter at the deletion, or the state the stop kept).
      // The break takes back what the receiver's system acknowledged and the forwarder has not
      // settled. Past the hang nothing settles before the break (the production settle wait is
      // longer than the stream), so it takes something back. Within the hang the quiet rule
      // settles what was acknowledged a settle wait before the forwarder's next pass sees the
      // break: a clean close, whose receiver read it all, may then take back nothing, and a
      // reset only what came since the last pass; on a busy machine the pass comes late.
      if (state == Receiver::Closed || state == Receiver::Reset) {
        const long named_taken_back =
            NamedInWarnings(output, target(sink) + " broke before", "up to ") +
            NamedInWarnings(output, target(sink) + " was closed when the feature stopped",
                            "up to ");
        EXPECT_EQ(named_taken_back, again)
            << sink.name << ": taken back at the break, never sent again\n" << output;
        if (settling == Settling::PastTheHang) {
          EXPECT_GT(again, 0) << sink.name << ": the break took nothing back";
        }
      }
    }
    // The deleted feature leaves no state behind for the API to answer, nor does one whose
    // file is gone.
    for (const SinkProcess* sink : sinks) {
      if (api != 0) {
        EXPECT_EQ(source_->Api("GET", "/api/feature-state" + feature(*sink)).status, 404);
      }
      EXPECT_FALSE(fs::exists(feature_file("store", *sink))) << sink->name;
    }
    return;
  }

  const auto restart = [](SinkProcess& sink) { ASSERT_TRUE(sink.Start()) << sink.name; };
  each(Receiver::KilledAfter, [](SinkProcess& sink) {
    ASSERT_TRUE(sink.run->Signal(SIGKILL));
    sink.run->WaitExit(30s);
  });
  each(Receiver::KilledAfter, restart);
  each(Receiver::Closed, restart);
  each(Receiver::Reset, restart);
  ASSERT_FALSE(HasFatalFailure());
  switch (how) {
    case Closing::EdgeStop:
      source_->RestartServer();
      ASSERT_FALSE(HasFatalFailure());
      break;
    case Closing::Suspend:
      ASSERT_TRUE(suspend(false));
      break;
    default:
      break;
  }
  each(Receiver::Hung, send_signal(SIGCONT));
  EXPECT_TRUE(sender.Join()) << "the device could not hand over every message";
  const auto may_be_lost_of = [&](const SinkProcess& sink, const std::string& output) {
    return NamedInWarnings(output, target(sink) + " is closed while its server may", "up to ") +
           NamedInWarnings(output, target(sink) + " broke while its server may", "up to ");
  };
  // Done once the stream's last number has arrived at every receiver and each has every
  // number or misses no more than are named.
  const auto done = [&](const SinkProcess* sink) {
    const std::vector<int> seen = NumbersIn(sink->Connections(), count, mark);
    const auto missing = std::count(seen.begin(), seen.end(), 0);
    return seen.back() != 0 &&
           (missing == 0 ||
            missing <= may_be_lost_of(*sink, stopped + source_->server->Output()));
  };
  WaitUntil([&] { return std::all_of(sinks.begin(), sinks.end(), done); }, 60s);
  const std::string output = stopped + source_->server->Output();
  for (const SinkProcess* sink : sinks) {
    const std::vector<int> seen = NumbersIn(sink->Connections(), count, mark);
    const auto missing = std::count(seen.begin(), seen.end(), 0);
    const auto twice = std::count_if(seen.begin(), seen.end(), [](int n) { return n > 1; });
    const long may_be_lost = may_be_lost_of(*sink, output);
    const long again =
        NamedInWarnings(output, target(*sink) + " is closed while its server has not",
                        "the last ") +
        NamedInWarnings(output, target(*sink) + " ended before", "the last ");
    std::printf("%s: %ld of %d missing, %ld arrived twice; %ld named as sent again, %ld as may "
                "be lost\n",
                sink->name.c_str(), static_cast<long>(missing), count,
                static_cast<long>(twice), again, may_be_lost);
    EXPECT_LE(missing, may_be_lost) << sink->name << "\n" << output << sink->Outputs();
    EXPECT_LE(twice, again) << sink->name << ": arrived twice more often than counted\n"
                            << output << sink->Outputs();
  }
}

std::vector<Closing> EveryClosing() {
  std::vector<Closing> all;
  for (const ClosingRow& row : kClosings) all.push_back(row.how);
  return all;
}

INSTANTIATE_TEST_SUITE_P(EveryWayOfClosing, SyslogForwardClosingTest,
                         testing::Combine(testing::ValuesIn(EveryClosing()),
                                          testing::Values(Settling::PastTheHang,
                                                          Settling::WithinTheHang)),
                         ClosingName);

}  // namespace
