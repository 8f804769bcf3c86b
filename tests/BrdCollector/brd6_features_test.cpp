// Previous forwarders migrated into feature files run in the real Brd7Server: the API lists
// them, and the migrated files exporter, once resumed, writes what the collector stores.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "Manager/MigrateFromBrd6/brd6_forwarders.h"
#include "Manager/MigrateFromBrd6/brd6_locations.h"
#include "core/configuration_v6/forwarder_conversion.h"
#include "core/core_common.h"
#include "core/service_control.h"
#include "tests/support/data_root.h"
#include "tests/support/http_client.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::RunTool;
using brd_test::TwoPrograms;

// Builds an old-style document with one file exporter and one syslog relay, converts both into
// feature files while no program runs, then starts the server and the collector. From there the
// test acts as a client: it logs in, reads the feature list, resumes the exporter by its listed
// id, sends one datagram and polls the export folder through Written. The steps build on each
// other, so the conversion, the start and the API answers are asserted before later steps use
// them.
class Brd6FeaturesServerTest : public brd_test::TwoProgramsTest {
 protected:
  // Everything below `dir` as one text.
  static std::string Written(const fs::path& dir) {
    std::string all;
    std::error_code ec;
    // With the error_code overloads a missing folder or a failed step ends the walk and returns
    // the text gathered so far, so a poll can run while files are still being created.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      // Files are joined without a separator and in an unspecified order, so the result suits a
      // substring search only.
      all += text.str();
    }
    return all;
  }
};

TEST_F(Brd6FeaturesServerTest, MigratedFeaturesAreListedAndTheFilesExporterWrites) {
  const fs::path out = brd_test::TestRoot() / "exported";
  fs::create_directories(out);
  json::value previous = json::object{
      {"forwarders",
       {{"files", json::array{json::object{
                      {"name", "to files"},
                      {"active", "true"},
                      {"destination_files",
                       {{"dir", out.string()}, {"filename", "all.log"},
                        {"line_endings", "0A"},
                        {"messages", json::array{json::object{{"format", "{MESSAGE}"}}}}}}}}},
        {"syslog", json::array{json::object{{"name", "relay"},
                                            {"syslog_sender", {{"server", "127.0.0.1"}}}}}}}}};
  std::vector<std::string> lines;
  const brd6::LogSink log = [&](std::string_view line) { lines.emplace_back(line); };
  const brd6::Brd6SecretReader reader{brd6::Brd6SecretsFolder(), ""};
  std::int32_t decrypted = 0, reenter = 0;
  brd6::Brd6PwdMigration passwords{.apply = true, .reader = reader, .log = log,
                                   .decrypted = decrypted, .reenter = reenter};
  brd6::Brd6CertImportState certificates;
  brd6::ForwarderStepContext context{.previous = previous, .log = log,
                                     .certificates = certificates, .passwords = passwords,
                                     .features_dir = core::GetFeatureConfigsDir(true)};
  // Both calls share one context, so its count adds up: one files entry and one syslog entry give
  // the 2 asserted below.
  brd6::MigrateForwarderKind(context, "/forwarders/files", brd6::MakeFilesFeature,
                             core::v6::ConvertFileForwarderConfig);
  brd6::MigrateForwarderKind(context, "/forwarders/syslog", brd6::MakeSyslogFeature,
                             core::v6::ConvertSyslogForwarderConfig);
  ASSERT_EQ(context.migrated, 2) << (lines.empty() ? "" : lines.front());

  const std::uint16_t api = brd_test::FreeLoopbackPort(), udp = brd_test::FreeLoopbackPort();
  // The server goes first because it creates the storage; a collector that finds none opens no
  // listener, and the wait below would be in vain.
  programs_.StartServerWithApi(api);
  programs_.StartCollector(TwoPrograms::CollectorConfig(TwoPrograms::UdpEntry(udp)));
  programs_.WaitListener("UDP/127.0.0.1/" + std::to_string(udp));
  // A fatal assertion inside a helper returns from that helper only, so the test has to stop
  // itself here.
  if (HasFatalFailure()) return;

  brd_test::CookieJar jar(api, (brd_test::TestRoot() / "cookies").string());
  ASSERT_EQ(jar.Login("admin", "admin-pw"), 200);
  const brd_test::HttpResult listed = jar.Call("GET", "/api/features");
  ASSERT_EQ(listed.status, 200) << listed.body;
  const json::array features = json::parse(listed.body).as_array();
  ASSERT_EQ(features.size(), 2u) << listed.body;
  // Each item is a pair, the id at 0 and the feature's object at 1. The files entry is expected
  // first, as it was migrated first, and the resume below relies on that.
  EXPECT_EQ(features[0].at(1).at("name"), "to files");
  EXPECT_EQ(features[0].at(1).at("kind"), "WF");
  EXPECT_EQ(features[1].at(1).at("name"), "relay");
  EXPECT_EQ(features[1].at(1).at("kind"), "FS");

  // Migrated features start suspended, as every new feature does: resume the files exporter.
  const std::string id = json::serialize(features[0].at(0));
  const brd_test::HttpResult resumed =
      jar.Call("PUT", "/api/feature-state?id=" + id, R"({"suspended":false})");
  ASSERT_LT(resumed.status, 300) << resumed.body;
  // Exit code 0 only says that the datagram was sent, as UDP reports no delivery; the poll below
  // is the real check.
  EXPECT_EQ(RunTool({"logger", "--udp", "-n", "127.0.0.1", "-P", std::to_string(udp),
                     "marker-migrated-feature"})
                .exit_code,
            0);
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] { return Written(out).find("marker-migrated-feature") != std::string::npos; }, 60s))
      << "written: " << Written(out) << "\n" << RunTool({"find", brd_test::TestRoot().string()}).out;

  // A collector that ran without storage exits with 2, so 0 also confirms that it had one.
  EXPECT_EQ(programs_.collector->Stop(), 0) << programs_.collector->Output();
  EXPECT_EQ(programs_.server->Stop(), 0);
}

}  // namespace
