#include "server/server.h"

#include <algorithm>
#include <limits>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include <boost/json.hpp>
#include <date/tz.h>
#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include "core/config_file.h"
#include "core/core_common.h"
#include "core/directory_watcher.h"
#include "core/files.h"
#include "core/log.h"
#include "core/log_cleanup.h"
#include "core/opd_log.h"
#include "core/service_control.h"
#include "core/status_record.h"
#include "core/service_shell.h"
#include "core/text.h"
#include "email/send_email.h"
#include "features/feature_manager.h"
#include "features/profiles.h"
#include "platform/os_version.h"
#include "report/engine.h"
#include "report/engine_cfg_json.h"
#include "server/server_cfg_json.h"
#include "storage/hour_checks.h"
#include "storage/index.h"
#include "storage/reader.h"
#include "storage/index_schema.h"
#include "storage/supervisor.h"
#include "storage/supervisor_config.h"
#include "storage/supervisor_config_json.h"
#include "users_db/default_rights.h"
#include "web_ui/server.h"

namespace core {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::result;

namespace {

constexpr char kServerConfigName[] = "server.config.json";
constexpr char kIndexFileName[] = "storage7.index";

std::int64_t NowSeconds() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
      .time_since_epoch()
      .count();
}

std::string PathText(const fs::path& p) { return AnsiToUtf8(p.native()); }

fs::path ServerConfigFile() { return GetServerConfigDir(false) / kServerConfigName; }

// The section `name` of the configuration, or null when it is missing or not an object: every
// section reader takes null as "all defaults".
const json::value& Section(const json::object* root, std::string_view name) {
  static const json::value kNoSection;
  if (root == nullptr) return kNoSection;
  const json::value* v = root->if_contains(name);
  return v != nullptr && v->is_object() ? *v : kNoSection;
}

}  // namespace

Server::Server() : Server([] { return std::chrono::system_clock::now(); }) {}

Server::Server(Clock clock)
    : clock_(std::move(clock)),
      index_(std::make_unique<strg::Index>()),
      supervisor_(std::make_unique<strg::Supervisor>()),
      features_(std::make_unique<feature::Manager>(*index_)),
      accounts_(std::make_unique<feature::Profiles>()),
      report_engine_(std::make_unique<report::Engine>(*index_, clock_)) {
  status_writer_.SetProducers([this](std::int64_t t) { return FullRecordProducer(t); },
                              [this](std::int64_t t) { return HistoryRecordProducer(t); });
}

Server::~Server() {
  if (!started_) return;
  try {
    Stop();
  } catch (const std::exception& e) {
    spdlog::error("[Main] Server shutdown failed: {}", ExceptionMessage(e));
  } catch (...) {
    LogErrorLine("[Main] Server shutdown failed.");
  }
}

