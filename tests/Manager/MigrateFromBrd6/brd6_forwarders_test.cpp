// Previous forwarders written as feature files by the migration run and counted by the dry run.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "Manager/MigrateFromBrd6/brd6_forwarders.h"
#include "Manager/MigrateFromBrd6/brd6_locations.h"
#include "core/configuration_v6/forwarder_conversion.h"
#include "core/core_common.h"
#include "features/feature_syslog_cfg.h"
#include "features/feature_syslog_cfg_json.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/json_text.h"
#include "tests/support/test_pki.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::J;

class Brd6ForwardersTest : public brd_test::DataRootTest {
 protected:
  struct Run {
    explicit Run(const json::value& previous, bool apply)
        : log([this](std::string_view line) { lines.emplace_back(line); }),
          passwords{.apply = apply, .reader = reader, .log = log, .decrypted = decrypted,
                    .reenter = reenter},
          context{.previous = previous, .log = log, .certificates = certificates,
                  .passwords = passwords, .features_dir = core::GetFeatureConfigsDir(true)} {}

    void Migrate() {
      brd6::MigrateForwarderKind(context, "/forwarders/files", brd6::MakeFilesFeature,
                                 core::v6::ConvertFileForwarderConfig);
      brd6::MigrateForwarderKind(context, "/forwarders/db", brd6::MakeOdbcFeature,
                                 core::v6::ConvertDbForwarderConfig);
      brd6::MigrateForwarderKind(context, "/forwarders/email", brd6::MakeEmailFeature,
                                 core::v6::ConvertEmailAlertsConfig);
      brd6::MigrateForwarderKind(context, "/forwarders/syslog", brd6::MakeSyslogFeature,
                                 core::v6::ConvertSyslogForwarderConfig);
    }
    void DryRun() {
      brd6::DryRunForwarderKind(context, "/forwarders/files", brd6::MakeFilesFeature,
                                core::v6::ConvertFileForwarderConfig);
      brd6::DryRunForwarderKind(context, "/forwarders/syslog", brd6::MakeSyslogFeature,
                                core::v6::ConvertSyslogForwarderConfig);
    }

    std::vector<std::string> lines;
    brd6::LogSink log;
    brd6::Brd6SecretReader reader{brd6::Brd6SecretsFolder(), ""};
    std::int32_t decrypted = 0;
    std::int32_t reenter = 0;
    brd6::Brd6CertImportState certificates;
    brd6::Brd6PwdMigration passwords;
    brd6::ForwarderStepContext context;
  };

  // The feature files written, by file name.
  static std::vector<json::value> Features() {
    std::vector<std::pair<std::string, json::value>> found;
    for (const auto& e : fs::directory_iterator(core::GetFeatureConfigsDir(true)))
      found.emplace_back(e.path().filename().string(),
                         json::parse(brd_test::ReadText(e.path())));
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<json::value> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
  }
};

TEST_F(Brd6ForwardersTest, DefaultRecordsOfTheFourKinds) {
  struct Case {
    json::value (*build)();
    const char* kind;
  } cases[] = {{brd6::MakeFilesFeature, "WF"},
               {brd6::MakeOdbcFeature, "EO"},
               {brd6::MakeEmailFeature, "SE"},
               {brd6::MakeSyslogFeature, "FS"}};
  for (const Case& c : cases) {
    const json::value f = c.build();
    EXPECT_EQ(f.at("kind"), c.kind);
    EXPECT_EQ(f.at("fwd"), J(R"({"heartbeat":5,"retry_after":30,"pause_after":600})")) << c.kind;
    EXPECT_EQ(f.at("active"), true);
    EXPECT_EQ(f.at("suspended"), true);
  }
  EXPECT_EQ(brd6::MakeOdbcFeature().at_pointer("/exp/per_transaction"), 10000);
  EXPECT_EQ(brd6::MakeEmailFeature().at_pointer("/exp/between_emails"), 1);
  EXPECT_EQ(brd6::MakeEmailFeature().at_pointer("/exp/alerts_per_email"), 1);
}

