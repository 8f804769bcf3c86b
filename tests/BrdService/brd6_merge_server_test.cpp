// A previous-version configuration merged into server.config.json is applied by the real
// Brd7Server: the merged text reaches the configuration history and nothing is reverted.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <string>

#include "core/configuration_v6/config_merge.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/two_programs.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::ReadText;
using brd_test::TwoPrograms;
using brd_test::WaitUntil;

// Runs the real server on a starting configuration, overwrites that file with a merged one while
// the server is up, and waits for the same text to appear in the history directory. The merge
// itself runs in the test process, so the server sees only a changed file. The final checks need
// the server stopped first, because they search its output for signs of a rejected configuration.
class Brd6MergeServerTest : public brd_test::DataRootTest {
 protected:
  // Both program handles are released before the base class tears down, the collector ahead of the
  // server.
  void TearDown() override {
    programs_.collector.reset();
    programs_.server.reset();
    DataRootTest::TearDown();
  }

  static fs::path ServerConfig() {
    return brd_test::DataDir() / "server" / "config" / "server.config.json";
  }

  // The configuration history copy holding `part`, or "" when there is none yet.
  static std::string HistoryWith(const std::string& part) {
    // With an error code, opening a directory that does not exist yet gives an empty loop instead
    // of an exception, so this can be polled early.
    std::error_code ec;
    for (const auto& e :
         fs::directory_iterator(brd_test::DataDir() / "server" / "config_history", ec)) {
      const std::string text = ReadText(e.path());
      if (text.find(part) != std::string::npos) return text;
    }
    return {};
  }

  TwoPrograms programs_{BRD_SERVER_PROGRAM, BRD_COLLECTOR_PROGRAM};
};

TEST_F(Brd6MergeServerTest, MergedConfigurationIsAppliedWithoutRevert) {
  const std::string current_text =
      R"({"version":"7","server":{"dir_watch_poll_interval":1,"status":{"update_interval":200}},
          "email_accounts":[{"name":"a","server":"127.0.0.1"},{"name":"b"},{"name":"c"}]})";
  brd_test::WriteText(ServerConfig(), current_text);
  programs_.StartServer();

  json::value config = json::parse(current_text);
  core::v6::MergeServerConfig(config, json::parse(R"({
    "archiver":{"retention":"30","active":"false"},
    "smtp_profiles":[{"name":"mail-relay","server":"127.0.0.1","port":"2525","starttls":"false",
                      "secure":"false","timeout":"30","from":"brindle@example.com"}],
    "storage":{"time_of_day":"120"}})"));
  const std::string merged = json::serialize(config);
  // The string "30" under retention must come out as the number 720, that is 30 * 24.
  ASSERT_NE(merged.find(R"("keep_period":720)"), std::string::npos) << merged;
  brd_test::WriteText(ServerConfig(), merged);

  // "mail-relay" occurs only in the merged text, so a history copy of the starting configuration
  // cannot match. Full equality also rules out a rewritten copy.
  ASSERT_TRUE(WaitUntil([&] { return HistoryWith("mail-relay") == merged; }, 30s))
      << programs_.server->Output();
  // A revert would have put other text back into the file.
  EXPECT_EQ(ReadText(ServerConfig()), merged);
  EXPECT_EQ(programs_.server->Stop(), 0);
  const std::string output = programs_.server->Output();
  EXPECT_EQ(output.find("Reverting"), std::string::npos) << output;
  EXPECT_EQ(output.find("Failed to apply"), std::string::npos) << output;
}

}  // namespace