bool Server::StartServer() {
  start_time_.store(NowSeconds());
  SetupLogging();
  spdlog::info("[Main] >>> Brindle Server version {}, Windows OS {}", kVersion,
               platform::GetOsVersion());
  RaiseOpenFileLimit();

  LoadTimeZone();
  if (default_tz_ == nullptr || tz_ == nullptr) {
    LogErrorLine("[Main] Server failed to start: timezone database unavailable.");
    return false;
  }
  // From here on a failed start leaves parts running that only Stop takes down.
  started_ = true;

  // The folders are watched before their first read below: a file that arrives between that
  // read and the start of the watcher's thread is applied once the thread runs.
  dir_watcher_ = std::make_unique<DirectoryWatcher>();
  dir_watcher_->AddWatch(GetServerConfigDir(true), [this] { LoadConfig(); });
  dir_watcher_->AddWatch(GetStorageConfigDir(true), [this] { OnStorageConfigChanged(); });
  dir_watcher_->AddWatch(GetFeatureConfigsDir(true), [this] { OnFeatureConfigsChanged(); });
  dir_watcher_->Arm();

  // Handlers are registered here, before the "/ui" section opens a listener.
  web_server_.reset();
  ui_cfg_ = {};
  web_server_ = std::make_unique<ui::Server>(kWebAgent);
  AddAPIHandlers();

  secrets_dir_ = std::make_unique<fs::path>(GetSecretsDir(true));
  certificates_dir_ = std::make_unique<fs::path>(GetCertificatesDir(true));

  // The default storage configuration is written only where there is no file at all: a file
  // that exists but cannot be read or parsed must not silently send the messages to a new,
  // empty storage. OpenStorage reports it and the server runs without storage until it is
  // repaired.
  if (auto folder = LoadStorageConfig(true);
      !folder && folder.error() == errc::no_such_file_or_directory) {
    const fs::path dir = GetCommonAppDataDir() / "SyslogStorage7";
    EnsureDirectory(dir, true);
    if (auto saved = SaveStorageConfig(dir); !saved) {
      LogError1("[Main] Failed to write default storage path: {}", ErrorMessage(saved.error()));
      if (auto again = SaveStorageConfig(dir); !again)
        LogError1("[Main] Failed to write default storage path (retry): {}",
                  ErrorMessage(again.error()));
    }
  }

  if (!OpenUsersDb()) {
    LogErrorLine("[Main] Server failed to start: users database unavailable.");
    return false;
  }

  OpenStorage();
  // Started whatever the storage's state: the history is usable without storage, and the
  // configuration load below starts the engine thread.
  report_engine_->Start(GetReportsDbFile(), tz_);

  CreateDefaultConfig();
  if (!LoadConfig()) {
    LogErrorLine("[Main] Server failed to start: configuration could not be loaded.");
    return false;
  }

  if (IsStorageOpen()) {
    LogInfo("[Main] Server started successfully.");
  } else {
    LogErrorLine(
        "[Main] Server started without syslog storage; storage APIs and exporters will be "
        "unavailable until storage opens.");
  }

  status_writer_.Start(GetServerStatusFile(true), GetServerDir(true) / "status_history",
                       server_cfg_.status, StartTime());

  dir_watcher_->Start(server_cfg_.dir_watch_poll_interval * 1000u);
  storage_retry_ = std::jthread([this](std::stop_token stop) { RetryStorage(std::move(stop)); });
  return true;
}

void Server::Stop() {
  stop_time_.store(NowSeconds());
  status_writer_.Finish(StopTime());
  log_watcher_.Stop();
  // The watcher and the retry go first: they reopen the storage and restart the supervisor.
  if (storage_retry_.joinable()) {
    storage_retry_.request_stop();
    storage_retry_.join();
  }
  dir_watcher_.reset();
  if (web_server_) {
    web_server_->Stop();
    web_server_.reset();
  }
  ui_cfg_ = {};
  report_engine_->Stop();
  supervisor_->Stop();
  features_->StopAll();
  // Closed only after everything that reads it has stopped.
  index_->Close();
  secrets_dir_.reset();
  certificates_dir_.reset();
  // A later start of this object reads and applies the configuration afresh: what it applied
  // (listener, features, supervisor, report settings) has just been taken down.
  config_text_.clear();
  config_.reset();
  started_ = false;
  LogInfo("[Main] <<< Server stopped.");
}

void Server::SetupLogging() {
  auto sink = std::make_shared<hvxcpp::OpdLog>(GetServerLogsDir(true),
                                               hvxcpp::OpdLog::kDefaultMaxBytes,
                                               hvxcpp::OpdLog::kDefaultMaxFiles);
  if (log_sink_) RemoveLogSink(log_sink_);
  AddLogSink(sink);
  log_sink_ = std::move(sink);

  spdlog::flush_on(spdlog::level::debug);
  spdlog::set_level(spdlog::level::debug);
  spdlog::set_formatter(std::make_unique<spdlog::pattern_formatter>(
      kLogPattern, spdlog::pattern_time_type::local, std::string("\r\n")));
}

