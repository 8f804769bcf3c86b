// Suspend and resume of a file-writing feature through the management API of the real
// Brd7Server, with Brd7Collector storing what `logger` sends: resumed from a time, the feature
// writes only the messages received at or after it. The API is driven by curl with a cookie jar.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "core/core_common.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"
#include "users_db/users_database.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::ReadText;
using brd_test::RunTool;
using brd_test::TwoPrograms;
using brd_test::WaitUntil;

// The fixture runs both programs and talks to them only from outside: curl for the API, logger for
// messages, and jq or plain reads for the files they write. ui_port_ must be set before Api() is
// called and syslog_port_ before Send(), since both start at 0.
class FeatureResumeTest : public brd_test::DataRootTest {
 protected:
  // programs_ is a member and would outlive the base class's TearDown, so both process objects are
  // destroyed first. This also covers a test that an ASSERT ended before its own Stop() calls.
  void TearDown() override {
    programs_.collector.reset();
    programs_.server.reset();
    DataRootTest::TearDown();
  }

  static fs::path Out() { return brd_test::ProgramDataDir() / "exported"; }
  static fs::path OutFile() { return Out() / "messages.log"; }
  static fs::path Jar() { return brd_test::ProgramDataDir() / "cookies.txt"; }
  static fs::path StatusFile() {
    return brd_test::DataDir() / "server" / "status" / "server.status.json";
  }

  // curl with the cookie jar; returns "STATUS BODY".
  std::string Api(const std::string& method, const std::string& target,
                  const std::string& body = "") {
    // Each call is a separate curl process, so the jar is both read (-b) and written (-c) to carry
    // the login session over. An empty body leaves just the space and the code, which is why
    // callers compare with " 204".
    std::vector<std::string> argv = {"curl", "-s", "-b", Jar().string(), "-c", Jar().string(),
                                     "-X", method, "-w", " %{http_code}",
                                     "http://127.0.0.1:" + std::to_string(ui_port_) + target};
    if (!body.empty()) {
      // Inserted before the last element, so the URL stays the final argument.
      argv.insert(argv.end() - 1, {"-H", "Content-Type: application/json", "--data", body});
    }
    auto r = RunTool(argv, 30s);
    return r.out;
  }

