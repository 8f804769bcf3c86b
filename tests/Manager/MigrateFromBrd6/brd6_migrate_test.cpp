// The migration run and its dry run over a previous tree built from the previous version's
// formats (text numbers, Windows paths, password files, item files, an old storage index and
// hour files), next to a data folder of the real server: their logs line by line, what they
// wrote (sqlite3 on the index, jq on the configurations), where they stop, and the real
// programs collecting into the migrated storage afterwards.

#include "Manager/MigrateFromBrd6/brd6_migrate.h"

#include <date/tz.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Manager/MigrateFromBrd6/brd6_items.h"
#include "Manager/MigrateFromBrd6/brd6_locations.h"
#include "core/core_common.h"
#include "core/files.h"
#include "core/secrets.h"
#include "platform/file.h"
#include "platform/service_manager.h"
#include "tests/support/brd6_previous_tree.h"
#include "tests/support/brd6_secret_files.h"
#include "tests/support/data_root.h"
#include "tests/support/file_reads.h"
#include "tests/support/files.h"
#include "tests/support/message_file_fixture.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/services.h"
#include "tests/support/storage_index.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"
#include "tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

using brd_test::Brd6Storage;

struct MigrationLog {
  std::vector<std::string> lines;
  brd6::LogSink sink = [this](std::string_view line) { lines.emplace_back(line); };
};

std::string Zone() { return std::string(date::current_zone()->name()); }

fs::path Brd6StorageShown() { return fs::weakly_canonical(Brd6Storage()); }
fs::path ServerConfigFile() {
  return brd_test::DataDir() / "server" / "config" / "server.config.json";
}
fs::path StorageConfigFile() {
  return brd_test::DataDir() / "storage" / "config" / "storage.config.json";
}

// jq's answer on a file (its raw output, one value a line).
std::string Jq(const std::string& filter, const fs::path& file) {
  const brd_test::ToolResult r = brd_test::RunTool({"jq", "-r", "-c", filter, file.string()});
  EXPECT_EQ(r.exit_code, 0) << filter << " on " << file;
  return r.out;
}

std::string Sqlite(const fs::path& db, std::string_view script) {
  const brd_test::ToolResult r = brd_test::RunSqlite(db, script);
  EXPECT_EQ(r.exit_code, 0) << script;
  return r.out;
}

json::value PreviousConfig(std::uint16_t udp_port) { return brd_test::Brd6PreviousConfig(udp_port); }
void WritePreviousTree(const json::value& config) { brd_test::WriteBrd6PreviousTree(config); }

// A data folder as this version leaves it before its first start with a collector service
// installed: a server configuration and a collector configuration that has no listener yet.
void WriteCurrentConfigs(std::string_view server_config = R"({"version":"7"})") {
  brd_test::WriteText(ServerConfigFile(), server_config);
  brd_test::WriteText(brd_test::TwoPrograms::CollectorConfigFile(),
                      brd_test::TwoPrograms::CollectorConfig(""));
}

void RegisterCollectorService() {
  ASSERT_TRUE(brd_test::RegisterService("Brd7Collector", BRD_COLLECTOR_PROGRAM));
}

// The names in the secrets store.
std::vector<std::string> SecretNames() {
  std::vector<std::string> names;
  if (auto listed = core::Secrets::List(core::GetSecretsDir(false), false))
    for (const auto& [name, description] : *listed) names.push_back(name);
  return names;
}


// The program's output for the library's lines: one line each, without the table's CRs.
std::string AsPrinted(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    for (char c : line)
      if (c != '\r') out.push_back(c);
    out.push_back('\n');
  }
  return out;
}

std::string Writable(const fs::path& path) {
  return "\tOK: writable \xE2\x80\x94 " + path.string();
}

// The lines both runs share up to the end of step 2.
std::vector<std::string> Opening(std::string_view title) {
  return {std::string(title),
          "*** Brd6 = Brindle 6.x *** Brd7 = Brindle 7 ***",
          "*** System time zone: " + Zone() + " ***\r\n",
          "STEP 1:\tEnsure Brd6 service is stopped.",
          "\tService TarvikServer is not installed on this computer.",
          "STEP 2:\tEnsure Brd7 collector is stopped.",
          "\tService Brd7Collector is already stopped."};
}

constexpr std::string_view kRunTitle =
    "========== Migrate: Brindle 6.x \xE2\x86\x92 7.0 ==========";
constexpr std::string_view kDryTitle =
    "========== Dry run: Brindle 6.x \xE2\x86\x92 7.0 (no changes) ==========";
constexpr std::string_view kDryFailed =
    "\r\nDry run finished with WARNINGS or ERRORS \xE2\x80\x94 no files were modified.";
constexpr std::string_view kDrySucceeded =
    "\r\nDry run completed SUCCESSFULLY \xE2\x80\x94 no files were modified.";
// The run's end as the wizard shows it, and as brd7-migrate prints it (no CRs).
constexpr std::string_view kRunSucceededPrinted =
    "\nMigration completed SUCCESSFULLY.\n\nBrindle 7 is ready to collect messages. Please "
    "start the Collector when you are ready.";
constexpr std::string_view kRunWarnedPrinted =
    "\nMigration completed with WARNINGS: the items named in the WARNING and ERROR lines above "
    "were not migrated. Review the results log and set those items up by hand before you start "
    "the Collector.";
constexpr std::string_view kRunFailedPrinted =
    "\nMigration finished with ERRORS. Review the results log.";
constexpr std::string_view kTimeOfDay =
    "\tWARNING: Brd6 value /storage/time_of_day is not carried over; set it up again in Brd7 if "
    "it is needed.";

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Brd6MigrateTest : public brd_test::TwoProgramsTest {};

