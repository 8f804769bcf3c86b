#pragma once
// The server application object: owns every long-lived part of the server and brings them up
// and down in a fixed order. One instance per process.
// Rules: (1) StartServer and Stop run on the owner's (service main) thread; (2) after Start the
// configuration and storage handlers run on the directory watcher's thread, one at a time, so
// the configuration state has no lock of its own; (3) whether the storage is open is always
// asked through the storage index facade, under its lock; (4) Stop joins every thread it stops
// before the storage index closes; (5) the start, stop and last-configuration times are atomic
// because a status thread may read them.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>
#include <boost/system/result.hpp>

#include "core/log_watcher.h"
#include "server/server_cfg.h"
#include "server/test_jobs.h"
#include "core/status_writer.h"
#include "web_ui/server.h"
#include "web_ui/server_config.h"

namespace date {
class time_zone;
}
namespace feature {
class Manager;
struct Profiles;
}  // namespace feature
namespace hvxcpp {
class OpdLog;
}
namespace report {
class Engine;
class Records;
}  // namespace report
namespace strg {
class Index;
class Supervisor;
struct SupervisorConfig;
}

namespace core {

class DirectoryWatcher;

class Server {
 public:
  // The service whose storage folder follows storage.config.json.
  static constexpr char kCollectorServiceName[] = "Brd7Collector";
  static constexpr char kVersion[] = "7.0.2";
  // The Server header of every web server reply.
  static constexpr char kWebAgent[] = "Tarvik/7.0.2";

  // Every member in its default state; nothing is started and no file is touched.
  Server();
  // Stops a server whose start was attempted and not stopped; a failure there is logged.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // True when the server runs, with or without storage; false when a required step failed
  // (time zone, users database, configuration). After a false result past the time zone the
  // parts started so far stay up until Stop (the destructor calls it).
  bool StartServer();
  // Takes everything down in order and joins every thread. Harmless when not started.
  void Stop();

  // Attaches the daily log sink (server logs folder, created when missing) to the process
  // logger, which keeps its console sink; every logger then logs debug and above, flushes
  // after each line and uses kLogPattern with CR LF. Calling it again replaces the sink.
  void SetupLogging();

  // The /logging applier: one clean-up run of the log folder with `max_logs_size` and
  // `max_file_count`, which the log sink then keeps while it writes. A value that is not an exact unsigned 32-bit number, or an error while
  // listing the folder, is returned and fails the configuration apply.
  boost::system::result<void> ApplyLoggingConfig(const boost::json::value& config);

  // The /ui applier: a changed section stops the web server and starts it with the new
  // settings when they are active. A failed start is logged and leaves the stored settings
  // inactive, so the next apply tries again; it does not fail the configuration.
  boost::system::result<void> ApplyUiConfig(const boost::json::value& config);

  // The /reports applier: a "/reports" object configures the report engine (which starts or
  // stops its thread); anything else leaves it as it is. Never fails.
  boost::system::result<void> ApplyReportsConfig(const boost::json::value& config);

  // Default zone: the system's zone, else "Etc/UTC"; effective zone: the top-level "timezone"
  // of server.config.json when it names a known zone, else the default one.
  void LoadTimeZone();
  void LogTimeZone(std::string_view name);

  // Prepares users.db (created, replaced or upgraded); false when it is unusable.
  bool OpenUsersDb();

  // Opens the storage folder named by storage.config.json: creates a missing index, recreates
  // one without version, reopens after a folder change. Failures are logged; the outcome is
  // visible through StorageIndex().IsOpen().
  void OpenStorage();
  // A new storage index in the current storage folder; false (logged) on failure.
  bool CreateStorage();
  // Restarts what reads the storage after the storage folder changed.
  void StartStorageConsumers();
  // Applies a changed storage.config.json: reopens the storage and restarts a running
  // collector service when the folder changed. Blocks while the service stops and starts.
  void RestartCollectorForStorage();
  // Directory-watcher handler of the storage configuration folder; never throws.
  void OnStorageConfigChanged();

  // Brings the features in line with their files and the current accounts. An unlistable
  // folder is logged; an exception goes to the caller.
  void ApplyFeatures();
  // Directory-watcher handler of the feature configuration folder; never throws.
  void OnFeatureConfigsChanged();

