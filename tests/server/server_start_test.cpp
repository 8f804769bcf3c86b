/*
 * Drives a whole core::Server through start, stop, restart and failed start, and through changes
 * to its configuration while it runs. The tests prepare files under a test data root, start the
 * server, then compare its state, its files and the captured log lines, usually in order. Edits
 * made during a run are applied by the server's watcher on its own time, so tests wait for a log
 * line before checking results, and some stop the server first so that no handler is still at
 * work. The storage configuration is a separate file from the server configuration, and a storage
 * that cannot be opened does not fail the start.
 */
#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include <boost/json.hpp>
#include <date/tz.h>
#include <gtest/gtest.h>

#include "core/config_file.h"
#include "core/service_control.h"
#include "platform/service_manager.h"
#include "features/feature_manager.h"
#include "server/server.h"
#include "server/server_cfg.h"
#include "storage/index.h"
#include "storage/index_schema.h"
#include "storage/supervisor.h"
#include "tests/server/server_test_util.h"
#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"
#include "tests/support/logger_state.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::CountContaining;
using brd_test::ExpectInOrder;
using brd_test::ReadText;
using brd_test::ServerConfigPath;
using brd_test::StorageConfigPath;
using brd_test::WaitForLines;
using brd_test::WriteText;

class ServerStartTest : public brd_test::DataRootTest {
 protected:
  // The server goes first because a running one can restart the collector when the storage folder
  // changes. Only then is the collector stopped, and the base class tears down last.
  void TearDown() override {
    server_.reset();
    if (collector_installed_)
      (void)core::StopCollectorService(core::Server::kCollectorServiceName);
    DataRootTest::TearDown();
  }

  static fs::path DefaultStorage() {
    // weakly_canonical accepts a path whose last parts do not exist yet, which is the case before
    // the first start. The result is compared as text with the logged path.
    return fs::weakly_canonical(brd_test::ProgramDataDir()) / "SyslogStorage7";
  }
  static fs::path Storage(const char* name) { return brd_test::TestRoot() / "storages" / name; }
  static void UseStorage(const fs::path& folder) {
    WriteText(StorageConfigPath(), json::serialize(json::object{{"dir", folder.string()}}));
  }

  // Rewrites server.config.json through jq, as an administrator's script would.
  static void EditConfig(const std::string& filter) {
    // jq only prints the edited document, so the file is written in a separate step, and a filter
    // that fails leaves it unchanged. The file must already exist, so this is called after a start
    // has created it.
    const auto r = brd_test::RunTool({"jq", "-c", filter, ServerConfigPath().string()}, 10s);
    ASSERT_EQ(r.exit_code, 0) << "jq " << filter;
    WriteText(ServerConfigPath(), r.out);
  }

  std::vector<std::string> Lines() const { return log_.Lines(); }

  brd_test::ScopedLoggerState logger_state_;
  brd_test::LogCapture log_;
  // Declared after the log capture and so destroyed before it: the lines a destructor logs still
  // reach the capture.
  std::unique_ptr<core::Server> server_ = std::make_unique<core::Server>();
  // Set only once the service has been created, so that TearDown does not try to stop a service
  // that was never installed.
  bool collector_installed_ = false;
};

TEST_F(ServerStartTest, FirstStartCreatesEverythingAndStops) {
  ASSERT_TRUE(server_->StartServer());
  EXPECT_TRUE(server_->StorageIndex().IsOpen());
  server_->Stop();

  ExpectInOrder(Lines(), {"I [Main] >>> Brindle Server version 7.0.2, Windows OS ",
                          "I [Main] Timezone: ",
                          "I [Main] Syslog storage: " + DefaultStorage().string(),
                          "I [Main] Configuration file is missing, creating default configuration.",
                          "D [Main] Configuration loaded from " + ServerConfigPath().string(),
                          "I [Main] Server started successfully.",
                          "I [Main] <<< Server stopped."});
  EXPECT_EQ(CountContaining(Lines(), "E "), 0u);
  EXPECT_FALSE(server_->StorageIndex().IsOpen());

  // The default storage configuration, the new index, the users database, the default
  // configuration and its history copy.
  EXPECT_EQ(ReadText(StorageConfigPath()),
            json::serialize(json::object{{"dir", DefaultStorage().string()}}));
  auto version = strg::ReadStorageVersion(DefaultStorage());
  ASSERT_TRUE(version);
  // The result has two layers: the outer one says whether the read worked, the inner one whether
  // the index has a version. A missing version becomes "" here and fails the comparison.
  EXPECT_EQ(version->value_or(""), "7");
  EXPECT_TRUE(fs::exists(brd_test::DataDir() / "users" / "users.db"));
  const auto history = brd_test::HistoryNames();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(ReadText(brd_test::ConfigHistoryDir() / history[0]), ReadText(ServerConfigPath()));
  EXPECT_GT(server_->StartTime(), 0);
  // A quick run can start and stop within the same clock tick, so equal times are accepted.
  EXPECT_GE(server_->StopTime(), server_->StartTime());

  // Destroying a stopped server stops nothing again.
  server_.reset();
  EXPECT_EQ(CountContaining(Lines(), "<<< Server stopped."), 1u);
}

