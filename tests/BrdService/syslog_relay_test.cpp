// A relay of two sites with the real programs: an edge Brd7Collector and Brd7Server take a
// steady stream of numbered messages from a device over TCP and forward every one through two
// "FS" features, over TCP and over TLS 1.3 with a client certificate, to a central
// Brd7Collector. The central collector is stopped cleanly (SIGTERM) and started again while the
// stream runs: every numbered message arrives at the central site on both paths; a message may
// arrive twice (the forwarder sends again what a broken connection may have lost), and the
// test reports how many did.

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/waits.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/numbered_sender.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/short_wait.h"
#include "tests/support/test_pki.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::TwoPrograms;
using brd_test::WaitUntil;

constexpr const char* kPaths[] = {"via-tcp", "via-tls"};

// A forwarding feature that passes every message on as it came from the device, marked with
// the path it takes.
json::object RelayFeature(const std::string& path, json::object exp) {
  exp["format_type"] = 0;
  exp["formatters"] = json::array{{{"format", "<{PRIORITY}>{RAW_MESSAGE} " + path}}};
  return json::object{{"active", true}, {"suspended", false}, {"name", path},
                      {"kind", "FS"},   {"exp", std::move(exp)}};
}

// For each path, how often the central site stored each number "relay n N".
std::map<std::string, std::vector<int>> ArrivedAtCentral(int count) {
  std::map<std::string, std::vector<int>> arrived;
  for (const char* path : kPaths) arrived[path].assign(static_cast<std::size_t>(count), 0);
  for (const strg::Message& m : TwoPrograms::ReadAll()) {
    const std::size_t at = m.text.find("relay n ");
    const std::size_t space = m.text.rfind(' ');
    if (at == std::string::npos || space <= at + 8) continue;
    const auto found = arrived.find(m.text.substr(space + 1));
    const int n = std::stoi(m.text.substr(at + 8, space - at - 8));
    if (found != arrived.end() && n >= 0 && n < count) ++found->second[static_cast<std::size_t>(n)];
  }
  return arrived;
}

struct Tally {
  int missing = 0;
  int twice = 0;
  int first_missing = -1;
};

class SyslogRelayTest : public brd_test::DataRootTest {
 protected:
  bool StartRelay();
  void StartCentralCollector();
  void EndCentralCollector(int signal);
  std::map<std::string, std::vector<int>> AwaitArrival(int count, std::chrono::seconds settle);
  std::map<std::string, std::vector<int>> RunRelay(int count, int rate, int signal,
                                                   std::chrono::seconds settle);
  std::map<std::string, std::vector<int>> RunBacklogRelay(int count, std::chrono::seconds settle);
  std::map<std::string, Tally> Report(const std::map<std::string, std::vector<int>>& arrived);

  void TearDown() override {
    edge_.reset();
    central_.collector.reset();
    central_.server.reset();
    DataRootTest::TearDown();
  }

  std::string Outputs() const {
    return "--- edge\n" + (edge_ ? edge_->Output() : std::string()) + "\n--- central collector\n" +
           (central_.collector ? central_.collector->Output() : std::string());
  }

