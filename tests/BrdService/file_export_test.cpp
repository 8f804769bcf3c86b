// The first export end to end: Brd7Server and Brd7Collector on one data folder, a file-writing
// feature moved into the feature folder, syslog from `logger` written as lines with header and
// CR LF endings (seen with `od -c`), the features in the status record (read with `jq`), which
// configuration changes restart a feature (seen as the server's descriptors in /proc), and a
// server restart that exports nothing twice and loses nothing.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <string>

#include "core/core_common.h"
#include "core/secrets.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::ReadText;
using brd_test::RunTool;
using brd_test::TwoPrograms;
using brd_test::WaitUntil;

class FileExportTest : public brd_test::DataRootTest {
 protected:
  void TearDown() override {
    programs_.collector.reset();
    programs_.server.reset();
    DataRootTest::TearDown();
  }

  static fs::path Out() { return brd_test::ProgramDataDir() / "exported"; }
  static fs::path OutFile() { return Out() / "messages.log"; }
  static fs::path ServerConfig() {
    return brd_test::DataDir() / "server" / "config" / "server.config.json";
  }
  static fs::path StatusFile() {
    return brd_test::DataDir() / "server" / "status" / "server.status.json";
  }
  static fs::path Configs() { return brd_test::DataDir() / "features" / "configs"; }

  static std::string ServerConfigText(const std::string& accounts, int update_interval = 200) {
    return R"({"version":"7","server":{"dir_watch_poll_interval":1,"status":{"update_interval":)" +
           std::to_string(update_interval) + "}}" + accounts + "}";
  }

  static std::string Feature(const std::string& name, const std::string& file) {
    json::object exp{{"dir", Out().string()},
                     {"filename", file},
                     {"header", "# exported messages"},
                     {"idle_timeout", 3600},
                     {"formatters", json::array{json::object{{"format", "{MESSAGE}"}}}}};
    json::object f{{"active", true}, {"suspended", false}, {"name", name}, {"kind", "WF"},
                   {"exp", exp}};
    return json::serialize(f);
  }

  // Written elsewhere, then moved into the folder as an administrator would.
  static void MoveIn(const std::string& file_name, const std::string& text) {
    const fs::path staged = brd_test::ProgramDataDir() / ("staged-" + file_name);
    brd_test::WriteText(staged, text);
    fs::create_directories(Configs());
    fs::rename(staged, Configs() / file_name);
  }

  static std::string Jq(const std::string& filter) {
    const auto r = RunTool({"jq", "-c", filter, StatusFile().string()}, 10s);
    if (r.exit_code != 0) return {};
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Descriptors of the running server that point below Out().
  std::size_t ServerFilesOpen() const {
    std::size_t n = 0;
    const std::string prefix = fs::weakly_canonical(Out()).string() + "/";
    std::error_code ec;
    const fs::path fds = fs::path("/proc") / std::to_string(programs_.server->Pid()) / "fd";
    for (const auto& e : fs::directory_iterator(fds, ec)) {
      std::error_code link_ec;
      const fs::path target = fs::read_symlink(e.path(), link_ec);
      if (!link_ec && target.string().starts_with(prefix)) ++n;
    }
    return n;
  }

  static bool HistoryHolds(const std::string& part) {
    std::error_code ec;
    for (const auto& e :
         fs::directory_iterator(brd_test::DataDir() / "server" / "config_history", ec))
      if (ReadText(e.path()).find(part) != std::string::npos) return true;
    return false;
  }

  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++n;
    return n;
  }

  bool Send(const std::string& marker) {
    return RunTool({"logger", "--udp", "-n", "127.0.0.1", "-P", std::to_string(port_), "-p",
                    "user.notice", marker})
               .exit_code == 0;
  }

  bool WaitExported(const std::string& marker) {
    return WaitUntil([&] { return ReadText(OutFile()).find(marker) != std::string::npos; }, 30s);
  }

