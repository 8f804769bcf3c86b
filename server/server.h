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
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <string_view>

#include <boost/json/fwd.hpp>
#include <boost/system/result.hpp>

#include "core/log_watcher.h"
#include "core/refused_key.h"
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
struct Record;
struct Request;
}  // namespace report
namespace strg {
class Index;
class Supervisor;
struct SupervisorConfig;
}

namespace core {

class DirectoryWatcher;
struct ApiRow;

class Server {
 public:
  // The service whose storage folder follows storage.config.json.
  static constexpr char kCollectorServiceName[] = "Brd7Collector";
  static constexpr char kVersion[] = "7.0.2";
  // The Server header of every web server reply.
  static constexpr char kWebAgent[] = "Tarvik/7.0.2";

  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Every member in its default state; nothing is started and no file is touched. `clock`
  // gives the present time to the report scheduling and the report engine (the system clock
  // unless a test sets its own).
  Server();
  explicit Server(Clock clock);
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

  // The /ui applier: a changed section moves a running web server to the new settings without
  // letting its port go (ui::Server::Replace), or starts or stops it. A failed start is logged
  // and leaves the running listener as it was (or none), the next apply trying the settings
  // again; it does not fail the configuration.
  boost::system::result<void> ApplyUiConfig(const boost::json::value& config);
  // What PUT server-config tries before it writes a "ui" section that restarts the API's
  // listener: the address and port can be bound (the port of the running API counts as free:
  // the new listener takes the running one's socket over) and, for HTTPS, the certificate's key loads with its
  // password. The refusal naming the key; nothing when the listener would start.
  std::optional<boost::system::error_code> UiListenerProblem(const ui::Server::Context& context,
                                                             const boost::json::value& section);
  // What PUT collector-config tries before it writes "network": each TLS listener's key loads
  // with its password, a CA certificate it names for client checks is in the store, no two
  // listeners of one protocol share a port on overlapping addresses, and no TCP or TLS listener
  // takes the running API's port. "/network/N/...: reason" for the first that fails.
  std::optional<std::string> NetworkListenerProblem(const boost::json::value& network);
  // The refusal of a server configuration under whose e-mail accounts and HTTP endpoints a
  // running feature would no longer start (an account or endpoint removed or renamed, an
  // endpoint's URL changed to one without a scheme or host), naming the key and the features.
  std::optional<boost::system::error_code> FeaturesStoppedBy(const ui::Server::Context& context,
                                                             const boost::json::value& config);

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
  // Logs a failed supervisor apply outside a configuration load, naming the file and the key.
  void LogSupervisorFailure(const boost::system::result<void>& applied);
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
  // Any thread: a copy taken under the lock, since the folder moves while the server runs.
  std::filesystem::path StorageDir() const;