result<void> Server::ApplyLoggingConfig(const json::value& config) {
  auto limits = ReadLoggingLimits(
      config, {hvxcpp::OpdLog::kDefaultMaxBytes, hvxcpp::OpdLog::kDefaultMaxFiles},
      &refused_key_);
  if (!limits) return limits.error();
  // No section is the defaults, also when an earlier file set other limits.
  const LoggingLimits applied = limits->value_or(
      LoggingLimits{hvxcpp::OpdLog::kDefaultMaxBytes, hvxcpp::OpdLog::kDefaultMaxFiles});
  if (log_sink_) {
    if (auto ec = log_sink_->Cleanup(applied.max_logs_size, applied.max_file_count)) return ec;
    log_sink_->SetLimits(applied.max_logs_size, applied.max_file_count);
  }
  return {};
}

// ---- time zone ----

void Server::LoadTimeZone() {
  default_tz_ = nullptr;
  tz_ = nullptr;
  try {
    default_tz_ = date::current_zone();
  } catch (const std::exception& e) {
    spdlog::error("[Main] Failed to initialize timezones. {}", ExceptionMessage(e));
  }
  if (default_tz_ == nullptr) {
    try {
      default_tz_ = date::locate_zone("Etc/UTC");
    } catch (const std::exception& e) {
      spdlog::error("[Main] Failed to initialize UTC timezone. {}", ExceptionMessage(e));
    }
  }
  if (default_tz_ == nullptr) return;

  // The top-level member, read once per start: the "/server" key of the same name is kept only.
  std::string name;
  if (auto config = ReadJsonFile(ServerConfigFile()); config && config->is_object()) {
    if (const json::value* v = config->get_object().if_contains("timezone"); v && v->is_string())
      name = v->get_string();
  }
  LogTimeZone(name);
}

void Server::LogTimeZone(std::string_view name) {
  if (name.empty()) {
    tz_ = default_tz_;
  } else {
    try {
      tz_ = date::locate_zone(name);
    } catch (const std::exception& e) {
      spdlog::error("[Main] Failed to initialize timezone ({}). {}", name, ExceptionMessage(e));
      tz_ = default_tz_;
    }
  }
  if (tz_ != nullptr) {
    spdlog::info("[Main] Timezone: {}", tz_->name());
  } else {
    LogErrorLine("[Main] No timezone available.");
  }
}

// ---- users database ----

bool Server::OpenUsersDb() {
  const fs::path& file = GetUsersDbFile(true);
  // The cached getter creates the folder only on its first call.
  EnsureDirectory(file.parent_path(), true);
  return users::PrepareUsersDb(file);
}

// ---- storage ----

bool Server::IsStorageOpen() { return index_->IsOpen(); }