  TwoPrograms central_{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
  std::unique_ptr<brd_test::ProgramsOnRoot> edge_;
  std::string first_run_;  // the central collector's output up to the signal
  std::string central_config_;
  std::string tcp_name_, tls_name_;  // the central listeners
  std::uint16_t in_ = 0;             // the edge's listener for the device
};

// Sets up the relay: the central programs, the edge with its two forwarding features, and a
// first message round both paths. False (with the failure recorded) when it could not.
bool SyslogRelayTest::StartRelay() {
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  EXPECT_TRUE(pki.Ok());
  if (!pki.Ok()) return false;
  brd_test::WriteText(brd_test::DataDir() / "certificates" / "collector.pem",
                      brd_test::JoinPemFiles(pki.server_cert, pki.server_key));
  brd_test::WriteText(brd_test::DataDir() / "certificates" / "ca" / "edges.pem",
                      brd_test::ReadText(pki.ca_cert));
  const std::uint16_t tcp = brd_test::FreeLoopbackPort(), tls = brd_test::FreeLoopbackPort();
  in_ = brd_test::FreeLoopbackPort();
  EXPECT_TRUE(tcp != 0 && tls != 0 && in_ != 0);
  central_config_ = TwoPrograms::CollectorConfig(
      TwoPrograms::TcpEntry(tcp) + R"(,{"type":"tls","addr":"127.0.0.1","port":)" +
      std::to_string(tls) +
      R"(,"tls":{"certificate":"collector","client_auth":2,"ca_certificate":"edges"}})");
  tcp_name_ = "TCP/127.0.0.1/" + std::to_string(tcp);
  tls_name_ = "TLS/127.0.0.1/" + std::to_string(tls);
  central_.StartServer();
  StartCentralCollector();

  edge_ = std::make_unique<brd_test::ProgramsOnRoot>(BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM,
                                                     brd_test::TestRoot() / "edge");
  brd_test::WriteText(edge_->DataDir() / "certificates" / "ca" / "central-ca.pem",
                      brd_test::ReadText(pki.ca_cert));
  brd_test::WriteText(edge_->DataDir() / "certificates" / "edge.pem",
                      brd_test::JoinPemFiles(pki.client_cert, pki.client_key));
  edge_->WriteFeature(1, RelayFeature("via-tcp", {{"server", "127.0.0.1"},
                                                  {"protocol", "TCP"},
                                                  {"port", tcp}}));
  edge_->WriteFeature(
      2, RelayFeature("via-tls", {{"server", "localhost"},
                                  {"protocol", "TLS"},
                                  {"port", tls},
                                  {"tls", json::object{{"version", 13},
                                                       {"verify_peer", true},
                                                       {"ca_certificate", "central-ca"},
                                                       {"certificate", "edge"}}}}));
  edge_->Start(TwoPrograms::CollectorConfig(TwoPrograms::TcpEntry(in_)));
  if (HasFatalFailure()) return false;

  // The features forward what arrives after their start: a first message goes round until
  // both paths have carried it.
  int round = 0;
  const bool warm = WaitUntil(
      [&] {
        const std::string prefix = "warm-up " + std::to_string(++round) + " ";
        brd_test::NumberedSender once(in_, prefix, 1, 50);
        if (!once.Join()) return false;
        return TwoPrograms::WaitText(prefix + "0 via-tcp", 3s).has_value() &&
               TwoPrograms::WaitText(prefix + "0 via-tls", 3s).has_value();
      },
      120s);
  EXPECT_TRUE(warm) << Outputs();
  return warm;
}

void SyslogRelayTest::StartCentralCollector() {
  central_.StartCollector(central_config_);
  central_.WaitListener(tcp_name_);
  central_.WaitListener(tls_name_);
}

// Ends the central collector with `signal` and keeps what it wrote up to then.
void SyslogRelayTest::EndCentralCollector(int signal) {
  EXPECT_TRUE(central_.collector->Signal(signal));
  const int code = central_.collector->WaitExit(60s);
  if (signal == SIGTERM) {
    EXPECT_EQ(code, 0) << Outputs();
  }
  first_run_ = central_.collector->Output();
}

// What arrived, once every one of `count` messages has arrived on both paths or `settle` has
// passed.
std::map<std::string, std::vector<int>> SyslogRelayTest::AwaitArrival(int count,
                                                                      std::chrono::seconds settle) {
  std::map<std::string, std::vector<int>> arrived;
  const auto complete = [&] {
    arrived = ArrivedAtCentral(count);
    for (const auto& [path, seen] : arrived)
      for (int times : seen)
        if (times == 0) return false;
    return true;
  };
  WaitUntil(
      [&] {
        if (complete()) return true;
        std::this_thread::sleep_for(500ms);
        return false;
      },
      settle);
  return arrived;
}

// Sets up the relay, streams `count` numbered messages at `rate` a second, ends the central
// collector with `signal` a third of the way through and starts it again; returns what
// arrived, once every message has arrived on both paths or `settle` has passed.
std::map<std::string, std::vector<int>> SyslogRelayTest::RunRelay(int count, int rate, int signal,
                                                                  std::chrono::seconds settle) {
  // A failed send is tried again every half second from the second failure on, instead of
  // every 10 s: the test need not wait out the production delay after the restart.
  brd_test::ShortWait retry(core::WaitId::FeatureLaterRetry, 500ms);
  if (!StartRelay()) return {};
  brd_test::NumberedSender sender(in_, "relay n ", count, rate);
  EXPECT_TRUE(WaitUntil([&] { return sender.Sent() >= count / 3; }, 60s));
  EndCentralCollector(signal);
  StartCentralCollector();
  EXPECT_TRUE(sender.Join()) << "the device could not hand over every message";
  return AwaitArrival(count, settle);
}

// Sets up the relay, stops the central collector cleanly, lets the edge store `count` numbered
// messages, starts the central collector again and stops it cleanly while the edge forwards the
// backlog as fast as it can (0.2 s after both forwarders have connected again), then starts it
// for good; returns what arrived as RunRelay does.
std::map<std::string, std::vector<int>> SyslogRelayTest::RunBacklogRelay(
    int count, std::chrono::seconds settle) {
  brd_test::ShortWait retry(core::WaitId::FeatureLaterRetry, 500ms);
  if (!StartRelay()) return {};
  EndCentralCollector(SIGTERM);
  const std::int64_t stored_before = TwoPrograms::CountRows();
  {
    brd_test::NumberedSender sender(in_, "relay n ", count, 100000);
    EXPECT_TRUE(sender.Join()) << "the device could not hand over every message";
  }
  // The backlog is in the edge's storage before the central site is back.
  EXPECT_TRUE(WaitUntil([&] { return TwoPrograms::CountRows(edge_->StorageDir()) >= count; },
                        60s));
  StartCentralCollector();
  // Both forwarders have connected again and are sending their backlogs: stop in the middle.
  const auto connected = [](const std::string& listener) {
    const std::string port = listener.substr(listener.rfind('/') + 1);
    return !brd_test::RunTool({"ss", "-Htn", "state", "established", "( sport = :" + port + " )"})
                .out.empty();
  };
  EXPECT_TRUE(WaitUntil([&] { return connected(tcp_name_) && connected(tls_name_); }, 60s));
  std::this_thread::sleep_for(200ms);
  EndCentralCollector(SIGTERM);
  const std::int64_t at_stop = TwoPrograms::CountRows() - stored_before;
  // On a loaded machine the catch-up can end within the stop's own drain; the run then checks a
  // clean restart after the burst, which must lose nothing either, and says so.
  std::printf("backlog burst: %lld of %d messages stored when the stop came%s\n",
              static_cast<long long>(at_stop), 2 * count,
              at_stop < 2 * count ? "" : " (the burst had ended: not a stop in mid-burst)");
  StartCentralCollector();
  return AwaitArrival(count, settle);
}

// Per path: how many numbers are missing and how many arrived more than once, printed and
// recorded as test properties.
std::map<std::string, Tally> SyslogRelayTest::Report(
    const std::map<std::string, std::vector<int>>& arrived) {
  std::map<std::string, Tally> tallies;
  for (const auto& [path, seen] : arrived) {
    Tally& t = tallies[path];
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (seen[i] == 0 && t.missing++ == 0) t.first_missing = static_cast<int>(i);
      if (seen[i] > 1) ++t.twice;
    }
    RecordProperty(path + "_missing", t.missing);
    RecordProperty(path + "_twice", t.twice);
    std::printf("%s: %d of %zu missing, %d arrived more than once\n", path.c_str(), t.missing,
                seen.size(), t.twice);
  }
  return tallies;
}

