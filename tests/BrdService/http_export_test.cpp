// The HTTP exporter end to end: Brd7Server and Brd7Collector on one data folder, an "SH" feature
// posting every syslog message from `logger` to a recording python3 http.server, each message
// accepted once; then a phase of 503 replies, seen in the features' status record (read with
// `jq`), after which every message held back arrives.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/http_recorder.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/short_wait.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::RunTool;
using brd_test::TwoPrograms;
using brd_test::WaitUntil;

class HttpExportTest : public brd_test::DataRootTest {
 protected:
  void TearDown() override {
    programs_.collector.reset();
    programs_.server.reset();
    DataRootTest::TearDown();
  }

  static fs::path StatusFile() {
    return brd_test::DataDir() / "server" / "status" / "server.status.json";
  }

  std::string ServerConfigText() const {
    json::object endpoint{{"name", "sink"},
                          {"server", peer_.Url() + "/unused"},
                          {"request_type", "POST"},
                          {"content_type", "text/plain; charset=utf-8"},
                          {"user_agent", "brindle-test"}};
    json::object config{
        {"version", "7"},
        {"server", json::object{{"dir_watch_poll_interval", 1},
                                {"status", json::object{{"update_interval", 200}}}}},
        {"http_endpoints", json::array{endpoint}}};
    return json::serialize(config);
  }

  static std::string Feature() {
    json::object exp{{"endpoint", "sink"},
                     {"resource", "/logs?sev={SEVERITY_NUM}"},
                     {"body", json::array{json::object{{"format", "{MESSAGE}"}}}}};
    json::object f{{"active", true}, {"suspended", false}, {"name", "http"}, {"kind", "SH"},
                   {"exp", exp}};
    return json::serialize(f);
  }

  static void MoveIn(const std::string& file_name, const std::string& text) {
    const fs::path staged = brd_test::ProgramDataDir() / ("staged-" + file_name);
    brd_test::WriteText(staged, text);
    const fs::path configs = brd_test::DataDir() / "features" / "configs";
    fs::create_directories(configs);
    fs::rename(staged, configs / file_name);
  }

  static std::string Jq(const std::string& filter) {
    const auto r = RunTool({"jq", "-c", filter, StatusFile().string()}, 10s);
    if (r.exit_code != 0) return {};
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  bool Send(const std::string& marker) {
    return RunTool({"logger", "--udp", "-n", "127.0.0.1", "-P", std::to_string(port_), "-p",
                    "user.warning", marker})
               .exit_code == 0;
  }

  // Per message text: how many requests carried it, and how many of those got `status`.
  std::map<std::string, int> Count(int status = 0) const {
    std::map<std::string, int> n;
    for (const brd_test::RecordedRequest& r : peer_.Requests())
      if (status == 0 || r.status == status) ++n[r.body];
    return n;
  }

  bool WaitAccepted(const std::string& marker) {
    return WaitUntil([&] { return Count(200)[marker] >= 1; }, 30s);
  }

  brd_test::HttpRecorder peer_;
  TwoPrograms programs_{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
  std::uint16_t port_ = 0;
};

// The server's features retry after 2 s instead of 10 s from the second failure on; the
// production value is checked with the other waits in tests/core.
TEST_F(HttpExportTest, LoggerMessagesArePostedOnceAndSurviveAnOutage) {
  const brd_test::ShortWait retry(core::WaitId::FeatureLaterRetry, 2s);
  ASSERT_NE(peer_.Port(), 0) << peer_.Output();
  brd_test::WriteText(brd_test::DataDir() / "server" / "config" / "server.config.json",
                      ServerConfigText());
  programs_.StartServer();
  port_ = brd_test::FreeLoopbackPort();
  programs_.StartCollector(TwoPrograms::CollectorConfig(TwoPrograms::UdpEntry(port_)));
  programs_.WaitListener("UDP/127.0.0.1/" + std::to_string(port_));

  MoveIn("3.json", Feature());
  ASSERT_TRUE(WaitUntil([] { return Jq("[.f[].n]") == R"(["http"])"; }, 30s))
      << Jq(".f") << "\n"
      << programs_.server->Output();

  // Sent until the first arrives: the feature follows the storage from when it started.
  ASSERT_TRUE(WaitUntil([&] { return Send("http-first") && WaitUntil([&] {
                                       return Count(200)["http-first"] >= 1;
                                     }, 5s); },
                        60s))
      << programs_.server->Output() << peer_.Output();
  for (const char* m : {"http-one", "http-two", "http-three"}) ASSERT_TRUE(Send(m));
  ASSERT_TRUE(WaitAccepted("http-three")) << programs_.server->Output();

  const auto requests = peer_.Requests();
  ASSERT_FALSE(requests.empty());
  const brd_test::RecordedRequest& one = requests.back();
  EXPECT_EQ(one.method, "POST");
  EXPECT_EQ(one.target, "/logs?sev=4");
  EXPECT_EQ(one.Header("Host"), "127.0.0.1:" + std::to_string(peer_.Port()));
  EXPECT_EQ(one.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(one.Header("User-Agent"), "brindle-test");
  for (const char* m : {"http-one", "http-two", "http-three"})
    EXPECT_EQ(Count()[m], 1) << m << " is posted once";

  // The endpoint refuses for a while: the feature records the status and holds the messages.
  peer_.SetReply(503, "busy");
  for (const char* m : {"outage-1", "outage-2", "outage-3"}) ASSERT_TRUE(Send(m));
  ASSERT_TRUE(WaitUntil([&] { return Count(503)["outage-1"] >= 2; }, 30s))
      << programs_.server->Output();
  ASSERT_TRUE(WaitUntil([] { return Jq(".f[0].em") == R"("HTTP 503: busy")"; }, 30s))
      << Jq(".f");
  EXPECT_EQ(Count()["outage-2"], 0) << "later messages wait for the first";

  peer_.SetReply(200);
  ASSERT_TRUE(WaitAccepted("outage-3")) << programs_.server->Output();
  for (const char* m : {"outage-1", "outage-2", "outage-3"})
    EXPECT_EQ(Count(200)[m], 1) << m << " is accepted once";
  ASSERT_TRUE(WaitUntil([] { return Jq(".f[0].em") == R"("")"; }, 30s)) << Jq(".f");
  EXPECT_NE(programs_.server->Output().find("HTTP 503: busy"), std::string::npos);
  for (const char* m : {"http-one", "http-two", "http-three"}) EXPECT_EQ(Count()[m], 1) << m;

  EXPECT_EQ(programs_.collector->Stop(), 0);
  EXPECT_EQ(programs_.server->Stop(), 0);
}

}  // namespace