void Server::OpenStorage() {
  TextPosition error_at;
  auto folder = LoadStorageConfig(true, &error_at);
  if (!folder) {
    // The file is named: the administrator has to find and repair it.
    LogError1("[Main] Failed to locate syslog storage: {}",
              fmt::format("{} ({})", PathText(GetStorageConfigFile(false)),
                          ConfigLoadErrorText(folder.error(), error_at)));
    return;
  }
  // An empty or relative folder would put the index wherever the process happens to run.
  if (folder->empty() || folder->is_relative()) {
    LogError1("[Main] Failed to locate syslog storage: {}",
              ErrorMessage(errc::make_error_code(errc::invalid_argument)));
    return;
  }
  if (*folder == storage_dir_ && IsStorageOpen()) return;

  const bool had_folder = !storage_dir_.empty();
  // The features and the report tasks read the old storage: they stop before it closes and
  // StartStorageConsumers starts them again.
  if (had_folder) {
    features_->StopAll();
    report_engine_->Stop();
  }
  supervisor_->Stop();
  index_->Close();
  strg::WatchStorageHours({});

  {
    std::lock_guard lock(storage_dir_mutex_);
    storage_dir_ = std::move(*folder);
    storage_dir_utf8_ = PathText(storage_dir_);
  }
  LogInfo(fmt::format("[Main] Syslog storage: {}", storage_dir_utf8_));

  bool usable = true;
  std::error_code exists_ec;
  if (fs::exists(storage_dir_ / kIndexFileName, exists_ec)) {
    auto version = strg::ReadStorageVersion(storage_dir_);
    if (!version) {
      LogError2("[Main] Failed to read syslog storage version: {}. Error: {}", storage_dir_utf8_,
                ErrorMessage(version.error()));
      usable = false;
    } else if (!*version) {
      LogInfo(fmt::format("[Main] Syslog storage index has no version; recreating: {}",
                          storage_dir_utf8_));
      if (auto deleted = strg::DeleteStorageIndex(storage_dir_); !deleted) {
        LogError2("[Main] Failed to delete syslog storage index: {}. Error: {}",
                  storage_dir_utf8_, ErrorMessage(deleted.error()));
        usable = false;
      } else {
        usable = CreateStorage();
      }
    }
  } else {
    usable = CreateStorage();
  }

  if (usable) {
    if (auto opened = index_->Open(storage_dir_, tz_); !opened) {
      LogError2("[Main] Failed to open syslog storage: {}. Error: {}", storage_dir_utf8_,
                ErrorMessage(opened.error()));
    } else {
      // From now on an hour file that goes away other than by retention is named unreadable;
      // one walk notes the hours there are.
      strg::WatchStorageHours(storage_dir_);
      (void)strg::Reader::CollectFileSpans(storage_dir_, tz_,
                                           std::numeric_limits<std::int64_t>::min(),
                                           std::numeric_limits<std::int64_t>::max());
    }
  }

  // On the first open of a start the configuration load that follows starts the consumers.
  if (had_folder) StartStorageConsumers();
}

bool Server::CreateStorage() {
  auto created = strg::CreateStorage(storage_dir_, tz_ != nullptr ? tz_->name() : "");
  if (!created) {
    LogError2("[Main] Failed to create syslog storage in: {}. Error: {}", storage_dir_utf8_,
              ErrorMessage(created.error()));
    return false;
  }
  return true;
}

void Server::LogSupervisorFailure(const result<void>& applied) {
  if (applied) return;
  LogError2("[Main] Failed to apply storage supervisor settings from {}: {}",
            PathText(ServerConfigFile()),
            refused_key_.empty() ? ErrorMessage(applied.error()) : refused_key_.Text());
  refused_key_ = {};
}

void Server::RetryStorage(std::stop_token stop) {
  // A folder left as it was when an open failed would fail the same way: only a change of it
  // (the index put back or repaired) is worth another open and its log lines.
  constexpr std::chrono::seconds kStorageRetryInterval{5};
  std::optional<std::pair<fs::path, DirectoryStamp>> failed;
  std::mutex m;
  std::condition_variable_any cv;
  for (;;) {
    {
      std::unique_lock lock(m);
      cv.wait_for(lock, stop, kStorageRetryInterval, [] { return false; });
    }
    if (stop.stop_requested()) return;
    if (IsStorageOpen()) {
      failed.reset();
      continue;
    }
    const fs::path folder = StorageDir();
    if (folder.empty()) continue;
    const DirectoryStamp stamp = GetDirectoryStamp(folder);
    if (failed && failed->first == folder && failed->second == stamp) continue;
    try {
      RestartCollectorForStorage(LockApply());
    } catch (const std::exception& e) {
      LogError1("[Main] Failed to open syslog storage again: {}", ExceptionMessage(e));
    }
    if (IsStorageOpen()) {
      LogInfo(fmt::format("[Main] Syslog storage is open again: {}", PathText(folder)));
      failed.reset();
    } else {
      failed.emplace(folder, GetDirectoryStamp(folder));
    }
  }
}

void Server::StartStorageConsumers() {
  report_engine_->Start(GetReportsDbFile(), tz_);
  if (config_) {
    (void)ApplyReportsConfig(*config_);
    LogSupervisorFailure(ApplySupervisorConfig(*config_));
  }
  try {
    ApplyFeatures();
  } catch (const std::exception& e) {
    LogError1("[Main] Failed to update features: {}", ExceptionMessage(e));
  } catch (...) {
    LogErrorLine("[Main] Failed to update features.");
  }
}