// The service stops and starts the same server object: the second start applies the
// unchanged configuration again and starts the features that the stop ended.
TEST_F(ServerStartTest, ARestartedServerAppliesItsConfigurationAndFeaturesAgain) {
  const fs::path out = brd_test::ProgramDataDir() / "out";
  // Written before the first start, so both runs find the feature on disk.
  WriteText(brd_test::DataDir() / "features" / "configs" / "3.json",
            json::serialize(json::object{
                {"active", true},
                {"suspended", false},
                {"name", "files"},
                {"kind", "WF"},
                {"exp",
                 {{"dir", out.string()},
                  {"filename", "x.log"},
                  {"formatters", json::array{json::object{{"format", "{MESSAGE}"}}}}}}}));
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(server_->StartServer());
    const json::array features = server_->Features().StatusArray();
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(features[0].at("n"), "files");
    EXPECT_EQ(features[0].at("s"), false);
    server_->Stop();
    // Stop has to empty the list; otherwise the size check in the second run could pass on a
    // feature left from the first.
    EXPECT_TRUE(server_->Features().StatusArray().empty());
  }
  // One load per start, even though the bytes did not change between the runs. Skipping unchanged
  // bytes applies to the watcher, not to a new start.
  EXPECT_EQ(CountContaining(Lines(), "D [Main] Configuration loaded from "), 2u);
  EXPECT_EQ(CountContaining(Lines(), "E "), 0u);
}

TEST_F(ServerStartTest, DestructorStopsAStartedServer) {
  ASSERT_TRUE(server_->StartServer());
  server_.reset();
  EXPECT_EQ(CountContaining(Lines(), "I [Main] <<< Server stopped."), 1u);
}

TEST_F(ServerStartTest, FailedStartIsStoppedByTheDestructor) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* failure;
  };
  // A folder in place of users.db cannot be opened as a database. "[]" is valid JSON, so the
  // second case gets past the parser and fails because the root is not an object.
  const Case cases[] = {
      {"users database unusable",
       [] { fs::create_directories(brd_test::DataDir() / "users" / "users.db"); },
       "E [Main] Server failed to start: users database unavailable."},
      {"configuration not an object", [] { WriteText(ServerConfigPath(), "[]"); },
       "E [Main] Server failed to start: configuration could not be loaded."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::ClearTestRoot();
    // A capture for each case, so that a stop line from the case before cannot satisfy the check.
    brd_test::LogCapture log;
    c.prepare();
    {
      // The inner scope destroys the server before the lines are read, since the stop line is
      // expected from its destructor.
      core::Server server;
      EXPECT_FALSE(server.StartServer());
    }
    ExpectInOrder(log.Lines(), {c.failure, "I [Main] <<< Server stopped."});
  }
}