  // Loads server.config.json and applies it unless its text is unchanged. True when the
  // configuration is in effect; false when it could not be read, parsed or applied (a failed
  // apply brings back the last good configuration).
  bool LoadConfig();
  // Applies the current configuration section by section; the first failing section is
  // returned and the sections before it stay in effect.
  boost::system::result<void> ApplyConfig();
  void RevertToLastGoodConfig();
  // Writes a default server.config.json when there is none; an existing file is never touched.
  void CreateDefaultConfig();
  // The /storage/supervisor applier: reads the section (a number the reader refuses fails the
  // apply), takes the retention limits from the storage index and (re)starts the supervisor
  // when a storage folder is set and anything differs from what it runs with.
  boost::system::result<void> ApplySupervisorConfig(const boost::json::value& config);
  // Sets both retention limits from the storage index settings "KeepHours" and "KeepGB"; a
  // limit that is unreadable or out of range, or a storage that is not open, leaves it 0
  // (paused) with a warning line.
  void CheckRetentionSettings(strg::SupervisorConfig& config);

  // Observers for the status writer and the management API; any thread.
  const date::time_zone* TimeZone() const noexcept { return tz_; }
  const date::time_zone* DefaultTimeZone() const noexcept { return default_tz_; }
  std::int64_t StartTime() const noexcept { return start_time_.load(); }
  std::int64_t LastConfigTime() const noexcept { return last_config_time_.load(); }
  std::int64_t StopTime() const noexcept { return stop_time_.load(); }
  strg::Index& StorageIndex() noexcept { return *index_; }
  strg::Supervisor& StorageSupervisor() noexcept { return *supervisor_; }
  feature::Manager& Features() noexcept { return *features_; }
  // The report history, for the management API; it serialises its own operations.
  report::Records& ReportRecords() noexcept;
  // True while the report engine's thread runs.
  bool ReportEngineRunning() const noexcept;
  // The web server; null before the start and after Stop. The owner's thread only.
  ui::Server* WebServer() noexcept { return web_server_.get(); }
  // The owner's and the watcher's threads only.
  const ServerCfg& Config() const noexcept { return server_cfg_; }
  const std::filesystem::path& StorageDir() const noexcept { return storage_dir_; }

  // Management API handlers; they run on the web server's I/O threads, several at once.
  // [[id,name],...] of the open storage index in ascending id order; generic 22 without one.
  boost::system::result<std::string> APIGetParserNames(const ui::Server::Context& context);