void Server::ApplyFeatures() {
  if (auto applied = features_->Apply(*accounts_); !applied)
    LogError1("[Main] Failed to update features: {}", ErrorMessage(applied.error()));
}

void Server::OnFeatureConfigsChanged() {
  std::lock_guard apply(apply_mutex_);
  StatusWriter::PauseGuard pause(status_writer_);
  try {
    ApplyFeatures();
  } catch (const std::exception& e) {
    LogError1("[Main] Failed to update features: {}", ExceptionMessage(e));
  } catch (...) {
    LogErrorLine("[Main] Failed to update features.");
  }
}

fs::path Server::StorageDir() const {
  std::lock_guard lock(storage_dir_mutex_);
  return storage_dir_;
}

void Server::RestartCollectorForStorage() { RestartCollectorForStorage(LockApply()); }

void Server::RestartCollectorForStorage(std::unique_lock<std::mutex> apply) {
  fs::path before;
  fs::path after;
  {
    if (!apply.owns_lock()) return;
    before = storage_dir_;
    // No status record while the storage folder and the supervisor change under it.
    StatusWriter::PauseGuard pause(status_writer_);
    OpenStorage();
    if (config_) {
      LogSupervisorFailure(ApplySupervisorConfig(*config_));
    }
    after = storage_dir_;
    // The collector's stop and start below may take minutes: configuration applies go on.
    apply.unlock();
  }
  if (after == before || !QueryCollectorService(kCollectorServiceName)) return;
  LogInfo("[Main] Restarting syslog collector to apply new storage folder...");
  if (auto ec = StopCollectorService(kCollectorServiceName)) {
    spdlog::error("[Main] Failed to stop syslog collector after storage folder change. Error {}.",
                  ec.value());
    return;
  }
  if (auto ec = StartCollectorService(kCollectorServiceName))
    spdlog::error(
        "[Main] Failed to start syslog collector after storage folder change. Error {}.",
        ec.value());
}

void Server::OnStorageConfigChanged() {
  try {
    RestartCollectorForStorage();
  } catch (const std::exception& e) {
    LogError1("[Main] Failed to apply storage folder change: {}", ExceptionMessage(e));
  } catch (...) {
    LogErrorLine("[Main] Failed to apply storage folder change.");
  }
}

// ---- server.config.json ----

bool Server::LoadConfig() {
  std::lock_guard apply(apply_mutex_);
  const fs::path path = ServerConfigFile();
  const std::string path_text = PathText(path);
  TextPosition error_at;
  auto value = LoadServerConfigFile(path, config_text_, &error_at);
  if (!value) {
    LogError2("[Main] Failed to load configuration from {} ({})", path_text,
              ConfigLoadErrorText(value.error(), error_at));
    return false;
  }
  if (value->is_null()) {  // the same text as last time
    // Saving it again starts the web server again when its start failed (its port was
    // taken, say): nothing else would bring the API back.
    if (ui_start_failed_ && config_) (void)ApplyUiConfig(*config_);
    return true;
  }
  spdlog::debug("[Main] Configuration loaded from {}", path_text);
  StatusWriter::PauseGuard pause(status_writer_);
  config_ = std::make_unique<json::value>(std::move(*value));

  std::string failure;
  bool known_failure = true;
  refused_key_ = {};
  try {
    if (auto applied = ApplyConfig(); !applied) {
      failure = refused_key_.empty() ? ErrorMessage(applied.error()) : refused_key_.Text();
    } else {
      ApplyFeatures();
      last_good_config_ = std::make_unique<json::value>(*config_);
      last_good_text_ = config_text_;
      return true;
    }
  } catch (const std::exception& e) {
    failure = ExceptionMessage(e);
  } catch (...) {
    known_failure = false;
  }
  if (known_failure) {
    LogError2("[Main] Failed to apply configuration from {}: {}", path_text, failure);
  } else {
    LogError1("[Main] Failed to apply configuration from {}.", path_text);
  }
  RevertToLastGoodConfig();
  return false;
}