TEST_F(Brd6MigrateTest, DryRunThenRunOnARealServerAndTheProgramsCollectIntoTheOldStorage) {
  const std::uint16_t udp = brd_test::FreeLoopbackPort();
  ASSERT_NE(udp, 0);
  programs_.StartServer();
  ASSERT_FALSE(HasFatalFailure());
  programs_.server.reset();
  RegisterCollectorService();
  brd_test::WriteText(brd_test::TwoPrograms::CollectorConfigFile(),
                      brd_test::TwoPrograms::CollectorConfig(""));
  WritePreviousTree(PreviousConfig(udp));
  ASSERT_FALSE(HasFatalFailure());
  const std::string server_before = brd_test::ReadText(ServerConfigFile());

  const std::vector<std::string> passwords = {
      "\tSecret 'brd6-smtp-mail' assigned for 'mail'.",
      "\tWARNING: Could not decrypt the password for 'lost'. Re-enter it after migration.",
      "\t\tserver.config.json /email_accounts/1/password: file missing"};
  const std::vector<std::string> items_checked = {
      "STEP 9:\tImport Brd6 KB files into Brd7 syslog storage.",
      "\tWARNING: Skipped file plain.kb: no '#' keyword section.",
      "\tKnowledge base: 1 imported, 1 skipped.",
      "STEP 10:\tImport Brd6 FL files into Brd7 syslog storage.",
      "\tFilter lists: 2 imported, 0 skipped.",
      "STEP 11:\tImport Brd6 view layouts into Brd7 syslog storage.",
      "\tWARNING: Layout skipped Firewall: An item with the same name already exists.",
      "\tWARNING: Layout skipped d.json: parse failed.",
      "\tView layouts: 2 imported, 2 skipped.",
      "STEP 12:\tImport Brd6 report templates into Brd7 syslog storage.",
      "\tWARNING: Report template skipped list.json: parse failed.",
      "\tReport templates: 2 imported, 1 skipped."};
  std::vector<std::string> dry = Concat(
      Opening(kDryTitle),
      {"STEP 3:\tRead Brd6 configuration file.", "STEP 4:\tRead Brd7 server configuration file.",
       "STEP 5:\tMerge Brd6 configuration into Brd7 server configuration file.",
       std::string(kTimeOfDay)});
  dry = Concat(dry, passwords);
  dry = Concat(
      dry, {"STEP 6:\tWrite Brd7 server configuration file.", Writable(ServerConfigFile()),
            "STEP 7:\tLocate Brd6 syslog storage.", "\t" + Brd6StorageShown().string(),
            Writable(Brd6StorageShown()), "\tOK: storage folder is ready for a new Brd7 index.",
            "STEP 8:\tMigrate Brd6 forwarders into Brd7 features.",
            "\tFeatures: 1 migrated, 0 failed.", Writable(core::GetFeatureConfigsDir(false))});
  dry = Concat(dry, items_checked);
  dry =
      Concat(dry, {"STEP 13:\tRead Brd7 collector configuration file.",
                   "STEP 14:\tMerge Brd6 configuration into Brd7 collector configuration file.",
                   "\tPasswords: 1 decrypted, 1 need to be re-entered.",
                   Writable(core::GetSecretsDir(false)),
                   "STEP 15:\tWrite Brd7 collector configuration file.",
                   Writable(brd_test::TwoPrograms::CollectorConfigFile()),
                   "STEP 16:\tSet new syslog storage path in Brd7.", Writable(StorageConfigFile()),
                   std::string(kDryFailed)});

  // The program prints the dry run's lines and says by its status that it found problems.
  const brd_test::ToolResult dry_run = brd_test::RunTool({BRD_MIGRATE_PROGRAM, "--dry-run"}, 60s);
  EXPECT_EQ(dry_run.exit_code, 1);
  EXPECT_EQ(dry_run.out, AsPrinted(dry));
  // The library gives the same lines, and neither changed anything.
  MigrationLog dry_log;
  EXPECT_FALSE(brd6::Brd6DryRun(dry_log.sink));
  EXPECT_EQ(dry_log.lines, dry);
  EXPECT_EQ(brd_test::ReadText(ServerConfigFile()), server_before);
  EXPECT_FALSE(fs::exists(Brd6Storage() / "storage7.index"));
  EXPECT_TRUE(SecretNames().empty());

  std::vector<std::string> run = Concat(
      Opening(kRunTitle),
      {"STEP 3:\tRead Brd6 configuration file.", "STEP 4:\tRead Brd7 server configuration file.",
       "STEP 5:\tMerge Brd6 configuration into Brd7 server configuration file.",
       std::string(kTimeOfDay)});
  run = Concat(run, passwords);
  run = Concat(run, {"STEP 6:\tWrite Brd7 server configuration file.",
                     "STEP 7:\tLocate Brd6 syslog storage.",
                     "\t" + Brd6StorageShown().string(),
                     "STEP 8:\tMigrate Brd6 forwarders into Brd7 features.",
                     "\tFeatures: 1 migrated, 0 failed.",
                     "STEP 9:\tImport Brd6 KB files into Brd7 syslog storage.",
                     "\tWARNING: Skipped file plain.kb: no '#' keyword section.",
                     "\tKnowledge base: 1 imported, 1 skipped.",
                     "STEP 10:\tImport Brd6 FL files into Brd7 syslog storage.",
                     "\tFilter lists: 2 imported, 0 skipped.",
                     "STEP 11:\tImport Brd6 view layouts into Brd7 syslog storage.",
                     "\tWARNING: Layout skipped Firewall: An item with the same name already exists.",
                     "\tWARNING: Layout skipped d.json: parse failed.",
                     "\tView layouts: 2 imported, 2 skipped.",
                     "STEP 12:\tImport Brd6 report templates into Brd7 syslog storage.",
                     "\tWARNING: Report template skipped list.json: parse failed.",
                     "\tReport templates: 2 imported, 1 skipped.",
                     "STEP 13:\tRead Brd7 collector configuration file.",
                     "STEP 14:\tMerge Brd6 configuration into Brd7 collector configuration file.",
                     "\tPasswords: 1 decrypted, 1 need to be re-entered.",
                     "STEP 15:\tWrite Brd7 collector configuration file.",
                     "STEP 16:\tSet new syslog storage path in Brd7."});
  MigrationLog run_log;
  EXPECT_TRUE(brd6::Brd6Migrate(run_log.sink));
  EXPECT_EQ(run_log.lines, run);
  ASSERT_FALSE(run_log.lines.empty());
  // The dry run told what the run did, in the run's words and places: without its title, its
  // own checks ("OK: …") and its end, it is the run's log after the run's title.
  std::vector<std::string> told;
  for (std::size_t i = 1; i + 1 < dry_log.lines.size(); ++i)
    if (!dry_log.lines[i].starts_with("\tOK: ")) told.push_back(dry_log.lines[i]);
  EXPECT_EQ(told, std::vector<std::string>(run_log.lines.begin() + 1, run_log.lines.end()));
  EXPECT_EQ(SecretNames(), std::vector<std::string>{"brd6-smtp-mail"});

  // The index: the old originator taken over, the items under their names, the retention.
  const fs::path index = Brd6Storage() / "storage7.index";
  EXPECT_EQ(Sqlite(index, "select Name,Count from FD;"), "firewall|2\n");
  EXPECT_EQ(Sqlite(index, "select Description from FD;"), "Firewall rules\n");
  EXPECT_EQ(Sqlite(index, "select Name,Count from FL order by Name;"), "blocked|3\nempty|0\n");
  EXPECT_EQ(Sqlite(index, "select Name from ViewLayouts order by Name;"), "Firewall\nc\n");
  EXPECT_EQ(Sqlite(index, "select Name from ReportTemplates order by Name;"), "Daily\nweekly\n");
  // A layout without a name of its own carries its file's stem in the stored record too.
  EXPECT_EQ(Sqlite(index, "select json_extract(Value,'$.name') from ViewLayouts where Name='c';"),
            "c\n");
  EXPECT_EQ(Sqlite(index,
                   "select Name,Value from Settings where Name in ('KeepHours','KeepGB') "
                   "order by Name;"),
            "KeepGB|1000000\nKeepHours|1080\n");
  EXPECT_EQ(Sqlite(index, "select Id from Originators;"), "10.1.1.1\n");

  // The configurations and the feature file.
  EXPECT_EQ(
      Jq(".email_accounts | map(.name + \"=\" + .password) | join(\",\")", ServerConfigFile()),
      "mail=%brd6-smtp-mail%,lost=\n");
  EXPECT_EQ(Jq(".version", ServerConfigFile()), "7\n");
  EXPECT_EQ(Jq(".network", brd_test::TwoPrograms::CollectorConfigFile()),
            R"([{"type":"udp","addr":"127.0.0.1","port":)" + std::to_string(udp) + "}]\n");
  EXPECT_EQ(Jq(".collector.status.update_interval", brd_test::TwoPrograms::CollectorConfigFile()),
            "200\n");
  EXPECT_EQ(Jq(".dir", StorageConfigFile()), Brd6StorageShown().string() + "\n");
  std::vector<fs::path> features;
  for (const auto& e : fs::directory_iterator(core::GetFeatureConfigsDir(false)))
    features.push_back(e.path());
  ASSERT_EQ(features.size(), 1u);
  EXPECT_EQ(Jq(".name + \" \" + .kind", features[0]), "to-files WF\n");

  // The real programs on the result: a message sent with logger lands in the old storage folder.
  programs_.StartServer();
  ASSERT_FALSE(HasFatalFailure());
  programs_.StartCollector(brd_test::ReadText(brd_test::TwoPrograms::CollectorConfigFile()));
  ASSERT_FALSE(HasFatalFailure());
  programs_.WaitListener("UDP/127.0.0.1/" + std::to_string(udp));
  ASSERT_FALSE(HasFatalFailure());
  const std::string marker = "migrated-storage-marker";
  ASSERT_EQ(
      brd_test::RunTool({"logger", "-d", "-n", "127.0.0.1", "-P", std::to_string(udp), marker})
          .exit_code,
      0);
  std::string found;
  EXPECT_TRUE(brd_test::WaitUntil(
      [&] {
        for (const auto& e : fs::recursive_directory_iterator(Brd6Storage())) {
          if (e.path().extension() != ".swd") continue;
          const brd_test::ToolResult r = brd_test::RunSqlite(
              e.path(), "select count(*) from Syslogs where Msg like '%" + marker + "%';");
          if (r.exit_code == 0 && r.out == "1\n") {
            found = e.path().string();
            return true;
          }
        }
        return false;
      },
      20s))
      << programs_.collector->Output();
  EXPECT_FALSE(found.empty());
  EXPECT_NE(found.find(Brd6Storage().string()), std::string::npos) << found;
}

// Where a run or a dry run stops, and what it leaves: one case per condition, each on a data
// folder with a stopped collector service, the current configurations and the previous tree.
class Brd6MigrateCaseTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    RegisterCollectorService();
    WriteCurrentConfigs();
    WritePreviousTree(PreviousConfig(5514));
  }

  // The tree without the items either run leaves out: the damaged item files and the account
  // whose password file is missing.
  static void MakeCleanTree() {
    EditPrevious([](json::object& c) { c["smtp_profiles"].as_array().pop_back(); });
    for (const fs::path& bad :
         {brd6::Brd6KnowledgeBaseFolder() / "plain.kb", brd6::Brd6ViewLayoutsFolder() / "d.json",
          brd6::Brd6ReportTemplatesFolder() / "list.json",
          brd6::Brd6ViewLayoutsFolder() / "b.json"})
      ASSERT_TRUE(fs::remove(bad)) << bad;
  }

  static void EditPrevious(const std::function<void(json::object&)>& edit) {
    brd_test::EditBrd6Config(edit);
  }
};

// True when `block` appears in `lines` as consecutive lines (at their end with `at_end`).
::testing::AssertionResult HasBlock(const std::vector<std::string>& lines,
                                    const std::vector<std::string>& block, bool at_end) {
  auto found = std::search(lines.begin(), lines.end(), block.begin(), block.end());
  if (found != lines.end() && (!at_end || found + block.size() == lines.end()))
    return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "lines:\n";
  for (const std::string& line : lines) failure << "  [" << line << "]\n";
  return failure;
}

// The line after "index already exists" when no migration completed on this computer.
std::string IndexLeftOver() {
  return "\tNo migration completed on this computer (" + brd6::MigrationLogFile().string() +
         " is missing): the index was left by a run that stopped before it kept an undo record, "
         "or made by a Brd7 server that used this folder. If no Brd7 server used it, remove " +
         (Brd6StorageShown() / "storage7.index").string() + " and run again.";
}