  TwoPrograms programs_{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
  std::uint16_t port_ = 0;
};

TEST_F(FileExportTest, LoggerMessagesBecomeLinesAndSurviveRestarts) {
  brd_test::WriteText(ServerConfig(), ServerConfigText(""));
  programs_.StartServer();
  port_ = brd_test::FreeLoopbackPort();
  programs_.StartCollector(TwoPrograms::CollectorConfig(TwoPrograms::UdpEntry(port_)));
  programs_.WaitListener("UDP/127.0.0.1/" + std::to_string(port_));

  MoveIn("10.json", Feature("ten", "other.log"));
  MoveIn("2.json", Feature("two", "messages.log"));
  ASSERT_TRUE(WaitUntil([] { return Jq("[.f[].n]") == R"(["two","ten"])"; }, 30s))
      << Jq(".f") << "\n"
      << programs_.server->Output();
  EXPECT_EQ(Jq(".f | map(type) | unique"), R"(["object"])");

  // Sent until the first arrives: the feature follows the storage from when it started.
  ASSERT_TRUE(WaitUntil([&] { return Send("marker-first") && WaitExported("marker-first"); },
                        60s))
      << programs_.server->Output();
  ASSERT_TRUE(Send("marker-second"));
  ASSERT_TRUE(WaitExported("marker-second"));

  const std::string text = ReadText(OutFile());
  EXPECT_TRUE(text.starts_with("# exported messages\r\n")) << text;
  EXPECT_EQ(Count(text, "\n"), Count(text, "\r\n")) << "every line ends in CR LF";
  EXPECT_TRUE(text.ends_with("marker-second\r\n")) << text;
  const auto od = RunTool({"od", "-c", OutFile().string()}, 10s);
  EXPECT_NE(od.out.find("\\r  \\n"), std::string::npos) << od.out;
  EXPECT_EQ(Count(text, "marker-second"), 1u);
  EXPECT_EQ(Count(text, "# exported messages"), 1u);

  // A configuration apply with the same accounts (and a changed secret value, which is no
  // part of them) leaves the features running: the file stays open.
  ASSERT_TRUE(WaitUntil([&] { return ServerFilesOpen() >= 1; }, 20s));
  const std::string accounts =
      R"(,"email_accounts":[{"name":"mail","server":"127.0.0.1","password":"%smtp%"}])";
  ASSERT_TRUE(core::Secrets::Write(core::GetSecretsDir(true), "smtp", "", "one"));
  brd_test::WriteText(ServerConfig(), ServerConfigText(accounts));
  ASSERT_TRUE(WaitUntil([&] { return ServerFilesOpen() == 0; }, 30s))
      << "a new account restarts the features";
  ASSERT_TRUE(Send("marker-third"));
  ASSERT_TRUE(WaitExported("marker-third"));
  ASSERT_TRUE(WaitUntil([&] { return ServerFilesOpen() >= 1; }, 20s));
  ASSERT_TRUE(core::Secrets::Remove(core::GetSecretsDir(true), "smtp"));
  ASSERT_TRUE(core::Secrets::Write(core::GetSecretsDir(true), "smtp", "", "two"));
  brd_test::WriteText(ServerConfig(), ServerConfigText(accounts, 250));
  // The apply keeps its copy in the history; the status writer is paused from before the apply
  // until the features are applied, so the next record after that copy comes after both.
  ASSERT_TRUE(WaitUntil([] { return HistoryHolds(R"("update_interval":250)"); }, 30s));
  const auto record = fs::last_write_time(StatusFile());
  ASSERT_TRUE(WaitUntil([&] { return fs::last_write_time(StatusFile()) != record; }, 30s));
  EXPECT_GE(ServerFilesOpen(), 1u) << "the same accounts restart nothing";

  // The server stops; messages arrive meanwhile; after its restart each is in the file once.
  ASSERT_EQ(programs_.server->Stop(), 0) << programs_.server->Output();
  ASSERT_TRUE(Send("marker-while-down"));
  ASSERT_TRUE(TwoPrograms::WaitText("marker-while-down").has_value());
  programs_.StartServer();
  ASSERT_TRUE(WaitExported("marker-while-down")) << programs_.server->Output();
  ASSERT_TRUE(Send("marker-after"));
  ASSERT_TRUE(WaitExported("marker-after"));
  const std::string after = ReadText(OutFile());
  for (const char* marker : {"marker-second", "marker-third", "marker-while-down", "marker-after"})
    EXPECT_EQ(Count(after, marker), 1u) << marker << "\n" << after;
  EXPECT_EQ(Count(after, "# exported messages"), 1u);

  EXPECT_EQ(programs_.collector->Stop(), 0);
  EXPECT_EQ(programs_.server->Stop(), 0);
}

}  // namespace
