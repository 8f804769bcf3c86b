// The first export end to end: Brd7Server and Brd7Collector on one data folder, a file-writing
// feature moved into the feature folder, syslog from `logger` written as lines with header and
// CR LF endings (seen with `od -c`), the features in the status record (read with `jq`), which
// configuration changes restart a feature (seen as the server's descriptors in /proc), a
// server restart that exports nothing twice and loses nothing, and an output file removed or
// renamed under steady traffic (every message after it is in a file at the path).

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "core/core_common.h"
#include "core/secrets.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/numbered_sender.h"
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

// How often each number stands at the end of a line of `text`.
std::map<int, int> Numbers(const std::string& text) {
  std::map<int, int> seen;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t digits = line.find_last_not_of("0123456789");
    if (line.find("steady n ") != std::string::npos && digits != std::string::npos &&
        digits + 1 < line.size())
      ++seen[std::stoi(line.substr(digits + 1))];
    at = end + 1;
  }
  return seen;
}

// An administrator's rm, then a rotation tool's mv, of the open output file while messages
// arrive steadily: the exporter notices each at its next write pass and goes on at the path,
// writing again what went into the old file since its last check; nothing after the rm is
// only in a file no one can read.
TEST_F(FileExportTest, ARemovedOrRenamedFileIsFollowedAtOnceUnderSteadyTraffic) {
  brd_test::WriteText(ServerConfig(), ServerConfigText(""));
  programs_.StartServer();
  port_ = brd_test::FreeLoopbackPort();
  const std::uint16_t tcp_port = brd_test::FreeLoopbackPort();
  programs_.StartCollector(TwoPrograms::CollectorConfig(TwoPrograms::UdpEntry(port_) + "," +
                                                        TwoPrograms::TcpEntry(tcp_port)));
  programs_.WaitListener("UDP/127.0.0.1/" + std::to_string(port_));
  programs_.WaitListener("TCP/127.0.0.1/" + std::to_string(tcp_port));
  // Never idle for long enough to be closed: only the check finds a new file.
  MoveIn("2.json", Feature("two", "messages.log"));
  ASSERT_TRUE(WaitUntil([&] { return Send("marker-first") && WaitExported("marker-first"); },
                        60s))
      << programs_.server->Output();

  const int count = brd_test::NumberFromEnvironment("BRD_FILE_FOLLOW_COUNT", 1500);
  const int rate = brd_test::NumberFromEnvironment("BRD_FILE_FOLLOW_RATE", 300);
  const fs::path rotated = Out() / "messages.log.1";
  brd_test::NumberedSender sender(tcp_port, "steady n ", count, rate);
  ASSERT_TRUE(WaitUntil([&] { return Numbers(ReadText(OutFile())).size() >= 200; }, 60s));
  const int at_rm = sender.Sent();
  fs::remove(OutFile());
  // Back at the path with messages sent after the rm, while the traffic goes on.
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto seen = Numbers(ReadText(OutFile()));
        return !seen.empty() && seen.rbegin()->first >= at_rm;
      },
      20s))
      << "nothing reached a file at the path after the rm\n"
      << programs_.server->Output();
  ASSERT_TRUE(WaitUntil([&] { return sender.Sent() >= at_rm + count / 3; }, 60s));
  std::error_code renamed;
  fs::rename(OutFile(), rotated, renamed);
  EXPECT_FALSE(renamed) << renamed.message();
  EXPECT_TRUE(sender.Join());

  // Every message from the rm on is in the rotated file or the new one.
  std::map<int, int> seen;
  std::vector<int> missing;
  WaitUntil(
      [&] {
        seen = Numbers(ReadText(rotated));
        for (const auto& [n, times] : Numbers(ReadText(OutFile()))) seen[n] += times;
        missing.clear();
        for (int n = at_rm; n < count; ++n)
          if (!seen.contains(n)) missing.push_back(n);
        return missing.empty();
      },
      60s);
  int twice = 0;
  for (const auto& [n, times] : seen) twice += times > 1 ? times - 1 : 0;
  std::printf("rm after %d of %d messages: %zu missing after it, %d written twice\n", at_rm,
              count, missing.size(), twice);
  EXPECT_TRUE(missing.empty()) << missing.size() << " missing from " << missing.front() << "\n"
                               << programs_.server->Output();
  EXPECT_TRUE(ReadText(OutFile()).starts_with("# exported messages\r\n"));
  const std::string said = "messages.log was removed, renamed or replaced while open";
  EXPECT_EQ(Count(programs_.server->Output(), said), 2u) << programs_.server->Output();
  EXPECT_EQ(Jq(".f[0].e"), "0") << Jq(".f[0]");

  EXPECT_EQ(programs_.collector->Stop(), 0);
  EXPECT_EQ(programs_.server->Stop(), 0);
}