TEST_F(ServerStartTest, TopLevelTimezone) {
  struct Case {
    const char* name;
    const char* config;
    std::string zone;  // empty: the system's zone
    const char* error;
  };
  // An unknown name logs an error and falls back to the system's zone instead of leaving no zone.
  // The last case puts a valid name under "server", where it must have no effect and cause no
  // error.
  const Case cases[] = {
      {"named zone", R"({"timezone":"Pacific/Chatham"})", "Pacific/Chatham", nullptr},
      {"unknown zone", R"({"timezone":"Nowhere/Atlantis"})", "",
       "E [Main] Failed to initialize timezone (Nowhere/Atlantis). "},
      {"/server key is not used", R"({"server":{"timezone":"Pacific/Chatham"}})", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::LogCapture log;
    WriteText(ServerConfigPath(), c.config);
    core::Server server;
    // Called directly, without starting the server: this step reads the zone from the
    // configuration file by itself.
    server.LoadTimeZone();
    ASSERT_NE(server.DefaultTimeZone(), nullptr);
    ASSERT_NE(server.TimeZone(), nullptr);
    const std::string want =
        c.zone.empty() ? std::string(server.DefaultTimeZone()->name()) : c.zone;
    EXPECT_EQ(server.TimeZone()->name(), want);
    if (c.error != nullptr) ExpectInOrder(log.Lines(), {c.error});
    ExpectInOrder(log.Lines(), {"I [Main] Timezone: " + want});
  }
}

TEST_F(ServerStartTest, ConfigurationEditsThroughTheWatcher) {
  ASSERT_TRUE(server_->StartServer());
  // 100000 is above the range of the poll interval and ends up as 3600, without the edit being
  // refused.
  EditConfig(".server.max_config_backups = 2 | .server.dir_watch_poll_interval = 100000");
  ASSERT_TRUE(WaitForLines(log_, "Configuration loaded from", 2));

  // The same bytes again are not applied: the next change is the third load, not the fourth.
  const std::string good = ReadText(ServerConfigPath());
  WriteText(ServerConfigPath(), good);
  // A value that fails the apply: the watcher brings back the last good configuration.
  EditConfig(".logging.max_logs_size = 1.5 | .server.max_config_backups = 7");
  ASSERT_TRUE(WaitForLines(log_, "Reverting to the last good configuration."));
  server_->Stop();  // joins the watcher: its last handler has finished

  EXPECT_EQ(CountContaining(Lines(), "Configuration loaded from"), 3u);
  EXPECT_EQ(server_->Config().max_config_backups, 2u);
  EXPECT_EQ(server_->Config().dir_watch_poll_interval, 3600u);
  const auto history = brd_test::HistoryNames();
  ASSERT_FALSE(history.empty());
  EXPECT_LE(history.size(), 2u);
  // HistoryNames sorts by name, so back() is the last copy in name order. It must be the good
  // file, not the refused one.
  EXPECT_EQ(ReadText(brd_test::ConfigHistoryDir() / history.back()), good);
  EXPECT_EQ(CountContaining(Lines(), "Failed to revert"), 0u);
}

// A section left out of server.config.json is its defaults, at the start and when a later file
// drops it: every part it configures runs as the defaults say, none keeps the values of an
// earlier file. The cases are the sections the server reads; each is dropped in turn from a file
// that sets something other than the default in all of them.
TEST_F(ServerStartTest, AMissingSectionIsItsDefaults) {
  // Each value here has to differ from its default, or dropping the section would change nothing
  // that can be seen. An active of false, for example, keeps the report engine off until "reports"
  // is dropped.
  const json::object full = {
      {"version", "7"},
      {"server", {{"max_config_backups", 7}, {"status", {{"update_interval", 2000}}}}},
      {"logging", {{"max_logs_size", 60000000}, {"max_file_count", 40}}},
      {"storage", {{"supervisor", {{"archive", {{"keep_period", 48}}}}}}},
      {"reports", {{"active", false}, {"refresh", 7}}},
      {"email_accounts", json::array{}}};
  // A default-constructed object serves as the reference, so the checks follow the defaults if
  // they change.
  const core::ServerCfg default_server;
  for (const auto& section : full) {
    if (section.key() == "version") continue;
    SCOPED_TRACE(std::string(section.key()));
    brd_test::ClearTestRoot();
    json::object without = full;
    without.erase(section.key());
    // At the start: the engine runs unless the file turns it off, the supervisor always.
    WriteText(ServerConfigPath(), json::serialize(without));
    {
      // This server is destroyed at the end of the scope, before the second one starts on the same
      // data root.
      core::Server server;
      ASSERT_TRUE(server.StartServer());
      // Only the round that drops "reports" loses the active value of false; in the other rounds
      // the engine has to stay off.
      EXPECT_EQ(server.ReportEngineRunning(), section.key() == "reports");
      EXPECT_TRUE(server.StorageSupervisor().IsRunning());
      if (section.key() == "server") {
        EXPECT_EQ(server.Config(), default_server);
      }
      server.Stop();
    }
    // A later file without the section: the server started with it goes back to the defaults.
    WriteText(ServerConfigPath(), json::serialize(full));
    core::Server server;
    ASSERT_TRUE(server.StartServer());
    // Confirms that the full file took effect, so that the change after the reload really comes
    // from the dropped section.
    EXPECT_FALSE(server.ReportEngineRunning());
    EXPECT_EQ(server.Config().max_config_backups, 7u);
    WriteText(ServerConfigPath(), json::serialize(without));
    // Reloads directly instead of waiting for the watcher, so the state can be checked as soon as
    // the call returns.
    ASSERT_TRUE(server.LoadConfig());
    EXPECT_EQ(server.ReportEngineRunning(), section.key() == "reports");
    EXPECT_TRUE(server.StorageSupervisor().IsRunning());
    if (section.key() == "server") {
      EXPECT_EQ(server.Config(), default_server);
    }
    server.Stop();
  }
}

TEST_F(ServerStartTest, IndexWithoutVersionIsRecreated) {
  const fs::path folder = Storage("old");
  ASSERT_TRUE(strg::CreateStorage(folder, "Etc/UTC"));
  // Removes just the version row, leaving an index that is a valid database but does not say which
  // version it has.
  const auto r = brd_test::RunTool(
      {"sqlite3", (folder / "storage7.index").string(), "DELETE FROM Settings WHERE Name='Version';"},
      10s);
  ASSERT_EQ(r.exit_code, 0);
  UseStorage(folder);

  ASSERT_TRUE(server_->StartServer());
  EXPECT_TRUE(server_->StorageIndex().IsOpen());
  server_->Stop();
  ExpectInOrder(Lines(), {"I [Main] Syslog storage: " + folder.string(),
                          "I [Main] Syslog storage index has no version; recreating: " +
                              folder.string(),
                          "I [Main] Server started successfully."});
  auto version = strg::ReadStorageVersion(folder);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->value_or(""), "7");
}