// The fault this guards against showed in one run of three: run it many times, for example 20
// (both paths each time) on a stream as large and fast as the site's:
//   BRD_RELAY_MESSAGES=200000 BRD_RELAY_RATE=20000 build/tests/BrdService/brd_brdservice_tests
//     --gtest_filter='SyslogRelayTest.CleanRestart*MidStream*' --gtest_repeat=20
// Each run prints its tally ("via-tls: 0 of N missing, ..."), so a script can add them up.
TEST_F(SyslogRelayTest, CleanRestartOfTheCentralCollectorMidStreamLosesNoMessage) {
  // By default 24,000 messages at 4,000 a second: a few seconds of a busy site.
  const int count = brd_test::NumberFromEnvironment("BRD_RELAY_MESSAGES", 24000);
  const int rate = brd_test::NumberFromEnvironment("BRD_RELAY_RATE", 4000);
  const auto arrived = RunRelay(count, rate, SIGTERM, 120s);
  ASSERT_EQ(arrived.size(), 2u);
  for (const auto& [path, tally] : Report(arrived))
    EXPECT_EQ(tally.missing, 0) << path << ": the first missing is " << tally.first_missing << "\n"
                                << Outputs() << "\n--- the central collector's first run\n"
                                << first_run_;
  EXPECT_EQ(first_run_.find("application data after close notify"), std::string::npos);
}