void Server::RevertToLastGoodConfig() {
  if (!last_good_config_) return;
  LogErrorLine("[Main] Reverting to the last good configuration.");
  // The failed text stays the last text read, so the same file is not applied again until it
  // changes; the history receives the good text under a new name.
  std::string failed_text = std::move(config_text_);
  config_text_ = last_good_text_;
  config_ = std::make_unique<json::value>(*last_good_config_);
  try {
    if (auto applied = ApplyConfig(); !applied) {
      LogError1("[Main] Failed to revert to the last good configuration: {}",
                ErrorMessage(applied.error()));
    } else {
      ApplyFeatures();
    }
  } catch (const std::exception& e) {
    LogError1("[Main] Failed to revert to the last good configuration: {}", ExceptionMessage(e));
  } catch (...) {
    LogErrorLine("[Main] Failed to revert to the last good configuration.");
  }
  config_text_ = std::move(failed_text);
}

result<void> Server::ApplyConfig() {
  const json::value& config = *config_;
  const json::object* root = config.if_object();

  // A section that is missing (or not an object) is its defaults, also when an earlier file
  // had it: what a file leaves out never keeps the values of the file before.
  server_cfg_ = json::value_to<ServerCfg>(Section(root, "server"));
  {
    feature::Profiles loaded = feature::LoadProfiles(config);
    std::lock_guard lock(accounts_mutex_);
    *accounts_ = std::move(loaded);
  }

  log_watcher_.Stop();
  if (!server_cfg_.send_errors) {
    // A later start of the log watcher begins at the logs' current ends, not at old positions.
    (void)DeleteFileWithRetry(GetServerStateDir() / "server_logs.state.json");
    (void)DeleteFileWithRetry(GetServerStateDir() / "collector_logs.state.json");
  } else if (std::optional<SmtpProfile> account =
                 accounts_->FindSmtpProfile(server_cfg_.send_errors_account)) {
    // An unknown account name leaves the watcher stopped, silently. The watcher keeps its own
    // copy of the account: a later apply replaces the accounts under it.
    for (const std::string& warning : feature::AccountWarnings(*account))
      LogWarningLine("[Main] " + warning);
    log_watcher_.Start(
        [account = std::move(*account)](const std::string& recipients,
                                        const std::string& subject, const std::string& body) {
          return feature::SendEmail(account, recipients, subject, body, false).error_text;
        },
        server_cfg_.send_errors_to);
  }

  if (auto logging = ApplyLoggingConfig(config); !logging) return logging.error();
  if (auto ui = ApplyUiConfig(config); !ui) return ui.error();
  if (auto supervisor = ApplySupervisorConfig(config); !supervisor) return supervisor.error();
  if (auto reports = ApplyReportsConfig(config); !reports) return reports.error();

  const std::int64_t now = NowSeconds();
  last_config_time_.store(now);
  const fs::path& history = GetConfigHistoryDir();
  const fs::path copy = history / fmt::format("{}.json", now);
  if (auto written = WriteFileData(copy, config_text_, WriteMode::Overwrite); !written)
    LogError2("[Main] Failed to write configuration to {}. {}", PathText(copy),
              ErrorMessage(written.error()));
  (void)TrimFolder(history, server_cfg_.max_config_backups);
  return {};
}

result<void> Server::ApplyReportsConfig(const json::value& config) {
  // No section is the defaults: the engine runs ("active" is true unless the file says no).
  report_engine_->Configure(json::value_to<report::EngineCfg>(Section(config.if_object(),
                                                                      "reports")));
  return {};
}

report::Records& Server::ReportRecords() noexcept { return report_engine_->GetRecords(); }

bool Server::ReportEngineRunning() const noexcept { return report_engine_->IsRunning(); }