// A real rotation tool rotates the open output file five times while numbered messages arrive
// at a steady rate, in each of its ways: moving the file away and making a new one ("create"),
// compressing the moved files (at once, or one rotation later), or copying the file and cutting
// it in place ("copytruncate", where a line written between the copy and the cut is in neither
// file unless the exporter writes it again). Every message ends up in some file; the copies
// are no more than the lines the exporter's log says may stand twice.
struct RotationRow {
  const char* name;
  const char* directives;
  int rate;
  int seconds;
};

void PrintTo(const RotationRow& row, std::ostream* out) {
  *out << row.name << " at " << row.rate << "/s";
}

class FileRotationTest : public FileExportTest,
                         public ::testing::WithParamInterface<RotationRow> {};

// Every "messages.log*" file of `dir`, compressed ones unpacked.
std::string AllRotations(const fs::path& dir) {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with("messages.log")) continue;
    if (name.ends_with(".gz")) {
      const auto unpacked = RunTool({"gzip", "-dc", e.path().string()}, 30s);
      all += unpacked.out;
    } else {
      all += ReadText(e.path());
    }
    if (!all.empty() && all.back() != '\n') all += '\n';
  }
  return all;
}

// The lines the server's log says may now stand twice in a file of `dir`.
long LinesSaidTwice(const std::string& log, const std::string& dir) {
  long lines = 0;
  const std::string at = dir + "/messages.log was ";
  for (std::size_t found = log.find(at); found != std::string::npos;
       found = log.find(at, found + 1)) {
    const std::size_t end = log.find(" lines)", found);
    const std::size_t open = log.rfind('(', end);
    if (end == std::string::npos || open == std::string::npos || open < found) continue;
    lines += std::stol(log.substr(open + 1, end - open - 1));
  }
  return lines;
}