TEST_F(Brd6ForwardersTest, NamedForwardersBecomeFeatureFilesInOrder) {
  const auto& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  fs::create_directories(brd6::Brd6DataFolder() / "certs");
  fs::copy_file(pki.client_cert, brd6::Brd6DataFolder() / "certs" / "fwd.crt");
  fs::copy_file(pki.client_key, brd6::Brd6DataFolder() / "certs" / "fwd.key");
  const json::value previous = json::object{
      {"forwarders",
       {{"files",
         json::array{json::object{{"name", "same"}, {"active", "false"}},
                     json::object{{"name", "same"}}, json::object{{"active", "true"}},
                     "not a forwarder"}},
        {"db", json::object{{"name", "not a list"}}},
        {"email", json::array{json::object{{"name", "mail"}}}},
        {"syslog",
         json::array{json::object{
             {"name", "relay"},
             {"syslog_sender",
              {{"server", "10.0.0.9"},
               {"tls",
                {{"cert_file", "C:\\ProgramData\\Brindlex\\certs\\fwd.crt"},
                 {"key_file", "C:\\ProgramData\\Brindlex\\certs\\fwd.key"}}}}}}}}}}};
  Run run(previous, true);
  run.Migrate();
  EXPECT_EQ(run.context.migrated, 4);
  // The forwarder without a name is left out with its line, as the dry run says.
  EXPECT_EQ(run.context.failed, 1);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.front(),
            "\tWARNING: Failed to migrate feature ?: no name (/forwarders/files/2)");
  const std::vector<json::value> files = Features();
  ASSERT_EQ(files.size(), 4u);
  // Ids rise in the order files, database, e-mail, syslog: the file names sort the same way.
  EXPECT_EQ(files[0].at("name"), "same");
  EXPECT_EQ(files[0].at("active"), false);
  EXPECT_EQ(files[1].at("name"), "same");
  EXPECT_EQ(files[1].at("kind"), "WF");
  EXPECT_EQ(files[2].at("kind"), "SE");
  EXPECT_EQ(files[3].at("kind"), "FS");
  EXPECT_EQ(files[3].at_pointer("/exp/server"), "10.0.0.9");
  EXPECT_EQ(files[3].at_pointer("/exp/tls/certificate"), "fwd");
  EXPECT_TRUE(fs::exists(*core::GetCertificateFile("fwd")));
  EXPECT_EQ(run.certificates.imported, 1);
}

TEST_F(Brd6ForwardersTest, SyslogProtocolsInAnyLetterCaseAndUnknownOnesRefused) {
  const json::value previous = J(R"({"forwarders":{"syslog":[
      {"name":"lower","syslog_sender":{"server":"h","protocol":"tls"}},
      {"name":"odd","syslog_sender":{"server":"h","protocol":"sctp"}},
      {"name":"mixed","syslog_sender":{"server":"h","protocol":"Tcp"}}]}})");
  const std::string refused =
      "\tWARNING: Failed to migrate feature odd: /syslog_sender/protocol: \"sctp\" is not UDP, "
      "TCP or TLS";
  {
    Run dry(previous, false);
    dry.DryRun();
    EXPECT_EQ(dry.context.migrated, 2);
    EXPECT_EQ(dry.context.failed, 1);
    EXPECT_FALSE(dry.context.ok);
    EXPECT_EQ(std::count(dry.lines.begin(), dry.lines.end(), refused), 1) << dry.lines.size();
    EXPECT_TRUE(Features().empty());
  }
  Run run(previous, true);
  run.Migrate();
  EXPECT_EQ(run.context.migrated, 2);
  EXPECT_EQ(run.context.failed, 1);
  EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), refused), 1);
  const std::vector<json::value> files = Features();
  ASSERT_EQ(files.size(), 2u);
  // Read back as the server reads a feature file, which takes only the exact names.
  const auto lower = json::value_to<feature::SyslogCfg>(files[0]);
  EXPECT_EQ(lower.cfg.name, "lower");
  EXPECT_EQ(lower.exp.protocol, feature::SyslogProtocol::Tls);
  const auto mixed = json::value_to<feature::SyslogCfg>(files[1]);
  EXPECT_EQ(mixed.cfg.name, "mixed");
  EXPECT_EQ(mixed.exp.protocol, feature::SyslogProtocol::Tcp);
}

TEST_F(Brd6ForwardersTest, NothingToMigrateAndAFolderThatCannotBeWritten) {
  {
    const json::value nothing = J(R"({"collector":{}})");
    Run run(nothing, true);
    run.Migrate();
    EXPECT_EQ(run.context.migrated, 0);
    EXPECT_EQ(run.context.failed, 0);
    EXPECT_TRUE(run.lines.empty());
  }
  // The features folder is a file: each named forwarder fails alone, with its line.
  const json::value previous =
      J(R"({"forwarders":{"files":[{"name":"a"},{"name":"b"}]}})");
  Run run(previous, true);
  run.context.features_dir = core::GetFeatureConfigsDir(true) / "not-a-folder";
  brd_test::WriteText(run.context.features_dir, "x");
  run.Migrate();
  EXPECT_EQ(run.context.migrated, 0);
  EXPECT_EQ(run.context.failed, 2);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_TRUE(run.lines[0].starts_with("\tWARNING: Failed to migrate feature a: ")) << run.lines[0];
  EXPECT_TRUE(run.lines[1].starts_with("\tWARNING: Failed to migrate feature b: ")) << run.lines[1];
}

TEST_F(Brd6ForwardersTest, DryRunCountsAndWritesNothing) {
  const json::value previous = J(R"({"forwarders":{
      "files":[{"name":"a"},{"active":"true"},{"name":""}],
      "syslog":[{"name":"s"}]}})");
  Run run(previous, false);
  run.DryRun();
  EXPECT_EQ(run.context.migrated, 2);
  EXPECT_EQ(run.context.failed, 2);
  EXPECT_FALSE(run.context.ok);
  EXPECT_TRUE(Features().empty());

  std::int32_t step = 7;
  std::vector<std::string> lines;
  brd6::WriteStepLine(step, 21435, [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(step, 8);
  EXPECT_EQ(lines, std::vector<std::string>{"STEP 8:\tMigrate Brd6 forwarders into Brd7 features."});
}

}  // namespace