  // Administration: general and status take no lock; every other one holds the administration
  // mutex. Errors: generic 22 for a refused body, 27 for a text over 65536 bytes, file and
  // service manager errors as they come.
  boost::system::result<std::string> APIGetGeneral(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetStatus(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetServerConfig(const ui::Server::Context& context);
  boost::system::result<void> APIPutServerConfig(const ui::Server::Context& context,
                                                 const boost::json::value& body);
  boost::system::result<std::string> APIGetCollectorConfig(const ui::Server::Context& context);
  boost::system::result<void> APIPutCollectorConfig(const ui::Server::Context& context,
                                                    const boost::json::value& body);
  boost::system::result<std::string> APIGetStorageDir(const ui::Server::Context& context);
  boost::system::result<void> APIPutStorageDir(const ui::Server::Context& context,
                                               const boost::json::value& body);
  boost::system::result<std::string> APIGetStorageLimits(const ui::Server::Context& context);
  boost::system::result<void> APIPutStorageLimits(const ui::Server::Context& context,
                                                  const boost::json::value& body);
  boost::system::result<std::string> APIGetEmailAccounts(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetHttpEndpoints(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetCollectorState(const ui::Server::Context& context);
  boost::system::result<void> APIPutCollectorState(const ui::Server::Context& context,
                                                   const boost::json::value& body);

  // Log lists and tails (no server lock; the lists keep their own) and the support archive
  // (administration mutex, Base64 of the zip).
  boost::system::result<std::string> APIGetCollectorLogs(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetCollectorLog(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetServerLogs(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetServerLog(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetSupportData(const ui::Server::Context& context);

  // Test jobs: the POST handlers start a test e-mail or HTTP request on a thread of its own and
  // answer {"id":…}; test-result answers the job's result object. Generic 22 for a refused
  // body or id, 16 while the most jobs run already.
  boost::system::result<std::string> APISendTestEmail(const ui::Server::Context& context,
                                                      const boost::json::value& body);
  boost::system::result<std::string> APISendTestHttpRequest(const ui::Server::Context& context,
                                                            const boost::json::value& body);
  boost::system::result<std::string> APIGetTestResult(const ui::Server::Context& context);

 private:
  bool IsStorageOpen();
  // Registers on the web server just created, in table order, every row of the API resource
  // table whose operation this server has. Once per start, before any listener exists.
  void AddAPIHandlers();
  void AddAdminAPIHandlers(ui::Server& web);
  void AddLogAPIHandlers(ui::Server& web);
  void AddTestJobAPIHandlers(ui::Server& web);
  // The apply mutex for a thread that is not the configuration watcher; not owned when the web
  // server is being stopped meanwhile (the caller then skips its apply).
  std::unique_lock<std::mutex> LockApply();
  // RestartCollectorForStorage with the apply mutex already taken (nothing happens when `apply`
  // does not own it); the mutex is let go before the collector service is stopped and started.
  void RestartCollectorForStorage(std::unique_lock<std::mutex> apply);
  // The status writer's producers: the history record and the full record for time `t`.
  std::string HistoryRecordProducer(std::int64_t t);
  std::string FullRecordProducer(std::int64_t t);
  // The web server's status text under its own lock, embedded as the records' "r".
  std::string WebStatusText() const;

  const date::time_zone* tz_ = nullptr;
  const date::time_zone* default_tz_ = nullptr;
  std::atomic<std::int64_t> start_time_{0};
  std::atomic<std::int64_t> last_config_time_{0};
  std::atomic<std::int64_t> stop_time_{0};
  std::shared_ptr<hvxcpp::OpdLog> log_sink_;
  ServerCfg server_cfg_;
  ui::ServerConfig ui_cfg_;  // the settings the web server runs with (inactive: stopped)
  std::unique_ptr<boost::json::value> config_;            // the configuration being applied
  std::string config_text_;                               // the last text read
  std::unique_ptr<boost::json::value> last_good_config_;  // null until an apply succeeded
  std::string last_good_text_;
  std::unique_ptr<std::filesystem::path> secrets_dir_;
  std::unique_ptr<std::filesystem::path> certificates_dir_;
  LogWatcher log_watcher_;
  std::unique_ptr<strg::Index> index_;
  std::filesystem::path storage_dir_;
  std::string storage_dir_utf8_;
  std::unique_ptr<strg::Supervisor> supervisor_;
  // After the index: the features read it, so they go first.
  std::unique_ptr<feature::Manager> features_;
  std::unique_ptr<feature::Profiles> accounts_;  // of the configuration in effect
  // Bound to index_ like the features, so declared after it and destroyed (stopped) before it.
  std::unique_ptr<report::Engine> report_engine_;
  // Created by the start, stopped and freed by Stop; its status text is read by the status
  // writer, which runs only in between.
  std::unique_ptr<ui::Server> web_server_;
  // After everything its producers read, so its worker is joined before they go.
  StatusWriter status_writer_;
  // Declared late: destroyed before the parts its handlers use.
  std::unique_ptr<DirectoryWatcher> dir_watcher_;
  // Serialises the administration handlers (configuration, storage folder and retention, e-mail
  // accounts and endpoints, secrets, certificates, TLS client lists, collector service, support
  // data, account changes) against each other, for reads as well as writes. Never held by the
  // storage index handlers, which rely on the index facade's lock.
  std::mutex admin_mutex_;
  // Serialises applying the configuration, the storage reopen and the supervisor restart between
  // the configuration watcher (and the start) and the administration handlers. Taken after
  // admin_mutex_, never before it.
  std::mutex apply_mutex_;
  // Set while an apply stops the web server, whose I/O threads must then not wait for apply_mutex_.
  std::atomic<bool> web_stopping_{false};
  // Set once a start got past the time zone: from then on the destructor must stop the server.
  bool started_ = false;
  // Last, so destroyed first: after Stop, the destructor waits up to 20 s for running test
  // jobs, which hold copies of what they use and the shared job state, never the server.
  TestJobs test_jobs_;
};

}  // namespace core