TEST_F(ServerStartTest, UnopenableStorageLeavesServerRunningWithout) {
  const fs::path folder = Storage("broken");
  fs::create_directories(folder);
  // 4096 bytes of x are not an SQLite database, so reading the version is an error. That differs
  // from a readable index without a version, which is recreated.
  WriteText(folder / "storage7.index", std::string(4096, 'x'));
  UseStorage(folder);

  // The start still succeeds; the lack of storage shows only in IsOpen and in the log lines.
  ASSERT_TRUE(server_->StartServer());
  EXPECT_FALSE(server_->StorageIndex().IsOpen());
  ExpectInOrder(Lines(),
                {"E [Main] Failed to read syslog storage version: " + folder.string() + ". Error: ",
                 "W [Main] Syslog storage is not open; file deletion by retention period and "
                 "size limit is paused.",
                 "E [Main] Server started without syslog storage; storage APIs and exporters "
                 "will be unavailable until storage opens."});
  EXPECT_EQ(ReadText(folder / "storage7.index"), std::string(4096, 'x'));  // never replaced
}

TEST_F(ServerStartTest, UnreadableStorageConfigIsNotReplaced) {
  // Cut off in the middle of the object, so it does not parse. The server writes a default only
  // when the file is missing, so this text must stay as it is and the default folder must not
  // appear.
  WriteText(StorageConfigPath(), "{\"dir\":");
  ASSERT_TRUE(server_->StartServer());
  EXPECT_FALSE(server_->StorageIndex().IsOpen());
  EXPECT_EQ(ReadText(StorageConfigPath()), "{\"dir\":");
  EXPECT_FALSE(fs::exists(DefaultStorage()));
  ExpectInOrder(Lines(), {"E [Main] Failed to locate syslog storage: ",
                          "E [Main] Server started without syslog storage;"});

  // An empty folder is refused too, never turned into an index in the working directory.
  WriteText(StorageConfigPath(), "{}");
  // The start logged this message once for the broken text, so the second one has to come from the
  // watcher reading "{}".
  ASSERT_TRUE(WaitForLines(log_, "Failed to locate syslog storage: ", 2));
}

TEST_F(ServerStartTest, StorageFolderChangeRestartsRunningCollector) {
  platform::ServiceConfig service;
  service.name = core::Server::kCollectorServiceName;
  service.program = BRD_TEST_SERVICE;
  ASSERT_TRUE(platform::CreateService(service));
  // Set right after the creation, so TearDown stops the service even if a later ASSERT ends the
  // test early.
  collector_installed_ = true;
  // The result is an error value: false means that the service started.
  ASSERT_FALSE(core::StartCollectorService(service.name));

  const fs::path first = Storage("first");
  const fs::path second = Storage("second");
  UseStorage(first);
  ASSERT_TRUE(server_->StartServer());
  ASSERT_TRUE(server_->StorageIndex().IsOpen());

  UseStorage(second);
  // This line announces the restart and does not show that it has finished, so the runs are
  // counted separately below.
  ASSERT_TRUE(WaitForLines(log_, "Restarting syslog collector to apply new storage folder..."));
  // The service's program notes each run; the restart is its second.
  const fs::path runs = brd_test::ProgramDataDir() / (service.name + ".runs");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Counts the lines of the file, one for each run. A file that does not exist yet cannot be
  // opened and counts as 0, so polling early does no harm.
  auto count_runs = [&] {
    std::ifstream in(runs);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  while (count_runs() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  // Exact on purpose: 1 means the restart did not happen in time, 3 that one folder change
  // restarted the collector twice.
  EXPECT_EQ(count_runs(), 2u);
  server_->Stop();

  EXPECT_EQ(server_->StorageDir(), second);
  EXPECT_TRUE(core::QueryCollectorService(service.name));
  EXPECT_TRUE(fs::exists(second / "storage7.index"));
  ExpectInOrder(Lines(), {"I [Main] Syslog storage: " + first.string(),
                          "I [Main] Server started successfully.",
                          "I [Main] Syslog storage: " + second.string(),
                          "I [Main] Restarting syslog collector",
                          "I [Main] <<< Server stopped."});
  // The cut-off text matches both "Failed to start" and "Failed to stop".
  EXPECT_EQ(CountContaining(Lines(), "Failed to st"), 0u);
}

}  // namespace