std::string StorageSettings() {
  return Sqlite(Brd6Storage() / "storage7.index",
                "select Name,Value from Settings where Name in ('KeepHours','KeepGB') order by "
                "Name;");
}

constexpr std::string_view kServerStorageSetting = R"({"dir":"/var/lib/SyslogStorage7"})";

// A storage setting of mode 0 in a data folder owned by "nobody" (the server's account), whose
// folders and other configuration files that account may read.
void StorageSettingClosedToTheServer() {
  brd_test::WriteText(StorageConfigFile(), kServerStorageSetting);
  fs::permissions(StorageConfigFile(), fs::perms::none);
  for (const fs::path& file : {StorageConfigFile(), ServerConfigFile(),
                               brd_test::TwoPrograms::CollectorConfigFile()})
    brd_test::OpenFoldersToOthers(file);
  ASSERT_EQ(::chown(brd_test::DataDir().c_str(), brd_test::kNobodyId, brd_test::kNobodyId), 0);
}

// What a new index holds when the migration sets no retention.
constexpr std::string_view kDefaultRetention = "KeepGB|100\nKeepHours|720\n";

std::string Padding(std::size_t bytes) { return std::string(bytes, 'x'); }

TEST_F(Brd6MigrateCaseTest, WhereTheRunsStopAndWhatTheyLeave) {
  const std::string storage = "\t" + Brd6StorageShown().string();
  const std::string too_large = std::generic_category().message(EFBIG);
  struct Case {
    const char* what;
    std::function<void()> prepare;
    bool dry;
    bool result;
    std::vector<std::string> block;
    bool at_end;
    std::function<void()> verify;
  };
  const std::vector<Case> cases = {
      {"a second run finds the index of the first",
       [] { ASSERT_TRUE(brd6::Brd6Migrate([](std::string_view) {})); },
       false,
       false,
       {"STEP 7:\tLocate Brd6 syslog storage.", storage,
        "ERROR: Brd7 syslog storage index already exists.", IndexLeftOver()},
       true,
       nullptr},
      {"a dry run after a migration names the index and goes on",
       [] { ASSERT_TRUE(brd6::Brd6Migrate([](std::string_view) {})); },
       true,
       false,
       {"STEP 7:\tLocate Brd6 syslog storage.", storage,
        "ERROR: Brd7 syslog storage index already exists.", IndexLeftOver(),
        "STEP 8:\tMigrate Brd6 forwarders into Brd7 features."},
       false,
       nullptr},
      {"no storage folder: what steps 5 and 6 wrote is put back",
       [] { EditPrevious([](json::object& c) { c["storage"].as_object().erase("folder"); }); },
       false,
       false,
       {"STEP 6:\tWrite Brd7 server configuration file.", "STEP 7:\tLocate Brd6 syslog storage.",
        "ERROR: Cannot locate Brd6 syslog storage."},
       true,
       [] {
         EXPECT_EQ(brd_test::ReadText(ServerConfigFile()), R"({"version":"7"})");
         EXPECT_TRUE(SecretNames().empty());
         EXPECT_FALSE(fs::exists(StorageConfigFile()));
       }},
      {"no storage folder in the dry run ends it",
       [] { EditPrevious([](json::object& c) { c["storage"].as_object().erase("folder"); }); },
       true,
       false,
       {"STEP 7:\tLocate Brd6 syslog storage.", "ERROR: Cannot locate Brd6 syslog storage.",
        std::string(kDryFailed)},
       true,
       nullptr},
      {"retention of 0 is left out",
       [] {
         EditPrevious([](json::object& c) {
           c["storage"].as_object()["keep_days"] = "0";
           c["storage"].as_object()["keep_gbs"] = "0";
         });
       },
       false,
       true,
       {"STEP 16:\tSet new syslog storage path in Brd7."},
       true,
       [] { EXPECT_EQ(StorageSettings(), kDefaultRetention); }},
      {"retention at its maximum is kept",
       [] {
         EditPrevious([](json::object& c) {
           c["storage"].as_object()["keep_days"] = "36500";
           c["storage"].as_object()["keep_gbs"] = "1000000";
         });
       },
       false,
       true,
       {"STEP 16:\tSet new syslog storage path in Brd7."},
       true,
       [] { EXPECT_EQ(StorageSettings(), "KeepGB|1000000\nKeepHours|876000\n"); }},
      {"retention above its maximum is left out",
       [] {
         EditPrevious([](json::object& c) {
           c["storage"].as_object()["keep_days"] = "36501";
           c["storage"].as_object()["keep_gbs"] = "1000001";
         });
       },
       false,
       true,
       {"STEP 16:\tSet new syslog storage path in Brd7."},
       true,
       [] { EXPECT_EQ(StorageSettings(), kDefaultRetention); }},
      {"a previous configuration of 65537 bytes is refused unread",
       [] {
         json::value config = json::parse(brd_test::ReadText(brd6::Brd6ConfigFile()));
         std::string text = json::serialize(config);
         text.insert(text.size() - 1, ",\"pad\":\"" + Padding(65537 - text.size() - 9) + "\"");
         ASSERT_EQ(text.size(), 65537u);
         brd_test::WriteText(brd6::Brd6ConfigFile(), text);
       },
       false,
       false,
       {"STEP 3:\tRead Brd6 configuration file.",
        "ERROR: Cannot read Brd6 configuration file. " + too_large},
       true,
       nullptr},
      {"a previous configuration of 65536 bytes is read",
       [] {
         std::string text = brd_test::ReadText(brd6::Brd6ConfigFile());
         text.insert(text.size() - 1, ",\"pad\":\"" + Padding(65536 - text.size() - 9) + "\"");
         ASSERT_EQ(text.size(), 65536u);
         brd_test::WriteText(brd6::Brd6ConfigFile(), text);
       },
       false,
       true,
       {"STEP 16:\tSet new syslog storage path in Brd7."},
       true,
       nullptr},
      {"a previous configuration that is null",
       [] { brd_test::WriteText(brd6::Brd6ConfigFile(), "null"); },
       false,
       false,
       {"STEP 3:\tRead Brd6 configuration file.", "ERROR: Cannot read Brd6 configuration file. "},
       true,
       nullptr},
      {"a server configuration that is no object",
       [] { brd_test::WriteText(ServerConfigFile(), "[]"); },
       true,
       false,
       {"STEP 4:\tRead Brd7 server configuration file.",
        "ERROR: Cannot read Brd7 server configuration file. ", std::string(kDryFailed)},
       true,
       nullptr},
      {"a collector configuration over 64 KiB is read, and its write refused",
       [] {
         brd_test::WriteText(
             brd_test::TwoPrograms::CollectorConfigFile(),
             brd_test::TwoPrograms::CollectorConfig("", "\"comment\":\"" + Padding(70000) + "\","));
       },
       false,
       false,
       {"STEP 13:\tRead Brd7 collector configuration file.",
        "STEP 14:\tMerge Brd6 configuration into Brd7 collector configuration file.",
        "\tPasswords: 1 decrypted, 1 need to be re-entered.",
        "STEP 15:\tWrite Brd7 collector configuration file.",
        "ERROR: Cannot write Brd7 configuration file. " + too_large},
       true,
       [] {
         EXPECT_FALSE(fs::exists(StorageConfigFile()));
         EXPECT_EQ(brd_test::ReadText(ServerConfigFile()), R"({"version":"7"})");
         EXPECT_TRUE(SecretNames().empty());
         EXPECT_FALSE(fs::exists(Brd6Storage() / "storage7.index"));
         EXPECT_FALSE(fs::exists(core::GetFeatureConfigsDir(false)));
       }},
      {"no collector configuration ends the run with the password totals",
       [] { fs::remove(brd_test::TwoPrograms::CollectorConfigFile()); },
       false,
       false,
       {"STEP 13:\tRead Brd7 collector configuration file.",
        "\tPasswords: 1 decrypted, 1 need to be re-entered.",
        "ERROR: Cannot read Brd7 collector configuration file. " +
            std::generic_category().message(ENOENT)},
       true,
       nullptr},
      {"no collector configuration: the dry run numbers the later steps as the run does",
       [] { fs::remove(brd_test::TwoPrograms::CollectorConfigFile()); },
       true,
       false,
       {"STEP 13:\tRead Brd7 collector configuration file.",
        "\tPasswords: 1 decrypted, 1 need to be re-entered.",
        "ERROR: Cannot read Brd7 collector configuration file. " +
            std::generic_category().message(ENOENT),
        "STEP 14:\tMerge Brd6 configuration into Brd7 collector configuration file.",
        Writable(core::GetSecretsDir(false)), "STEP 15:\tWrite Brd7 collector configuration file.",
        Writable(brd_test::TwoPrograms::CollectorConfigFile().parent_path()),
        "STEP 16:\tSet new syslog storage path in Brd7."},
       false,
       nullptr},
      {"no previous data",
       [] { fs::remove_all(brd6::Brd6DataFolder()); },
       true,
       false,
       {"ERROR: Brindle 6.x was not found.", std::string(kDryFailed)},
       true,
       nullptr},
      // A collector that a systemd unit or "run" would start, and nothing runs now.
      {"no collector service and no collector running: the run goes on",
       [] { ASSERT_TRUE(platform::DeleteService("Brd7Collector").has_value()); },
       false,
       true,
       {"STEP 2:\tEnsure Brd7 collector is stopped.",
        "\tService Brd7Collector is not installed and no collector is running.",
        "STEP 3:\tRead Brd6 configuration file."},
       false,
       nullptr},
      {"no collector service and no collector running: the dry run goes on",
       [] { ASSERT_TRUE(platform::DeleteService("Brd7Collector").has_value()); },
       true,
       false,
       {"STEP 2:\tEnsure Brd7 collector is stopped.",
        "\tService Brd7Collector is not installed and no collector is running.",
        "STEP 3:\tRead Brd6 configuration file."},
       false,
       nullptr},
      {"e-mail accounts that are no list stop the run",
       [] {
         EditPrevious([](json::object& c) { c.erase("smtp_profiles"); });
         brd_test::WriteText(ServerConfigFile(), R"({"version":"7","email_accounts":{}})");
       },
       false,
       false,
       {"STEP 5:\tMerge Brd6 configuration into Brd7 server configuration file.",
        std::string(kTimeOfDay), "ERROR: Failed to import email accounts."},
       true,
       nullptr},
      // The server runs as the data folder's owner; the storage setting keeps its mode when the
      // run replaces it, and that owner could not read it.
      {"a storage setting the server's account could not read stops the run, which puts it back",
       StorageSettingClosedToTheServer, false, false,
       {"STEP 16:\tSet new syslog storage path in Brd7.",
        "ERROR: The server's account nobody cannot read " + StorageConfigFile().string() +
            " (no read access, mode 0000, owner 0:0). Give that account read access to it (or "
            "remove it, so that the migration creates it)."},
       true,
       [] {
         EXPECT_EQ(brd_test::ModeText(StorageConfigFile()), "0");
         EXPECT_EQ(brd_test::ReadText(StorageConfigFile()), kServerStorageSetting);
         EXPECT_FALSE(fs::exists(Brd6Storage() / "storage7.index"));
         EXPECT_EQ(brd_test::ReadText(ServerConfigFile()), R"({"version":"7"})");
       }},
      {"a storage setting the server's account could not read: the dry run says so",
       StorageSettingClosedToTheServer, true, false,
       {"STEP 16:\tSet new syslog storage path in Brd7.", Writable(StorageConfigFile()),
        "\tERROR: not readable by the server's account nobody once written \xE2\x80\x94 " +
            StorageConfigFile().string() + " (mode 0000, owner 0:0)",
        "ERROR: Cannot set syslog storage path in Brd7. not writable", std::string(kDryFailed)},
       true,
       nullptr},
      {"a previous version without SMTP profiles on a server without accounts",
       [] { EditPrevious([](json::object& c) { c.erase("smtp_profiles"); }); },
       false,
       true,
       {"STEP 5:\tMerge Brd6 configuration into Brd7 server configuration file.",
        std::string(kTimeOfDay), "STEP 6:\tWrite Brd7 server configuration file."},
       false,
       [] { EXPECT_EQ(Jq("has(\"email_accounts\")", ServerConfigFile()), "false\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    brd_test::ClearTestRoot();
    SetUp();
    ASSERT_FALSE(HasFatalFailure());
    c.prepare();
    ASSERT_FALSE(HasFatalFailure());
    MigrationLog log;
    EXPECT_EQ(c.dry ? brd6::Brd6DryRun(log.sink) : brd6::Brd6Migrate(log.sink).completed,
              c.result);
    EXPECT_TRUE(HasBlock(log.lines, c.block, c.at_end));
    if (c.verify) c.verify();
  }
}

// Without the old computer's machine identifier no password can be read: each field is named
// with its document and place, in both runs, and counted to be entered again.
TEST_F(Brd6MigrateCaseTest, WithoutAMachineIdEveryPasswordFieldIsListed) {
  fs::remove(brd6::Brd6DataFolder() / "MachineGuid");
  const std::vector<std::string> fields = {
      "\tWARNING: Could not decrypt the password for 'mail'. Re-enter it after migration.",
      "\t\tserver.config.json /email_accounts/0/password: no machine identifier",
      "\tWARNING: Could not decrypt the password for 'lost'. Re-enter it after migration.",
      "\t\tserver.config.json /email_accounts/1/password: no machine identifier"};
  MigrationLog dry;
  EXPECT_FALSE(brd6::Brd6DryRun(dry.sink));
  EXPECT_TRUE(HasBlock(dry.lines, fields, false));
  EXPECT_TRUE(HasBlock(dry.lines, {"\tPasswords: 0 decrypted, 2 need to be re-entered."}, false));
  EXPECT_EQ(dry.lines.back(), kDryFailed);
  MigrationLog run;
  EXPECT_TRUE(brd6::Brd6Migrate(run.sink));
  EXPECT_TRUE(HasBlock(run.lines, fields, false));
  EXPECT_TRUE(HasBlock(run.lines, {"\tPasswords: 0 decrypted, 2 need to be re-entered."}, false));
  EXPECT_EQ(Jq(".email_accounts | map(.password) | join(\",\")", ServerConfigFile()), ",\n");
  EXPECT_TRUE(SecretNames().empty());
}

// A tree with nothing to object to passes the dry run, and the program says so by its status.
TEST_F(Brd6MigrateCaseTest, ACleanTreePassesTheDryRun) {
  MakeCleanTree();
  ASSERT_FALSE(HasFatalFailure());
  const brd_test::ToolResult dry = brd_test::RunTool({BRD_MIGRATE_PROGRAM, "--dry-run"}, 60s);
  EXPECT_EQ(dry.exit_code, 0) << dry.out;
  EXPECT_NE(dry.out.find(AsPrinted({"\tPasswords: 1 decrypted, 0 need to be re-entered."})),
            std::string::npos)
      << dry.out;
  const std::string passed = AsPrinted({std::string(kDrySucceeded)});
  ASSERT_GE(dry.out.size(), passed.size());
  EXPECT_EQ(dry.out.substr(dry.out.size() - passed.size()), passed) << dry.out;
  const brd_test::ToolResult usage = brd_test::RunTool({BRD_MIGRATE_PROGRAM, "--dry"}, 60s);
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_FALSE(fs::exists(Brd6Storage() / "storage7.index"));
}

// A collector that runs outside the service manager, as a systemd unit or "Brd7Collector run"
// runs it: the run names its process and the command that stops it, waits, and goes on only
// once the collector has really ended.
TEST_F(Brd6MigrateCaseTest, ACollectorRunningOutsideTheServiceManagerIsWaitedFor) {
  ASSERT_TRUE(platform::DeleteService("Brd7Collector").has_value());
  brd_test::ConsoleRun collector(BRD_COLLECTOR_PROGRAM, brd_test::TestRoot() / "collector.out");
  ASSERT_TRUE(collector.Started());
  ASSERT_TRUE(brd_test::TwoPrograms::HoldsCollectorLock(collector)) << collector.Output();
  const std::string pid = std::to_string(collector.Pid());
  const std::string outside = "\tBrd7Collector is running outside the service manager (process " +
                              pid + "). Stop it with: kill -TERM " + pid +
                              " (Ctrl+C where \"Brd7Collector run\" runs in a terminal)";

  // The dry run says so and changes nothing.
  MigrationLog dry;
  brd6::Brd6DryRun(dry.sink);
  EXPECT_TRUE(HasBlock(dry.lines,
                       {"STEP 2:\tEnsure Brd7 collector is stopped.",
                        "\tBrd7Collector is running outside the service manager (process " + pid +
                            "); the migration waits for it to be stopped. Stop it with: kill "
                            "-TERM " +
                            pid + " (Ctrl+C where \"Brd7Collector run\" runs in a terminal)",
                        "STEP 3:\tRead Brd6 configuration file."},
                       false));
  EXPECT_FALSE(collector.Exited());

  // The administrator stops it as told once the run asks.
  MigrationLog run;
  const brd6::LogSink stop_when_told = [&](std::string_view line) {
    run.sink(line);
    if (line == outside) collector.Signal(SIGTERM);
  };
  EXPECT_TRUE(brd6::Brd6Migrate(stop_when_told));
  EXPECT_TRUE(HasBlock(run.lines,
                       {"STEP 2:\tEnsure Brd7 collector is stopped.", outside,
                        "\tBrd7Collector has stopped.", "STEP 3:\tRead Brd6 configuration file."},
                       false));
  EXPECT_NE(collector.WaitExit(10s), -1) << collector.Output();
}

// brd7-migrate leaves the log that the console looks for, so the console offers no migration
// after it, and a second run is refused before it changes anything.
TEST_F(Brd6MigrateCaseTest, TheProgramLeavesTheLogAndRefusesASecondRun) {
  MakeCleanTree();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(platform::DeleteService("Brd7Collector").has_value());
  const brd_test::ToolResult run = brd_test::RunTool({BRD_MIGRATE_PROGRAM}, 60s);
  ASSERT_EQ(run.exit_code, 0) << run.out;
  const fs::path log = core::GetDataDir() / "brd6_migration.log";
  ASSERT_TRUE(fs::is_regular_file(log));
  // The run's own lines (the storage library's log lines on standard output are not).
  const std::string written = brd_test::ReadText(log);
  EXPECT_TRUE(written.starts_with(std::string(kRunTitle) + "\n")) << written;
  EXPECT_TRUE(written.ends_with("\nSTEP 16:\tSet new syslog storage path in Brd7.\n" +
                                std::string(kRunSucceededPrinted)))
      << written;
  EXPECT_NE(written.find("\nSTEP 2:\tEnsure Brd7 collector is stopped.\n"), std::string::npos);

  const std::string server_after = brd_test::ReadText(ServerConfigFile());
  const brd_test::ToolResult again =
      brd_test::RunTool({BRD_MIGRATE_PROGRAM}, 60s, std::nullopt, true);
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.out.find("already run or skipped"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find(log.string()), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("STEP"), std::string::npos) << again.out;
  EXPECT_EQ(brd_test::ReadText(ServerConfigFile()), server_after);
  // The dry run still runs.
  EXPECT_EQ(brd_test::RunTool({BRD_MIGRATE_PROGRAM, "--dry-run"}, 60s).exit_code, 1);

  // A failed run leaves no log, so the migration stays on offer.
  fs::remove(log);
  const brd_test::ToolResult failed = brd_test::RunTool({BRD_MIGRATE_PROGRAM}, 60s);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_TRUE(failed.out.ends_with("\n" + std::string(kRunFailedPrinted) + "\n")) << failed.out;
  EXPECT_FALSE(fs::exists(log));
}

// What brd7-migrate prints is the run's log and nothing else (the libraries' own lines stay
// off standard output), told as the wizard tells it: a name taken by an earlier item is said
// in words, the password totals come once, and the end says that the migration is done, that
// the items named above were left out, and that the collector is to be started. The run is done
// with (its log written), but its status says that not everything was migrated.
TEST_F(Brd6MigrateCaseTest, TheProgramPrintsOnlyTheRunAndEndsAsTheWizard) {
  ASSERT_TRUE(platform::DeleteService("Brd7Collector").has_value());
  const brd_test::ToolResult run = brd_test::RunTool({BRD_MIGRATE_PROGRAM}, 60s);
  EXPECT_EQ(run.exit_code, 1) << run.out;
  const std::string written = brd_test::ReadText(core::GetDataDir() / "brd6_migration.log");
  EXPECT_EQ(run.out, written + "\n");
  EXPECT_TRUE(run.out.ends_with("STEP 16:\tSet new syslog storage path in Brd7.\n" +
                                std::string(kRunWarnedPrinted) + "\n"))
      << run.out;
  EXPECT_EQ(run.out.find("SUCCESSFULLY"), std::string::npos) << run.out;
  // Items are still to be set up: the end does not say that all is ready.
  EXPECT_EQ(run.out.find("ready to collect"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n\tWARNING: Layout skipped Firewall: An item with the same name "
                         "already exists.\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("constraint"), std::string::npos) << run.out;
  const std::string totals = "\tPasswords: 1 decrypted, 1 need to be re-entered.\n";
  const auto first = run.out.find(totals);
  ASSERT_NE(first, std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("need to be re-entered", first + totals.size()), std::string::npos)
      << run.out;
  EXPECT_LT(run.out.find("STEP 14:"), first) << "the totals come after the collector's passwords";
}

// The previous TLS listener's trusted fingerprints have no place in this version's listener:
// the step that merges the listeners names the value.
TEST_F(Brd6MigrateCaseTest, ValuesWithoutAPlaceAreNamed) {
  EditPrevious([](json::object& c) {
    c["network"].as_object()["interfaces"].as_array().push_back(json::object{
        {"type", "tls"},
        {"port", "6514"},
        {"tls", {{"fingerprints_file", "C:\\ProgramData\\Brindlex\\fingerprints.txt"}}}});
  });
  MigrationLog run;
  brd6::Brd6Migrate(run.sink);
  EXPECT_TRUE(HasBlock(
      run.lines,
      {"STEP 14:\tMerge Brd6 configuration into Brd7 collector configuration file.",
       "\tWARNING: Brd6 value /network/interfaces/1/tls/fingerprints_file is not carried over; "
       "set it up again in Brd7 if it is needed."},
      false));
}

// Steps 9 to 12 each open the index themselves: when it cannot be opened, each says so, counts
// nothing, and the next step tries again.
TEST_F(Brd6MigrateCaseTest, AnIndexThatCannotBeOpenedCostsEachItemStepItsItemsOnly) {
  const fs::path nowhere = brd_test::ProgramDataDir() / "no-index-here";
  fs::create_directories(nowhere);
  MigrationLog log;
  std::int32_t step = 8;
  brd6::ItemImportContext context{log.sink, step, nowhere, date::current_zone()};
  brd6::ImportKnowledgeBase(context);
  brd6::ImportFilterLists(context);
  brd6::ImportViewLayouts(context);
  brd6::ImportReportTemplates(context);
  const std::string cannot_open =
      "ERROR: Cannot open Brd7 storage index file. " + std::generic_category().message(ENOENT);
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "STEP 9:\tImport Brd6 KB files into Brd7 syslog storage.", cannot_open,
                           "\tKnowledge base: 0 imported, 0 skipped.",
                           "STEP 10:\tImport Brd6 FL files into Brd7 syslog storage.", cannot_open,
                           "\tFilter lists: 0 imported, 0 skipped.",
                           "STEP 11:\tImport Brd6 view layouts into Brd7 syslog storage.",
                           cannot_open, "\tView layouts: 0 imported, 0 skipped.",
                           "STEP 12:\tImport Brd6 report templates into Brd7 syslog storage.",
                           cannot_open, "\tReport templates: 0 imported, 0 skipped."}));
  EXPECT_EQ(step, 12);
  EXPECT_FALSE(fs::exists(nowhere / "storage7.index"));
}

// A source folder that cannot be listed ends that step's walk with an ERROR line and fails the
// dry run; the next step goes on.
TEST_F(Brd6MigrateCaseTest, AFolderThatCannotBeListedIsAnErrorOfItsStep) {
  const fs::path kb = brd6::Brd6KnowledgeBaseFolder();
  brd_test::OpenFoldersToOthers(kb / "x");
  fs::permissions(kb, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  MigrationLog log;
  std::int32_t step = 8;
  bool ok = true;
  brd6::ItemCheckContext context{log.sink, step, ok};
  {
    brd_test::AsNobody nobody;
    brd6::CheckKnowledgeBase(context);
    brd6::CheckFilterLists(context);
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"STEP 9:\tImport Brd6 KB files into Brd7 syslog storage.",
                                      "ERROR: Cannot read Brd6 folder " + kb.string() + ". " +
                                          std::generic_category().message(EACCES),
                                      "\tKnowledge base: 0 imported, 0 skipped.",
                                      "STEP 10:\tImport Brd6 FL files into Brd7 syslog storage.",
                                      "\tFilter lists: 2 imported, 0 skipped."}));
}

// The copied folder is outside input: a link in it never brings a file of this machine into
// the storage, where every console user could read it.
TEST_F(Brd6MigrateCaseTest, LinksInTheCopiedFoldersAreNotFollowed) {
  const fs::path secret = brd_test::ProgramDataDir() / "private.txt";
  brd_test::WriteText(secret, "not for the storage\n");
  fs::create_symlink(secret, brd6::Brd6FilterListsFolder() / "linked.fl");
  // Left out, but named and counted: the run ends with its warning.
  MigrationLog log;
  const brd6::MigrationResult result = brd6::Brd6Migrate(log.sink);
  EXPECT_TRUE(result.completed);
  EXPECT_GT(result.failed_items, 0);
  EXPECT_TRUE(HasBlock(log.lines,
                       {"\tWARNING: Skipped file " +
                            (brd6::Brd6FilterListsFolder() / "linked.fl").string() +
                            ": a symbolic link (links are not followed)",
                        "\tFilter lists: 2 imported, 1 skipped."},
                       false));
  EXPECT_EQ(Sqlite(Brd6Storage() / "storage7.index", "select Name from FL order by Name;"),
            "blocked\nempty\n");
}

// The dry run's lines without its title, its own checks ("OK: …") and its end: what it says
// the run will do, which is the run's log after the run's title.
std::vector<std::string> ToldByDryRun(const std::vector<std::string>& dry) {
  std::vector<std::string> told;
  for (std::size_t i = 1; i + 1 < dry.size(); ++i)
    if (!dry[i].starts_with("\tOK: ")) told.push_back(dry[i]);
  return told;
}

// One item of every kind the migration moves, made to fail on a tree with nothing else to
// object to: the dry run names it in the run's lines and counts (after the same checks,
// sizes and reads included), the dry run ends with its warning, and the run, which completes,
// ends with the run's warning ending instead of "SUCCESSFULLY". The clean tree itself passes
// both. (The previous version had no presets and no accounts of its own to migrate.)
TEST_F(Brd6MigrateCaseTest, AnItemOfEveryKindThatFailsIsToldAlikeAndEndsTheRunWithAWarning) {
  const std::string too_large = std::generic_category().message(EFBIG);
  struct Case {
    const char* kind;
    std::function<void()> prepare;
    std::vector<std::string> block;  // in both logs
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, {"\tFeatures: 1 migrated, 0 failed."}},
      {"features: forwarders without a name",
       [] {
         EditPrevious([](json::object& c) {
           c["forwarders"].as_object()["syslog"] = json::array{
               json::object{{"active", "true"}}, json::object{{"name", ""}}};
         });
       },
       {"\tWARNING: Failed to migrate feature ?: no name (/forwarders/syslog/0)",
        "\tWARNING: Failed to migrate feature ?: no name (/forwarders/syslog/1)",
        "\tFeatures: 1 migrated, 2 failed."}},
      {"knowledge base: a file without a keyword section",
       [] { brd_test::WriteText(brd6::Brd6KnowledgeBaseFolder() / "plain.kb", "none\r\n"); },
       {"\tWARNING: Skipped file plain.kb: no '#' keyword section.",
        "\tKnowledge base: 1 imported, 1 skipped."}},
      {"filter lists: a file too large to read",
       [] {
         const fs::path big = brd6::Brd6FilterListsFolder() / "huge.fl";
         brd_test::WriteText(big, "");
         fs::resize_file(big, std::uint64_t{1} << 32);  // sparse: nothing is written
       },
       {"\tWARNING: Skipped file " + (brd6::Brd6FilterListsFolder() / "huge.fl").string() +
            ": " + too_large,
        "\tFilter lists: 2 imported, 1 skipped."}},
      {"layouts: a file that is not JSON",
       [] { brd_test::WriteText(brd6::Brd6ViewLayoutsFolder() / "d.json", "not json"); },
       {"\tWARNING: Layout skipped d.json: parse failed.",
        "\tView layouts: 2 imported, 1 skipped."}},
      {"templates: a file that is no object",
       [] { brd_test::WriteText(brd6::Brd6ReportTemplatesFolder() / "list.json", "[1,2]"); },
       {"\tWARNING: Report template skipped list.json: parse failed.",
        "\tReport templates: 2 imported, 1 skipped."}},
      {"secrets: a password file that is missing",
       [] {
         EditPrevious([](json::object& c) {
           c["smtp_profiles"].as_array().push_back(
               json::object{{"name", "lost"}, {"password", brd_test::kBrd6LostSecretId}});
         });
       },
       {"\tWARNING: Could not decrypt the password for 'lost'. Re-enter it after migration.",
        "\t\tserver.config.json /email_accounts/1/password: file missing"}},
      {"certificates: a listener's certificate file over the store's limit",
       [] {
         const fs::path certs = brd6::Brd6DataFolder() / "certs";
         brd_test::WriteText(certs / "big.crt", "-----BEGIN CERTIFICATE-----\n" +
                                                    Padding(1048576) +
                                                    "\n-----END CERTIFICATE-----\n");
         brd_test::WriteText(certs / "big.key",
                             "-----BEGIN PRIVATE KEY-----\nx\n-----END PRIVATE KEY-----\n");
         EditPrevious([](json::object& c) {
           c["network"].as_object()["interfaces"].as_array().push_back(json::object{
               {"type", "tls"},
               {"port", "6514"},
               {"tls",
                {{"cert_file", "C:\\ProgramData\\Brindlex\\certs\\big.crt"},
                 {"key_file", "C:\\ProgramData\\Brindlex\\certs\\big.key"}}}});
         });
       },
       {"\tTLS certificate import failed: big (" + too_large + ")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    brd_test::ClearTestRoot();
    SetUp();
    ASSERT_FALSE(HasFatalFailure());
    MakeCleanTree();
    ASSERT_FALSE(HasFatalFailure());
    c.prepare();
    ASSERT_FALSE(HasFatalFailure());
    const bool clean = c.block.size() == 1 && c.block[0].find("0 failed") != std::string::npos;
    MigrationLog dry;
    EXPECT_EQ(brd6::Brd6DryRun(dry.sink), clean);
    ASSERT_FALSE(dry.lines.empty());
    EXPECT_EQ(dry.lines.back(), clean ? kDrySucceeded : kDryFailed);
    EXPECT_TRUE(HasBlock(dry.lines, c.block, false));
    MigrationLog run;
    const brd6::MigrationResult result = brd6::Brd6Migrate(run.sink);
    EXPECT_TRUE(result.completed);
    EXPECT_TRUE(HasBlock(run.lines, c.block, false));
    EXPECT_EQ(ToldByDryRun(dry.lines),
              std::vector<std::string>(run.lines.begin() + 1, run.lines.end()));
    EXPECT_EQ(result.failed_items > 0, !clean);
    const std::string end = brd6::FormatMigrationEnd(result);
    EXPECT_EQ(end.find("SUCCESSFULLY") != std::string::npos, clean) << end;
    if (!clean) {
      EXPECT_TRUE(end.starts_with("\r\nMigration completed with WARNINGS")) << end;
    }
  }
}

// Without the collector's configuration the run stops at step 13; the dry run goes on and keeps
// the run's numbers for the steps after it.
TEST_F(Brd6MigrateCaseTest, WithoutTheCollectorConfigurationTheDryRunKeepsTheStepNumbers) {
  ASSERT_TRUE(fs::remove(brd_test::TwoPrograms::CollectorConfigFile()));
  MigrationLog dry;
  EXPECT_FALSE(brd6::Brd6DryRun(dry.sink));
  std::vector<std::string> steps;
  for (const std::string& line : dry.lines)
    if (line.starts_with("STEP ")) steps.push_back(line.substr(0, line.find('\t')));
  ASSERT_EQ(steps.size(), 16u);
  for (std::size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(steps[i], "STEP " + std::to_string(i + 1) + ":");
  EXPECT_TRUE(HasBlock(dry.lines,
                       {"STEP 13:\tRead Brd7 collector configuration file.",
                        "\tPasswords: 1 decrypted, 1 need to be re-entered."},
                       false));
  MigrationLog run;
  EXPECT_FALSE(brd6::Brd6Migrate(run.sink).completed);
  EXPECT_TRUE(run.lines.back().starts_with("ERROR: Cannot read Brd7 collector configuration"))
      << run.lines.back();
}

// Every kind of file the migration reads: the clean tree (nothing left out) with a TLS listener
// whose files lie in the copy and, through path-map.json, in another folder of the old computer.
class Brd6MigrateInputsTest : public Brd6MigrateCaseTest {
 protected:
  void SetUp() override {
    Brd6MigrateCaseTest::SetUp();
    MakeCleanTree();
    ASSERT_FALSE(HasFatalFailure());
    brd_test::AddBrd6TlsListener(6514);
    // The storage setting the server wrote at its first start, which the run replaces, in a
    // folder as the services make it (the group may write it: a link there is not followed).
    brd_test::WriteText(StorageConfigFile(), R"({"dir":"/var/lib/SyslogStorage7"})");
    fs::permissions(StorageConfigFile().parent_path(), static_cast<fs::perms>(02770));
  }

  // The files that were there before `action` and that it read, as the kernel saw it.
  static std::set<fs::path> InputsRead(const std::function<void()>& action) {
    const auto before = brd_test::TreeState(brd_test::ProgramDataDir());
    brd_test::FileReads reads({brd_test::ProgramDataDir()});
    EXPECT_TRUE(reads.Ok());
    action();
    const std::set<fs::path> read = reads.Stop();
    EXPECT_TRUE(reads.Ok());
    std::set<fs::path> inputs;
    for (const fs::path& file : read)
      if (auto it = before.find(file); it != before.end() && it->second.starts_with("file "))
        inputs.insert(file);
    return inputs;
  }
};

// The dry run opens and reads every file the run reads (the previous storage index the new one
// takes over included), so that it meets every problem the run would meet.
TEST_F(Brd6MigrateInputsTest, TheDryRunReadsEveryFileTheRunReads) {
  MigrationLog dry;
  const std::set<fs::path> dry_read = InputsRead([&] { EXPECT_TRUE(brd6::Brd6DryRun(dry.sink)); });
  MigrationLog run;
  brd6::MigrationResult result;
  const std::set<fs::path> run_read = InputsRead([&] { result = brd6::Brd6Migrate(run.sink); });
  EXPECT_TRUE(result.completed && result.failed_items == 0) << AsPrinted(run.lines);
  // The inputs of every kind are among them.
  for (const fs::path& input :
       {brd6::Brd6ConfigFile(), brd6::Brd6DataFolder() / "MachineGuid", brd6::Brd6PathMapFile(),
        Brd6Storage() / "storage.index", ServerConfigFile(),
        brd_test::TwoPrograms::CollectorConfigFile(),
        brd6::Brd6SecretsFolder() / std::string(brd_test::kBrd6SmtpSecretId),
        brd6::Brd6DataFolder() / "certs" / "listener.key",
        brd_test::Brd6MappedTrustFolder() / "clients-ca.crt",
        brd6::Brd6FilterListsFolder() / "blocked.fl"})
    EXPECT_TRUE(run_read.contains(input)) << input;
  for (const fs::path& input : run_read) EXPECT_TRUE(dry_read.contains(input)) << input;
}

// How an input is spoiled; `as_nobody`: both runs go as an account without root's bypass of
// file modes (the test runs as root).
struct Spoil {
  const char* name;
  bool as_nobody;
  void (*apply)(const fs::path& file, std::mt19937& random);
};

const Spoil kSpoils[] = {
    {"missing", false, [](const fs::path& file, std::mt19937&) { fs::remove(file); }},
    {"empty", false, [](const fs::path& file, std::mt19937&) { fs::resize_file(file, 0); }},
    {"truncated", false,
     [](const fs::path& file, std::mt19937& random) {
       const std::uintmax_t size = fs::file_size(file);
       if (size > 1)
         fs::resize_file(file, std::uniform_int_distribution<std::uintmax_t>(1, size - 1)(random));
     }},
    {"not its format", false,
     [](const fs::path& file, std::mt19937& random) {
       std::string bytes(std::uniform_int_distribution<std::size_t>(1, 96)(random), '\0');
       for (char& c : bytes) c = static_cast<char>(random());
       brd_test::WriteText(file, bytes);
     }},
    {"unreadable by mode", true,
     [](const fs::path& file, std::mt19937&) { fs::permissions(file, fs::perms::none); }},
    {"a link to its copy elsewhere", false,
     [](const fs::path& file, std::mt19937&) {
       const fs::path elsewhere = brd_test::TestRoot() / "elsewhere" / file.filename();
       fs::create_directories(elsewhere.parent_path());
       fs::rename(file, elsewhere);
       fs::create_symlink(elsewhere, file);
     }},
    {"a folder in its place", false,
     [](const fs::path& file, std::mt19937&) {
       fs::remove(file);
       fs::create_directories(file / "inside");
     }},
};

// In kSpoils.
constexpr std::size_t kMissing = 0;
constexpr std::size_t kNotItsFormat = 3;
constexpr std::size_t kUnreadableByMode = 4;
constexpr std::size_t kLink = 5;
constexpr std::size_t kFolder = 6;

// The entries of the previous tree's item folders that a run takes (by extension, whatever
// their kind), and the old index's originators: a run that ends SUCCESSFULLY took them all,
// and the index holds as many of each.
std::string ItemsInTree() {
  auto count = [](const fs::path& folder, std::string_view extension) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
      if (extension.empty() || it->path().extension() == extension) ++n;
    return n;
  };
  return fmt::format("{}|{}|{}|{}|1\n", count(brd6::Brd6KnowledgeBaseFolder(), ".kb"),
                     count(brd6::Brd6FilterListsFolder(), ".fl"),
                     count(brd6::Brd6ViewLayoutsFolder(), ".json"),
                     count(brd6::Brd6ReportTemplatesFolder(), ""));
}
std::string ItemsInIndex() {
  return Sqlite(Brd6Storage() / "storage7.index",
                "select (select count(*) from FD),(select count(*) from FL),"
                "(select count(*) from ViewLayouts),(select count(*) from ReportTemplates),"
                "(select count(*) from Originators);");
}

// The number of the step of the log's last step line ("STEP 7:" gives 7); 0 when none.
int LastStep(const std::vector<std::string>& lines) {
  int step = 0;
  for (const std::string& line : lines)
    if (line.starts_with("STEP ")) step = std::stoi(line.substr(5));
  return step;
}

// The lines of step `step` of a log.
std::vector<std::string> StepLines(const std::vector<std::string>& lines, int step) {
  std::vector<std::string> out;
  int at = 0;
  for (const std::string& line : lines) {
    if (line.starts_with("STEP ")) at = std::stoi(line.substr(5));
    if (at == step) out.push_back(line);
  }
  return out;
}

// Gives the whole test root to "nobody", so that only a file made unreadable is unreadable to
// that account.
void GiveTreeToNobody() {
  const fs::path root = brd_test::TestRoot();
  ASSERT_EQ(::lchown(root.c_str(), brd_test::kNobodyId, brd_test::kNobodyId), 0);
  for (const auto& e : fs::recursive_directory_iterator(root))
    ASSERT_EQ(::lchown(e.path().c_str(), brd_test::kNobodyId, brd_test::kNobodyId), 0) << e.path();
}

// Every file the run reads (as the kernel saw it on the tree with every kind of input) spoiled:
// the dry run's outcome is the run's (success, or the items left out, or a stop), a run that
// stops was told by the dry run with an ERROR line in the step where it stopped, and neither a
// dry run nor a run that stops changes a file, folder or mode of the data folder and the copied
// tree. The short run spoils each input in one way (the ways taken in turn from a seeded start)
// and always a previous storage index that is no database; BRD_MIGRATE_INPUTS_ALL=1 spoils every
// input in every way, and BRD_MIGRATE_INPUTS_SEED picks another seed.
TEST_F(Brd6MigrateInputsTest, EveryInputSpoiledTheDryRunTellsTheRunsOutcomeAndAFailedRunChangesNothing) {
  const char* seed_text = std::getenv("BRD_MIGRATE_INPUTS_SEED");
  const unsigned seed = seed_text != nullptr ? static_cast<unsigned>(std::stoul(seed_text)) : 1;
  const bool all = std::getenv("BRD_MIGRATE_INPUTS_ALL") != nullptr;
  std::mt19937 random(seed);
  std::vector<fs::path> inputs;
  {
    const std::set<fs::path> read = InputsRead([] { brd6::Brd6Migrate([](std::string_view) {}); });
    // The collector's lock is how a running collector is found, no input of the migration.
    for (const fs::path& file : read)
      if (file != core::GetCollectorLockFile()) inputs.push_back(file);
  }
  ASSERT_GE(inputs.size(), 10u);
  for (const fs::path& input : inputs) std::cout << "[          ] input " << input.string() << "\n";
  const std::size_t spoils = std::size(kSpoils);
  std::vector<std::pair<fs::path, const Spoil*>> cases;
  std::size_t way = random() % spoils;
  for (const fs::path& input : inputs) {
    if (all) {
      for (const Spoil& spoil : kSpoils) cases.emplace_back(input, &spoil);
      continue;
    }
    cases.emplace_back(input, &kSpoils[way]);
    way = (way + 1) % spoils;
    // The file that is no database where the run takes over the previous index.
    if (input == Brd6Storage() / "storage.index" && cases.back().second != &kSpoils[kNotItsFormat])
      cases.emplace_back(input, &kSpoils[kNotItsFormat]);
  }
  // Where the run writes, as the run meets it: the storage setting as a folder, unreadable by
  // mode (to the account of the data folder, the server's) and as a link. And what the run
  // leaves out: a filter list that is a link or a folder, no previous index to take over.
  for (std::size_t way : {kFolder, kUnreadableByMode, kLink})
    cases.emplace_back(StorageConfigFile(), &kSpoils[way]);
  for (std::size_t way : {kFolder, kLink})
    cases.emplace_back(brd6::Brd6FilterListsFolder() / "blocked.fl", &kSpoils[way]);
  cases.emplace_back(Brd6Storage() / "storage.index", &kSpoils[kMissing]);
  const auto root = brd_test::ProgramDataDir();
  int failed_runs = 0;
  for (const auto& [input, spoil] : cases) {
    SCOPED_TRACE(fmt::format("seed {}: {} {}", seed, input.string(), spoil->name));
    brd_test::ClearTestRoot();
    SetUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(fs::is_regular_file(input));
    spoil->apply(input, random);
    if (spoil->as_nobody) GiveTreeToNobody();
    ASSERT_FALSE(HasFatalFailure());
    const auto before = brd_test::TreeState(root);
    auto as_spoiled = [&](const std::function<void()>& action) {
      std::optional<brd_test::AsNobody> nobody;
      if (spoil->as_nobody) nobody.emplace();
      action();
    };

    MigrationLog dry;
    bool dry_ok = false;
    as_spoiled([&] { dry_ok = brd6::Brd6DryRun(dry.sink); });
    EXPECT_EQ(brd_test::TreeChanges(before, brd_test::TreeState(root)), "")
        << "the dry run changed files";
    MigrationLog run;
    brd6::MigrationResult result;
    as_spoiled([&] { result = brd6::Brd6Migrate(run.sink); });
    EXPECT_EQ(dry_ok, result.completed && result.failed_items == 0)
        << "dry run:\n" << AsPrinted(dry.lines) << "run:\n" << AsPrinted(run.lines);
    if (result.completed && result.failed_items == 0) {
      // SUCCESSFULLY: every item of the tree is in the index, and the server's account (the
      // data folder's) reads the configuration the run leaves.
      EXPECT_EQ(ItemsInIndex(), ItemsInTree()) << "run:\n" << AsPrinted(run.lines);
      as_spoiled([&] {
        for (const fs::path& config :
             {ServerConfigFile(), brd_test::TwoPrograms::CollectorConfigFile()})
          EXPECT_FALSE(brd_test::ReadText(config).empty()) << config;
        const std::string storage = brd_test::ReadText(StorageConfigFile());
        std::error_code ec;
        const json::value parsed = json::parse(storage, ec);
        EXPECT_TRUE(!ec && parsed.is_object() && parsed.as_object().contains("dir") &&
                    parsed.at("dir").is_string() &&
                    parsed.at("dir").get_string() == Brd6StorageShown().string())
            << "storage.config.json as the server's account reads it: " << storage;
      });
    }
    if (result.completed) continue;
    ++failed_runs;
    const int step = LastStep(run.lines);
    const std::vector<std::string> told = StepLines(dry.lines, step);
    EXPECT_TRUE(std::any_of(told.begin(), told.end(),
                            [](const std::string& line) {
                              return line.find("ERROR") != std::string::npos;
                            }))
        << "the run stopped in step " << step << "; dry run:\n" << AsPrinted(dry.lines)
        << "run:\n" << AsPrinted(run.lines);
    EXPECT_EQ(brd_test::TreeChanges(before, brd_test::TreeState(root)), "")
        << "the failed run left changes; run:\n" << AsPrinted(run.lines);
  }
  std::cout << "[          ] seed " << seed << ": " << inputs.size() << " inputs, "
            << cases.size() << " cases, " << failed_runs << " runs stopped\n";
  EXPECT_GT(failed_runs, 0);
}

// The data folder and the previous tree (with the storage folder) as a run leaves them, to
// compare with a clean run's: every entry's kind and mode, and the bytes of every file but
// those that hold what each run draws anew (the secrets' keys and nonces, the index's id, the
// log with its own run's lines); the secrets by name and the index by its rows instead.
std::string MigratedState() {
  std::string state;
  for (auto [kept_path, entry] : brd_test::TreeState(brd_test::ProgramDataDir())) {
    fs::path path = kept_path;
    const bool drawn = path.parent_path() == core::GetSecretsDir(false) ||
                       path == Brd6Storage() / "storage7.index" ||
                       path == brd6::MigrationLogFile();
    if (drawn) entry = entry.substr(0, entry.find(' ', entry.find(' ') + 1));
    // A feature file is named by its new id.
    if (path.parent_path() == core::GetFeatureConfigsDir(false)) path = "feature file";
    state += path.string() + ": " + entry + "\n";
  }
  for (const std::string& name : SecretNames()) state += "secret " + name + "\n";
  state += Sqlite(Brd6Storage() / "storage7.index",
                  "select 'FD',Name,Count from FD; select 'FL',Name,Count from FL;"
                  "select 'layout',Name,Value from ViewLayouts;"
                  "select 'template',Name,Value from ReportTemplates;"
                  "select 'originator',Id,Name from Originators;"
                  "select 'setting',Name,Value from Settings where Name<>'ID' order by Name;");
  return state;
}

// brd7-migrate killed (SIGKILL) right after it printed the line that begins with `at`; true
// when it was killed there.
::testing::AssertionResult KilledAfter(const std::string& at) {
  ::setenv("BRD_MIGRATE_TEST_KILL_AFTER", at.c_str(), 1);
  const brd_test::ToolResult killed = brd_test::RunTool({BRD_MIGRATE_PROGRAM}, 60s);
  ::unsetenv("BRD_MIGRATE_TEST_KILL_AFTER");
  const std::size_t last = killed.out.rfind('\n', killed.out.size() - 2);
  const std::string last_line =
      killed.out.substr(last == std::string::npos ? 0 : last + 1);
  if (killed.exit_code == -1 && last_line.starts_with(at)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not killed after \"" << at << "\" (exit code "
                                       << killed.exit_code << "):\n" << killed.out;
}

constexpr std::string_view kInterruptedFound = "WARNING: A migration run that was interrupted";

// A run killed at each step boundary (right after each step line), and once more while the
// next run was about to put the first one's changes back: the dry run says what it found, puts
// it back and passes as on a clean tree; the next run ends as a clean run does, and leaves the
// data folder and the storage folder as one clean run leaves them (the same entries, modes and
// bytes, every item and secret once).
TEST_F(Brd6MigrateCaseTest, ARunKilledAtEachStepIsPutBackAndTheNextRunEndsAsACleanOne) {
  MakeCleanTree();
  ASSERT_FALSE(HasFatalFailure());
  const brd_test::ToolResult clean = brd_test::RunTool({BRD_MIGRATE_PROGRAM}, 60s);
  ASSERT_EQ(clean.exit_code, 0) << clean.out;
  const std::string clean_state = MigratedState();
  // The undo record is gone with the run that completed.
  EXPECT_EQ(clean_state.find("brd6_migration.undo"), std::string::npos) << clean_state;

  struct Case {
    std::vector<std::string> kills;  // one run killed after each of these lines, in turn
    bool recorded;                   // the first killed run had kept its undo record
  };
  std::vector<Case> cases;
  for (int step = 1; step <= 16; ++step)
    // The record is kept in step 5, before that step's first change.
    cases.push_back({{fmt::format("STEP {}:", step)}, step > 5});
  cases.push_back({{"STEP 12:", std::string(kInterruptedFound)}, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kills.back());
    brd_test::ClearTestRoot();
    SetUp();
    ASSERT_FALSE(HasFatalFailure());
    MakeCleanTree();
    ASSERT_FALSE(HasFatalFailure());
    for (const std::string& at : c.kills) ASSERT_TRUE(KilledAfter(at));
    EXPECT_EQ(fs::exists(brd_test::DataDir() / "brd6_migration.undo"), c.recorded);

    const brd_test::ToolResult dry = brd_test::RunTool({BRD_MIGRATE_PROGRAM, "--dry-run"}, 60s);
    EXPECT_EQ(dry.exit_code, 0) << dry.out;
    EXPECT_EQ(dry.out.find(kInterruptedFound) != std::string::npos, c.recorded) << dry.out;
    EXPECT_NE(dry.out.find(AsPrinted({std::string(kDrySucceeded)})), std::string::npos)
        << dry.out;
    EXPECT_FALSE(fs::exists(brd_test::DataDir() / "brd6_migration.undo"));

    const brd_test::ToolResult next = brd_test::RunTool({BRD_MIGRATE_PROGRAM}, 60s);
    EXPECT_EQ(next.exit_code, 0) << next.out;
    EXPECT_EQ(next.out.find(kInterruptedFound), std::string::npos) << next.out;
    EXPECT_TRUE(next.out.ends_with(std::string(kRunSucceededPrinted) + "\n")) << next.out;
    EXPECT_EQ(MigratedState(), clean_state);
  }
}

// A run killed after step 8 whose next run finds no record it can take: a damaged one, or one
// that is not this account's own (the data folder's group may write the folder, and the record
// says what to write where). The next run and the dry run say where the record is and what that
// run may have written, and change nothing.
TEST_F(Brd6MigrateCaseTest, AnUndoRecordThatCannotBeTakenStopsBothRunsAndNamesWhatToRemove) {
  const fs::path record = brd_test::DataDir() / "brd6_migration.undo";
  struct Case {
    const char* what;
    std::function<void()> spoil;
    int error;
  };
  const Case cases[] = {
      {"a damaged record",
       [&] {
         ASSERT_TRUE(core::WriteFileData(
             record, R"({"what":"brd7-migrate undo record","version":1,"kept":[{}]})",
             core::WriteMode::Overwrite, platform::FileAccess::Private));
       },
       EBADMSG},
      {"a record others may read and write",
       [&] { fs::permissions(record, static_cast<fs::perms>(0660)); }, EPERM},
      {"a record of another account",
       [&] { ASSERT_EQ(::chown(record.c_str(), brd_test::kNobodyId, brd_test::kNobodyId), 0); },
       EPERM},
      {"a link in the record's place",
       [&] {
         const fs::path elsewhere = brd_test::DataDir() / "elsewhere.undo";
         fs::rename(record, elsewhere);
         fs::create_symlink(elsewhere, record);
       },
       EPERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    brd_test::ClearTestRoot();
    SetUp();
    ASSERT_FALSE(HasFatalFailure());
    MakeCleanTree();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(KilledAfter("STEP 9:"));
    ASSERT_TRUE(fs::exists(record));
    c.spoil();
    ASSERT_FALSE(HasFatalFailure());
    // The killed run's lock file, which a run that ends removes.
    fs::remove(brd_test::DataDir() / "brd6_migration.lock");
    const auto before = brd_test::TreeState(brd_test::ProgramDataDir());
    const std::string unreadable =
        "ERROR: Cannot read the undo record " + record.string() + " of an interrupted migration "
        "run. " + std::generic_category().message(c.error) + ". Restore the data folder from a "
        "backup, or remove by hand what that run wrote (server.config.json, "
        "collector.config.json, storage.config.json, the secrets, certificates and features it "
        "added, and storage7.index in the Brd6 storage folder); then remove " + record.string() +
        " and run again.";
    MigrationLog dry;
    EXPECT_FALSE(brd6::Brd6DryRun(dry.sink));
    EXPECT_TRUE(HasBlock(dry.lines, {unreadable, std::string(kDryFailed)}, true));
    MigrationLog run;
    EXPECT_FALSE(brd6::Brd6Migrate(run.sink).completed);
    EXPECT_TRUE(HasBlock(run.lines, {unreadable}, true));
    EXPECT_EQ(brd_test::TreeChanges(before, brd_test::TreeState(brd_test::ProgramDataDir())), "");
  }
}

}  // namespace