  // Management API handlers; they run on the web server's I/O threads, several at once.
  // [[id,name],...] of the open storage index in ascending id order; generic 22 without one.
  boost::system::result<std::string> APIGetParserNames(const ui::Server::Context& context);
  // The refusal of a storage resource while no storage is open: 409, generic 22, "The storage
  // is not open ..."; none while it is open.
  std::optional<boost::system::error_code> StorageNotOpen(const ui::Server::Context& context);
  // Message pages, counters, details and parse tests (api_message_handlers.cpp).
  boost::system::result<std::string> APIReadMessages(const ui::Server::Context& context,
                                                     const boost::json::value& body);
  boost::system::result<std::string> APICountMessages(const ui::Server::Context& context,
                                                      const boost::json::value& body);
  boost::system::result<std::string> APICountMessages2(const ui::Server::Context& context,
                                                       const boost::json::value& body);
  boost::system::result<std::string> APIGetStorageFiles(const ui::Server::Context& context);
  boost::system::result<std::string> APIFormatMessage(const ui::Server::Context& context,
                                                      const boost::json::value& body);
  boost::system::result<std::string> APIParseMessage(const ui::Server::Context& context,
                                                     const boost::json::value& body);
  boost::system::result<std::string> APIExtractFields(const ui::Server::Context& context,
                                                      const boost::json::value& body);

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
  // Secrets, certificates and the TLS client lists of the collector's listeners
  // (api_secret_handlers.cpp). Each holds admin_mutex_ for its file work; query and body checks
  // that need no file come first.
  boost::system::result<std::string> APIGetSecrets(const ui::Server::Context& context);
  boost::system::result<std::string> APIPostSecret(const ui::Server::Context& context,
                                                   const boost::json::value& body);
  boost::system::result<void> APIDeleteSecret(const ui::Server::Context& context);
  boost::system::result<std::string> APIPostCertificate(const ui::Server::Context& context,
                                                        const boost::json::value& body);
  boost::system::result<std::string> APIGetCertificate(const ui::Server::Context& context);
  boost::system::result<void> APIDeleteCertificate(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetCertificates(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetTlsFingerprintsAllowed(
      const ui::Server::Context& context);
  boost::system::result<void> APIPutTlsFingerprintsAllowed(const ui::Server::Context& context,
                                                           const boost::json::value& body);
  boost::system::result<std::string> APIGetTlsFingerprintsKnown(
      const ui::Server::Context& context);
  boost::system::result<void> APIDeleteTlsFingerprintsKnown(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetTlsNamesAllowed(const ui::Server::Context& context);
  boost::system::result<void> APIPutTlsNamesAllowed(const ui::Server::Context& context,
                                                    const boost::json::value& body);
  boost::system::result<std::string> APIGetTlsNamesKnown(const ui::Server::Context& context);
  boost::system::result<void> APIDeleteTlsNamesKnown(const ui::Server::Context& context);

  // Accounts of users.db (api_user_handlers.cpp). Each opens its own connection. POST and PUT
  // "user" and PUT "self" may derive a password hash, so they are registered to run on the
  // login pool; POST, PUT and DELETE "user" hold admin_mutex_. Deleting an account or changing
  // its role ends its open sessions.
  boost::system::result<std::string> APIGetUsers(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetUsersExist(const ui::Server::Context& context);
  boost::system::result<std::string> APIPostUser(const ui::Server::Context& context,
                                                 const boost::json::value& body);
  boost::system::result<void> APIDeleteUser(const ui::Server::Context& context);
  boost::system::result<void> APIPutUser(const ui::Server::Context& context,
                                         const boost::json::value& body);
  boost::system::result<std::string> APIGetSelf(const ui::Server::Context& context);
  boost::system::result<void> APIPutSelf(const ui::Server::Context& context,
                                         const boost::json::value& body);
  // Report history handlers (api_report_handlers.cpp).
  boost::system::result<std::string> APIGetReports(const ui::Server::Context& context);
  boost::system::result<std::string> APIPostReport(const ui::Server::Context& context,
                                                   const boost::json::value& body);
  boost::system::result<std::string> APIPutReport(const ui::Server::Context& context,
                                                  const boost::json::value& body);
  boost::system::result<void> APIDeleteReport(const ui::Server::Context& context);
  // Refuses (4xx with a message) a report request the report task could not run as asked: a
  // member of the wrong type, a template that does not exist or does not read, a filter that
  // does not compile, a group that does not exist.
  std::optional<boost::system::error_code> CheckReportRequest(const ui::Server::Context& context,
                                                              const boost::json::value& body);
  boost::system::result<std::string> APIGetReportFile(const ui::Server::Context& context);

  // The first history row of a request at the clock's present time (core::MakeReportRecord of
  // report_schedule.h). A null zone throws std::runtime_error.
  report::Record MakeReportRecord(const report::Request& request,
                                  const date::time_zone* zone) const;
  // Storage index records: groups, originators, parsers, the default parser and the custom
  // names. Each holds the index facade's lock shared around its one index call (22 without an
  // index, 30 for a write to a read-only one) and builds its reply after the call.
  boost::system::result<std::string> APIGetGroups(const ui::Server::Context& context);
  boost::system::result<std::string> APIPostGroup(const ui::Server::Context& context,
                                                  const boost::json::value& body);
  boost::system::result<void> APIPutGroup(const ui::Server::Context& context,
                                          const boost::json::value& body);
  boost::system::result<void> APIDeleteGroup(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetGroupNames(const ui::Server::Context& context);
  boost::system::result<std::string> APIPostOriginator(const ui::Server::Context& context,
                                                       const boost::json::value& body);
  boost::system::result<void> APIPutOriginator(const ui::Server::Context& context,
                                               const boost::json::value& body);
  boost::system::result<void> APIPutOriginators(const ui::Server::Context& context,
                                                const boost::json::value& body);
  boost::system::result<void> APIDeleteOriginator(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetOriginators(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetParsers(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetParser(const ui::Server::Context& context);
  boost::system::result<std::string> APIPostParser(const ui::Server::Context& context,
                                                   const boost::json::value& body);
  boost::system::result<void> APIPutParser(const ui::Server::Context& context,
                                           const boost::json::value& body);
  boost::system::result<void> APIDeleteParser(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetDefaultParser(const ui::Server::Context& context);
  boost::system::result<void> APIPutDefaultParser(const ui::Server::Context& context,
                                                  const boost::json::value& body);
  boost::system::result<std::string> APIGetParsersInUse(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetCustomNames(const ui::Server::Context& context);
  boost::system::result<void> APIPutCustomNames(const ui::Server::Context& context,
                                                const boost::json::value& body);

  // Named items of the tables "ViewLayouts", "ReportTemplates" and "ViewPresets"; `table` comes
  // from the registration, never from the request. The installed lists read their folder of
  // the installation anew on every call and need no index.
  boost::system::result<std::string> APIPostNamedItem(const ui::Server::Context& context,
                                                      const boost::json::value& body,
                                                      std::string_view table);
  boost::system::result<void> APIPutNamedItem(const ui::Server::Context& context,
                                              const boost::json::value& body,
                                              std::string_view table);
  boost::system::result<std::string> APIPostViewLayout(const ui::Server::Context& context,
                                                       const boost::json::value& body);
  boost::system::result<void> APIPutViewLayout(const ui::Server::Context& context,
                                               const boost::json::value& body);
  boost::system::result<std::string> APIPostReportTemplate(const ui::Server::Context& context,
                                                           const boost::json::value& body);
  boost::system::result<void> APIPutReportTemplate(const ui::Server::Context& context,
                                                   const boost::json::value& body);
  boost::system::result<std::string> APIPostViewPreset(const ui::Server::Context& context,
                                                       const boost::json::value& body);
  boost::system::result<void> APIPutViewPreset(const ui::Server::Context& context,
                                               const boost::json::value& body);
  boost::system::result<void> APIDeleteNamedItem(const ui::Server::Context& context,
                                                 std::string_view table);
  boost::system::result<std::string> APIGetNamedItem(const ui::Server::Context& context,
                                                     std::string_view table);
  boost::system::result<std::string> APIGetNamedItems(const ui::Server::Context& context,
                                                      std::string_view table);
  boost::system::result<std::string> APIGetNamedItemNames(const ui::Server::Context& context,
                                                          std::string_view table);
  boost::system::result<std::string> APIGetInstalledViewLayouts(
      const ui::Server::Context& context);
  boost::system::result<std::string> APIGetInstalledReportTemplates(
      const ui::Server::Context& context);
  boost::system::result<std::string> APIGetInstalledParsers(const ui::Server::Context& context);

  // Named blobs of the kinds "FD", "FC" and "FL" (also their index tables and installed
  // folders); the shared handlers take the kind from the registration.
  boost::system::result<std::string> APIPostFd(const ui::Server::Context& context,
                                               const boost::json::value& body);
  boost::system::result<std::string> APIPostFc(const ui::Server::Context& context,
                                               const boost::json::value& body);
  boost::system::result<std::string> APIPostFl(const ui::Server::Context& context,
                                               const boost::json::value& body);
  boost::system::result<void> APIPutFd(const ui::Server::Context& context,
                                       const boost::json::value& body);
  boost::system::result<void> APIPutFc(const ui::Server::Context& context,
                                       const boost::json::value& body);
  boost::system::result<void> APIPutFl(const ui::Server::Context& context,
                                       const boost::json::value& body);
  boost::system::result<void> PutNamedBlob(const ui::Server::Context& context,
                                           const boost::json::value& body, std::string_view kind);
  boost::system::result<void> APIDeleteNamedBlob(const ui::Server::Context& context,
                                                 std::string_view kind);
  boost::system::result<std::string> APIGetNamedBlob(const ui::Server::Context& context,
                                                     std::string_view kind);
  boost::system::result<std::string> APIGetNamedBlobList(const ui::Server::Context& context,
                                                         std::string_view kind);
  boost::system::result<std::string> APIGetNamedBlobNames(const ui::Server::Context& context,
                                                          std::string_view kind);
  boost::system::result<std::string> APIGetInstalledFd(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetInstalledFc(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetInstalledFl(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetInstalledFdList(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetInstalledFcList(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetInstalledFlList(const ui::Server::Context& context);
  // Features (api_feature_handlers.cpp): files only, through server/feature_files.h. Every "id"
  // query parameter is read like strtoll and must be greater than 0, else generic 22.
  // The configuration file's text as it stands.
  boost::system::result<std::string> APIGetFeature(const ui::Server::Context& context);
  // Writes the body as the configuration, created or replaced; the folder is not created.
  boost::system::result<void> APIPutFeature(const ui::Server::Context& context,
                                            const boost::json::value& body);
  // Writes `body` as a new configuration file in `folder` and returns its id. The file is
  // created new: an existing file of the id is never replaced.
  boost::system::result<std::int64_t> APIPostFeature(const std::filesystem::path& folder,
                                                     const boost::json::value& body);
  // Deletes the state file (its result ignored), then the configuration file.
  boost::system::result<void> APIDeleteFeature(const ui::Server::Context& context);
  // [[id, feature::Cfg], ...] in ascending id order.
  boost::system::result<std::string> APIGetFeatures(const ui::Server::Context& context);
  // The state file's text as it stands.
  boost::system::result<std::string> APIGetFeatureState(const ui::Server::Context& context);
  // {"suspended": true} suspends; {"suspended": false, "from": TEXT} resumes (see ResumeFeature);
  // with "from", a running feature is stopped for the change and continues from the new
  // position at once.
  boost::system::result<void> APIPutFeatureState(const ui::Server::Context& context,
                                                 const boost::json::value& body);
  // A copy of the e-mail accounts and HTTP endpoints of the configuration in effect, taken
  // without waiting for an apply in progress.
  feature::Profiles ProfilesInEffect();

  // Viewer tabs, last view request and preferences of the session user (api_view_handlers.cpp),
  // all files of that user's profile folder.
  // [view::Tab, ...] in ascending id order; a file is listed only when its tab's id is its name.
  boost::system::result<std::string> APIGetViewerTabs(const ui::Server::Context& context);
  // Stores the tab under a new id and replies {"id":N}.
  boost::system::result<std::string> APIPostViewerTab(const ui::Server::Context& context,
                                                      const boost::json::value& body);
  // Replaces the file of the tab's id, which must exist.
  boost::system::result<void> APIPutViewerTab(const ui::Server::Context& context,
                                              const boost::json::value& body);
  boost::system::result<void> APIDeleteViewerTab(const ui::Server::Context& context);
  boost::system::result<std::string> APIGetLastViewRequest(const ui::Server::Context& context);
  // Stores the body normalised through the view::Tab reader and writer.
  boost::system::result<void> APIPutLastViewRequest(const ui::Server::Context& context,
                                                    const boost::json::value& body);
  // "name" keeps only a-z and "-": the file is always in the user's profile folder.
  boost::system::result<std::string> APIGetPreference(const ui::Server::Context& context);
  boost::system::result<void> APIPutPreference(const ui::Server::Context& context,
                                               const boost::json::value& body);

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
  // The body of storage_retry_.
  void RetryStorage(std::stop_token stop);
  // RestartCollectorForStorage with the apply mutex already taken (nothing happens when `apply`
  // does not own it); the mutex is let go before the collector service is stopped and started.
  void RestartCollectorForStorage(std::unique_lock<std::mutex> apply);
  // Parts of AddAPIHandlers, one per handler file.
  void AddSecretHandlers(ui::Server& web);
  void AddUserHandlers(ui::Server& web);
  // Registers `row` when it is one of the report history handlers; false for any other row.
  bool AddReportHandler(const ApiRow& row);
  // The rows of the storage index, named-item and named-blob handlers (api_index_handlers.cpp,
  // api_named_item_handlers.cpp, api_named_blob_handlers.cpp).
  void AddIndexAPIHandlers();
  void AddNamedItemAPIHandlers();
  void AddNamedBlobAPIHandlers();
  // The rows of the feature and the viewer-profile handlers; called by AddAPIHandlers.
  void AddFeatureHandlers(ui::Server& web);
  void AddViewHandlers(ui::Server& web);
  void AddMessageAPIHandlers(ui::Server& web);
  // The status writer's producers: the history record and the full record for time `t`.
  std::string HistoryRecordProducer(std::int64_t t);
  std::string FullRecordProducer(std::int64_t t);
  // The web server's status text under its own lock, embedded as the records' "r".
  std::string WebStatusText() const;

  Clock clock_;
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
  // Written only by OpenStorage (start-up, or under the apply mutex); other threads read them
  // under storage_dir_mutex_.
  mutable std::mutex storage_dir_mutex_;
  std::filesystem::path storage_dir_;
  std::string storage_dir_utf8_;
  std::unique_ptr<strg::Supervisor> supervisor_;
  // After the index: the features read it, so they go first.
  std::unique_ptr<feature::Manager> features_;
  std::unique_ptr<feature::Profiles> accounts_;  // of the configuration in effect
  // Guards *accounts_ for the API's checks, which read a copy without waiting for an apply: an
  // apply holds apply_mutex_ while it stops features, which may take as long as a feature's
  // stop (a forwarder beside a hung server waits out its "timeout"). Written under both.
  mutable std::mutex accounts_mutex_;
  // Bound to index_ like the features, so declared after it and destroyed (stopped) before it.
  std::unique_ptr<report::Engine> report_engine_;
  // Created by the start, stopped and freed by Stop; its status text is read by the status
  // writer, which runs only in between.
  std::unique_ptr<ui::Server> web_server_;
  // After everything its producers read, so its worker is joined before they go.
  StatusWriter status_writer_;
  // Declared late: destroyed before the parts its handlers use.
  std::unique_ptr<DirectoryWatcher> dir_watcher_;
  // While no storage is open: tries to open it again whenever its folder changes (an index put
  // back), every kStorageRetryInterval. Started by the start, stopped first by Stop.
  std::jthread storage_retry_;
  // Serialises the administration handlers (configuration, storage folder and retention, e-mail
  // accounts and endpoints, secrets, certificates, TLS client lists, collector service, support
  // data, account changes) against each other, for reads as well as writes. Never held by the
  // storage index handlers, which rely on the index facade's lock.
  std::mutex admin_mutex_;
  // A collector started outside the service manager and the storage folder it went on writing
  // when a storage-dir change could not reach it (under admin_mutex_).
  std::pair<int, std::filesystem::path> unmanaged_collector_folder_;
  // Serialises the writes of viewer tabs, last view requests and preferences, so that an
  // account's quota check holds until its write.
  std::mutex profile_mutex_;
  // Serialises the changes of feature configuration files through the API, so that the check
  // of a change against the file it replaces holds until the write.
  std::mutex feature_files_mutex_;
  // Serialises the API's originator and group changes, so that a PUT's merge of the stored
  // record with the members it sends holds until its write.
  std::mutex originator_writes_mutex_;
  // The web server's last start failed; an unchanged save of the file starts it again. Under
  // apply_mutex_.
  bool ui_start_failed_ = false;
  // Serialises applying the configuration, the storage reopen and the supervisor restart between
  // the configuration watcher (and the start) and the administration handlers. Taken after
  // admin_mutex_, never before it.
  std::mutex apply_mutex_;
  // Set while an apply stops the web server, whose I/O threads must then not wait for apply_mutex_.
  std::atomic<bool> web_stopping_{false};
  // The key a section reader refused during the current apply, for the error line.
  RefusedKey refused_key_;
  // Set once a start got past the time zone: from then on the destructor must stop the server.
  bool started_ = false;
  // Last, so destroyed first: after Stop, the destructor waits up to 20 s for running test
  // jobs, which hold copies of what they use and the shared job state, never the server.
  TestJobs test_jobs_;
};

// The port of the management API as the "/ui" section of server.config.json sets it (none
// while the API is off or there is no file), for add_firewall and remove_firewall.
struct ListenerPorts;
ListenerPorts ServerListenerPorts();

}  // namespace core