// The edge forwards a stored backlog as fast as the central site takes it, and the central
// collector is stopped cleanly in the middle of that burst: every message arrives.
TEST_F(SyslogRelayTest, CleanRestartOfTheCentralCollectorDuringABacklogBurstLosesNoMessage) {
  const auto arrived = RunBacklogRelay(200000, 120s);
  ASSERT_EQ(arrived.size(), 2u);
  for (const auto& [path, tally] : Report(arrived))
    EXPECT_EQ(tally.missing, 0) << path << ": the first missing is " << tally.first_missing << "\n"
                                << Outputs() << "\n--- the central collector's first run\n"
                                << first_run_;
  const std::string stop_run = first_run_;
  EXPECT_EQ(stop_run.find("The buffer is full"), std::string::npos);
}

// The measurement behind the documented cost of a central collector killed outright: syslog
// over TCP and TLS has no acknowledgement of the receiving program, so what the killed
// collector had received and not stored is lost. Run by hand:
//   build/tests/BrdService/brd_brdservice_tests --gtest_also_run_disabled_tests
//     --gtest_filter='SyslogRelayTest.DISABLED_*'
TEST_F(SyslogRelayTest, DISABLED_KilledCentralCollectorLoss) {
  const auto arrived = RunRelay(150000, 30000, SIGKILL, 40s);
  ASSERT_EQ(arrived.size(), 2u);
  for (const auto& [path, tally] : Report(arrived)) EXPECT_LT(tally.missing, 150000) << path;
}

// The measurement behind the documented cost of an edge server killed outright while it
// forwards: every message arrives, and what the features had handed over and not yet committed
// as settled goes again after the restart. Run by hand:
//   build/tests/BrdService/brd_brdservice_tests --gtest_also_run_disabled_tests
//     --gtest_filter='SyslogRelayTest.DISABLED_KilledEdgeServer*'
TEST_F(SyslogRelayTest, DISABLED_KilledEdgeServerSendsAgain) {
  brd_test::ShortWait retry(core::WaitId::FeatureLaterRetry, 500ms);
  const int count = brd_test::NumberFromEnvironment("BRD_RELAY_MESSAGES", 60000);
  const int rate = brd_test::NumberFromEnvironment("BRD_RELAY_RATE", 5000);
  if (!StartRelay()) return;
  brd_test::NumberedSender sender(in_, "relay n ", count, rate);
  for (const int percent : {30, 60}) {
    ASSERT_TRUE(WaitUntil([&] { return sender.Sent() >= count * percent / 100; }, 120s));
    ASSERT_TRUE(edge_->server->Signal(SIGKILL));
    edge_->server->WaitExit(30s);
    edge_->RestartServer();
  }
  EXPECT_TRUE(sender.Join()) << "the device could not hand over every message";
  const auto arrived = AwaitArrival(count, 120s);
  ASSERT_EQ(arrived.size(), 2u);
  for (const auto& [path, tally] : Report(arrived)) EXPECT_EQ(tally.missing, 0) << path;
}

}  // namespace