TEST_P(FileRotationTest, EveryMessageIsInSomeFileAfterRealRotations) {
  const RotationRow row = GetParam();
  brd_test::WriteText(ServerConfig(), ServerConfigText(""));
  programs_.StartServer();
  port_ = brd_test::FreeLoopbackPort();
  const std::uint16_t tcp_port = brd_test::FreeLoopbackPort();
  programs_.StartCollector(TwoPrograms::CollectorConfig(TwoPrograms::UdpEntry(port_) + "," +
                                                        TwoPrograms::TcpEntry(tcp_port)));
  programs_.WaitListener("TCP/127.0.0.1/" + std::to_string(tcp_port));
  MoveIn("2.json", Feature("two", "messages.log"));
  ASSERT_TRUE(WaitUntil([&] { return Send("marker-first") && WaitExported("marker-first"); },
                        60s))
      << programs_.server->Output();

  const fs::path conf = brd_test::ProgramDataDir() / "rotate.conf";
  brd_test::WriteText(conf, OutFile().string() + " {\n  rotate 100\n  missingok\n" +
                                row.directives + "\n}\n");
  const fs::path state = brd_test::ProgramDataDir() / "rotate.state";
  const int count = row.rate * row.seconds;
  constexpr int kRotations = 5;
  brd_test::NumberedSender sender(tcp_port, "steady n ", count, row.rate);
  for (int k = 1; k <= kRotations; ++k) {
    ASSERT_TRUE(WaitUntil([&] { return sender.Sent() >= count * k / (kRotations + 1); }, 60s));
    const auto rotated =
        RunTool({"logrotate", "-f", "-s", state.string(), conf.string()}, 60s);
    ASSERT_EQ(rotated.exit_code, 0) << rotated.out;
  }
  ASSERT_TRUE(sender.Join());

  std::map<int, int> seen;
  std::vector<int> missing;
  WaitUntil(
      [&] {
        seen = Numbers(AllRotations(Out()));
        missing.clear();
        for (int n = 0; n < count; ++n)
          if (!seen.contains(n)) missing.push_back(n);
        return missing.empty();
      },
      60s);
  long twice = 0;
  for (const auto& [n, times] : seen) twice += times > 1 ? times - 1 : 0;
  const long said = LinesSaidTwice(programs_.server->Output(), Out().string());
  std::printf("%s at %d/s: %zu of %d missing, %ld twice, %ld said to stand twice\n", row.name,
              row.rate, missing.size(), count, twice, said);
  EXPECT_TRUE(missing.empty()) << missing.size() << " missing, the first " << missing.front()
                               << "\n" << programs_.server->Output();
  EXPECT_LE(twice, said) << programs_.server->Output();
  EXPECT_EQ(Jq(".f[0].e"), "0") << Jq(".f[0]");

  EXPECT_EQ(programs_.collector->Stop(), 0);
  EXPECT_EQ(programs_.server->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rotations, FileRotationTest,
    ::testing::Values(RotationRow{"copytruncate", "  copytruncate", 300, 6},
                      RotationRow{"copytruncate", "  copytruncate", 2000, 5},
                      RotationRow{"create", "  create", 300, 6},
                      RotationRow{"create", "  create", 2000, 5},
                      RotationRow{"compress", "  create\n  compress", 300, 6},
                      RotationRow{"compress", "  create\n  compress", 2000, 5},
                      RotationRow{"delaycompress", "  create\n  compress\n  delaycompress", 300,
                                  6},
                      RotationRow{"delaycompress", "  create\n  compress\n  delaycompress",
                                  2000, 5}),
    [](const ::testing::TestParamInfo<RotationRow>& info) {
      return std::string(info.param.name) + "_" + std::to_string(info.param.rate);
    });

// A measurement, run by hand: a program feature (kind "EC") runs a script per message while
// messages arrive steadily, and the server is killed (SIGKILL) a third of the way through and
// started again. Every message arrives; those of the pass that was not committed when the
// server died run twice. Prints how many.
TEST_F(FileExportTest, DISABLED_KilledServerRunsTheUncommittedPassOfAProgramFeatureAgain) {
  brd_test::WriteText(ServerConfig(), ServerConfigText(""));
  programs_.StartServer();
  port_ = brd_test::FreeLoopbackPort();
  const std::uint16_t tcp_port = brd_test::FreeLoopbackPort();
  programs_.StartCollector(TwoPrograms::CollectorConfig(TwoPrograms::UdpEntry(port_) + "," +
                                                        TwoPrograms::TcpEntry(tcp_port)));
  programs_.WaitListener("TCP/127.0.0.1/" + std::to_string(tcp_port));
  const fs::path script = brd_test::ProgramDataDir() / "record.sh";
  brd_test::WriteText(script, "#!/bin/sh\necho \"$1\" >> " + OutFile().string() + "\n");
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(Out());
  json::object exp{{"file", script.string()},
                   {"success_exit", "0"},
                   {"parameters", json::array{json::object{{"format", "{MESSAGE|EscCMD}"}}}}};
  MoveIn("3.json", json::serialize(json::object{{"active", true}, {"suspended", false},
                                                {"name", "program"}, {"kind", "EC"},
                                                {"exp", exp}}));
  ASSERT_TRUE(WaitUntil([&] { return Send("marker-first") && WaitExported("marker-first"); },
                        60s))
      << programs_.server->Output();
  const int count = brd_test::NumberFromEnvironment("BRD_KILL_COUNT", 3000);
  const int rate = brd_test::NumberFromEnvironment("BRD_KILL_RATE", 200);
  const int kills = brd_test::NumberFromEnvironment("BRD_KILL_TIMES", 3);
  brd_test::NumberedSender sender(tcp_port, "steady n ", count, rate);
  for (int k = 1; k <= kills; ++k) {
    ASSERT_TRUE(WaitUntil([&] { return sender.Sent() >= count * k / (kills + 1); }, 120s));
    programs_.server->Signal(SIGKILL);
    programs_.server->WaitExit(10s);
    programs_.StartServer();
  }
  EXPECT_TRUE(sender.Join());
  std::map<int, int> seen;
  WaitUntil(
      [&] {
        seen = Numbers(ReadText(OutFile()));
        return static_cast<int>(seen.size()) >= count;
      },
      180s);
  int twice = 0;
  for (const auto& [n, times] : seen) twice += times > 1 ? times - 1 : 0;
  std::printf("program feature, %d messages at %d/s, %d kills: %zu arrived, %d ran twice\n",
              count, rate, kills, seen.size(), twice);
  EXPECT_EQ(static_cast<int>(seen.size()), count);
}

}  // namespace