void Server::CreateDefaultConfig() {
  const fs::path path = GetServerConfigDir(true) / kServerConfigName;
  EnsureDirectory(path.parent_path(), true);
  std::error_code ec;
  // A file we cannot even look at is left alone too: the load that follows reports it.
  if (fs::exists(path, ec) || ec) return;
  LogInfo("[Main] Configuration file is missing, creating default configuration.");
  json::object config;
  config["version"] = "7";
  config["reports"] = json::object{{"out_dir", PathText(GetDefaultReportsDir())}};
  if (auto written = WriteJsonFile(path, config); !written)
    LogError1("[Main] Failed to write default configuration: {}", ErrorMessage(written.error()));
}

// ---- web server ----

result<void> Server::ApplyUiConfig(const json::value& config) {
  ui::ServerConfig wanted;
  if (const json::object* root = config.if_object())
    if (const json::value* v = root->if_contains("ui"); v && v->is_object())
      wanted = json::value_to<ui::ServerConfig>(*v);
  if (wanted == ui_cfg_ || !web_server_) return {};
  const ui::ServerConfig previous = ui_cfg_;
  ui_cfg_ = std::move(wanted);
  // The write was tried before its reply; what fails now (the port taken since) must not leave
  // the server without its API. A running API moves without giving up its port for a moment
  // (another program could take it between a stop and a start), and stays as it was when the
  // new listener cannot be made; the status says why the new one is not there. An unchanged
  // save of the file tries the new settings again.
  web_stopping_.store(true);
  if (previous.active && ui_cfg_.active) {
    ui_start_failed_ = !web_server_->Replace(ui_cfg_);
  } else {
    if (previous.active) web_server_->Stop();
    ui_start_failed_ = ui_cfg_.active && !web_server_->Start(ui_cfg_);
  }
  web_stopping_.store(false);
  if (!ui_start_failed_) return {};
  ui_cfg_.active = false;
  if (previous.active) {
    const std::string failure = web_server_->LastStartError();
    // Port() is not 0 when the running listener was kept.
    if (web_server_->Port() != 0 || web_server_->Start(previous)) {
      ui_cfg_ = previous;
      web_server_->NoteFailedStart(failure);
      LogError2("[Main] The management API keeps listening on {}: the new settings did not start "
                "({}).",
                fmt::format("{}/{}", previous.local_ip, previous.port), failure);
    }
  }
  return {};
}

// ---- storage supervisor ----

void Server::CheckRetentionSettings(strg::SupervisorConfig& config) {
  config.keep_hours = 0;
  config.keep_gb = 0;
  if (!IsStorageOpen()) {
    LogWarningLine(
        "[Main] Syslog storage is not open; file deletion by retention period and size limit "
        "is paused.");
    return;
  }
  if (auto hours = index_->GetSettingInt("KeepHours"); !hours) {
    LogWarning(
        "[Main] Failed to read storage retention period (KeepHours): {}. Age-based file "
        "deletion is paused.",
        ErrorMessage(hours.error()));
  } else if (*hours >= 1 && *hours <= strg::kMaxKeepHours) {
    config.keep_hours = static_cast<std::uint32_t>(*hours);
  } else {
    spdlog::warn(
        "[Main] Storage retention period is missing or invalid (KeepHours={}). Age-based file "
        "deletion is paused.",
        *hours);
  }
  if (auto gb = index_->GetSettingInt("KeepGB"); !gb) {
    LogWarning(
        "[Main] Failed to read storage size limit (KeepGB): {}. Size-based file deletion is "
        "paused.",
        ErrorMessage(gb.error()));
  } else if (*gb >= 1 && *gb <= strg::kMaxKeepGb) {
    config.keep_gb = static_cast<std::uint32_t>(*gb);
  } else {
    spdlog::warn(
        "[Main] Storage size limit is missing or invalid (KeepGB={}). Size-based file deletion "
        "is paused.",
        *gb);
  }
}

