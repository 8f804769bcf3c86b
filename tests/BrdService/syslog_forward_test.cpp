// The syslog forwarder end to end: a source Brd7Server and Brd7Collector on a data folder of
// their own receive `logger` messages and forward them through three "FS" features, over UDP,
// TCP and TLS (the server's certificate checked against the test CA), to a second Brd7Collector
// and Brd7Server, which store them with the sender's severity, facility, host, structured data
// and text.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/console_run.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_pki.h"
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

class SyslogForwardTest : public brd_test::DataRootTest {
 protected:
  void TearDown() override {
    source_.reset();
    sink_.collector.reset();
    sink_.server.reset();
    DataRootTest::TearDown();
  }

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

}  // namespace