  // Empty when jq fails, for example on a file not there yet, so a polling caller simply tries
  // again. The trailing newline is cut to let results compare with plain "true".
  static std::string Jq(const std::string& filter, const fs::path& file) {
    const auto r = RunTool({"jq", "-c", filter, file.string()}, 10s);
    if (r.exit_code != 0) return {};
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // True means only that logger ran without error: UDP confirms no delivery, so callers wait for
  // the marker to be stored or exported.
  bool Send(const std::string& marker) {
    return RunTool({"logger", "--udp", "-n", "127.0.0.1", "-P", std::to_string(syslog_port_),
                    "-p", "user.notice", marker})
               .exit_code == 0;
  }
  bool WaitExported(const std::string& marker) {
    return WaitUntil([&] { return ReadText(OutFile()).find(marker) != std::string::npos; }, 60s);
  }

  TwoPrograms programs_{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
  std::uint16_t syslog_port_ = 0;
  std::uint16_t ui_port_ = 0;
};

TEST_F(FeatureResumeTest, ResumedFromATimeExportsOnlyWhatCameAfterIt) {
  ui_port_ = brd_test::FreeLoopbackPort();
  brd_test::WriteText(
      brd_test::DataDir() / "server" / "config" / "server.config.json",
      R"({"version":"7","server":{"dir_watch_poll_interval":1,"status":{"update_interval":200}},)"
      R"("ui":{"active":true,"local_ip":"127.0.0.1","port":)" +
          std::to_string(ui_port_) + "}}");
  programs_.StartServer();
  {
    // The account is added while the server is already starting, and the block ends this handle on
    // the user database before the first login.
    users::Database db;
    ASSERT_TRUE(db.Open(core::GetUsersDbFile(false), true));
    ASSERT_TRUE(db.AddUser({"admin", "admin", "Admin"}, "admin-pw"));
  }
  syslog_port_ = brd_test::FreeLoopbackPort();
  programs_.StartCollector(TwoPrograms::CollectorConfig(TwoPrograms::UdpEntry(syslog_port_)));
  programs_.WaitListener("UDP/127.0.0.1/" + std::to_string(syslog_port_));

  std::string login;
  // Retried because the API may not answer yet; the successful call also leaves the session cookie
  // in the jar.
  ASSERT_TRUE(WaitUntil(
      [&] {
        login = Api("POST", "/api/login", R"({"username":"admin","password":"admin-pw"})");
        return login.ends_with(" 200");
      },
      30s))
      << login << "\n" << programs_.server->Output();

  json::object exp{{"dir", Out().string()},
                   {"filename", "messages.log"},
                   {"idle_timeout", 3600},
                   {"formatters", json::array{json::object{{"format", "{MESSAGE}"}}}}};
  const std::string feature = json::serialize(json::object{
      {"active", true}, {"suspended", false}, {"name", "resumed"}, {"kind", "WF"}, {"exp", exp}});
  const std::string posted = Api("POST", "/api/feature", feature);
  ASSERT_TRUE(posted.ends_with(" 200")) << posted;
  // The reply ends with a space and the status, so cutting at the last space leaves the JSON even
  // if it has spaces itself: {"id": 7} 200 becomes {"id": 7}.
  const std::int64_t id = json::parse(posted.substr(0, posted.rfind(' '))).at("id").as_int64();
  const std::string state = "/api/feature-state?id=" + std::to_string(id);
  const fs::path config = core::GetFeatureConfigsDir(true) / (std::to_string(id) + ".json");

  // A failed round sends the marker again, so it may be in the file more than once; later checks
  // ask only whether it is present.
  ASSERT_TRUE(WaitUntil([&] { return Send("marker-running") && WaitExported("marker-running"); },
                        90s))
      << programs_.server->Output();

  EXPECT_EQ(Api("PUT", state, R"({"suspended":true})"), " 204");
  EXPECT_EQ(Jq(".suspended", config), "true");
  // The saved configuration alone doesn't show that the running feature has stopped. Without this
  // wait, "marker-before" could still be exported.
  ASSERT_TRUE(WaitUntil([&] { return Jq(".f[0].s", StatusFile()) == "true"; }, 30s))
      << Jq(".f", StatusFile());

  // Stored while suspended: one message before the resume time, one at or after it.
  ASSERT_TRUE(Send("marker-before"));
  const auto before = TwoPrograms::WaitText("marker-before");
  ASSERT_TRUE(before.has_value());
  // Stored times are in microseconds but "from" has whole seconds, so the next full second is
  // taken: 1'700'000'000'400'000 gives 1'700'000'001, later than "marker-before" in every case.
  const std::int64_t from_seconds = before->time / 1'000'000 + 1;
  // Sending earlier could give "marker-after" a receive time below the resume point, and it would
  // then rightly be left out.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count() >= from_seconds;
      },
      10s));
  ASSERT_TRUE(Send("marker-after"));
  const auto after = TwoPrograms::WaitText("marker-after");
  ASSERT_TRUE(after.has_value());
  ASSERT_GE(after->time, from_seconds * 1'000'000);
  EXPECT_EQ(ReadText(OutFile()).find("marker-before"), std::string::npos);

  char from[32];
  const std::time_t t = from_seconds;
  std::tm tm{};
  // UTC, as the stored times count from the epoch; local time would shift the resume point by the
  // zone's offset.
  gmtime_r(&t, &tm);
  std::strftime(from, sizeof from, "%Y-%m-%dT%H:%M:%S", &tm);
  EXPECT_EQ(Api("PUT", state, std::string(R"({"suspended":false,"from":")") + from + "\"}"),
            " 204");
  // The state holds the resume point, or already the progress past it when the running server
  // exported "marker-after" before this read.
  const std::string ll = Jq(".ll", core::GetFeatureStoreDir(true) / (std::to_string(id) + ".json"));
  // The lowest value accepted is one microsecond before the resume time. An empty result becomes
  // "0", so the check fails with a message instead of std::stoll throwing.
  EXPECT_GE(std::stoll(ll.empty() ? "0" : ll), from_seconds * 1'000'000 - 1) << ll;
  EXPECT_EQ(Jq(".suspended", config), "false");

  ASSERT_TRUE(WaitExported("marker-after")) << programs_.server->Output();
  ASSERT_TRUE(Send("marker-later"));
  ASSERT_TRUE(WaitExported("marker-later"));
  // Read once two later messages have arrived, which gives a wrongly exported "marker-before" time
  // to show up.
  const std::string text = ReadText(OutFile());
  EXPECT_EQ(text.find("marker-before"), std::string::npos) << text;
  EXPECT_NE(text.find("marker-running"), std::string::npos) << text;

  EXPECT_EQ(programs_.collector->Stop(), 0);
  EXPECT_EQ(programs_.server->Stop(), 0);
}

}  // namespace