result<void> Server::ApplySupervisorConfig(const json::value& config) {
  static const json::value kNoSection;
  const json::value* section = &kNoSection;
  if (const json::object* root = config.if_object())
    if (const json::value* storage = root->if_contains("storage"); storage && storage->is_object())
      if (const json::value* v = storage->get_object().if_contains("supervisor");
          v && v->is_object())
        section = v;
  auto settings = strg::ReadSupervisorConfig(*section, &refused_key_);
  if (!settings) {
    refused_key_.Prefix("/storage/supervisor");
    return settings.error();
  }
  CheckRetentionSettings(*settings);
  // Without an open storage the supervisor has nothing to keep or archive (and would warn that
  // retention is not set although it is): it starts when the storage opens again.
  if (storage_dir_.empty() || !IsStorageOpen()) return {};
  // Restarts the worker only when the folder, a limit, the archive settings or the zone moved.
  if (auto applied = supervisor_->ApplyConfig(storage_dir_, *settings, tz_); !applied)
    return applied.error();
  return {};
}

// ---- status records ----

namespace {

StatusRecordValues StatusValues(std::int64_t t, std::int64_t config_time, std::int64_t start,
                                std::int64_t stop, std::string_view supervisor,
                                std::string_view web_server, std::string_view features,
                                bool report_engine) {
  StatusRecordValues v;
  v.time = t;
  v.config_time = config_time;
  v.version = Server::kVersion;
  v.features = features;
  v.web_server = web_server;
  v.supervisor = supervisor;
  v.report_engine_running = report_engine;
  v.start_time = start;
  v.stop_time = stop;
  return v;
}

}  // namespace

std::string Server::WebStatusText() const {
  return web_server_ ? web_server_->WebStatus() : std::string(ui::Server::kStoppedStatus);
}

std::string Server::HistoryRecordProducer(std::int64_t t) {
  const std::string features = features_->StatusJson();
  const std::string supervisor = supervisor_->StatusJson();
  const std::string web = WebStatusText();
  return FormatHistoryRecord(
      StatusValues(t, LastConfigTime(), StartTime(), StopTime(), supervisor, web, features,
                   ReportEngineRunning()));
}

std::string Server::FullRecordProducer(std::int64_t t) {
  const std::string features = features_->StatusJson();
  const std::string supervisor = supervisor_->StatusJson();
  const std::string archive = supervisor_->ActiveArchiveFolder();
  std::string storage_dir;
  {
    std::lock_guard lock(storage_dir_mutex_);
    storage_dir = storage_dir_utf8_;
  }
  StatusStorageValues storage;
  storage.time_zone = tz_ != nullptr ? tz_->name() : std::string_view();
  storage.storage_dir = storage_dir;
  storage.storage_open = index_->IsOpen();
  storage.archive_location = archive;
  const std::string web = WebStatusText();
  return FormatFullStatusRecord(
      StatusValues(t, LastConfigTime(), StartTime(), StopTime(), supervisor, web, features,
                   ReportEngineRunning()),
      storage);
}

ListenerPorts ServerListenerPorts() {
  ListenerPorts out;
  out.file = GetServerConfigDir(false) / kServerConfigName;
  std::error_code exists_ec;
  if (!fs::exists(out.file, exists_ec) && !exists_ec) {
    out.file_missing = true;  // the default configuration has no "/ui": the API is off
    return out;
  }
  auto text = ReadJsonFileText(out.file);
  if (!text) {
    out.error = text.error();
    return out;
  }
  boost::system::error_code parse_ec;
  const json::value config = json::parse(*text, parse_ec);
  if (parse_ec) {
    out.error = parse_ec;
    out.error_text = ConfigLoadErrorText(parse_ec, JsonErrorPosition(*text));
    return out;
  }
  ui::ServerConfig ui_cfg;
  if (const json::object* root = config.if_object())
    if (const json::value* v = root->if_contains("ui"); v && v->is_object())
      ui_cfg = json::value_to<ui::ServerConfig>(*v);
  if (ui_cfg.active)
    out.ports.push_back({ui_cfg.port, "tcp", ui_cfg.local_ip,
                         ui_cfg.https ? "management API over HTTPS" : "management API over HTTP"});
  return out;
}

}  // namespace core
