// The collector's start and stop sequences, its configuration applies (at start and on every
// change of collector.config.json) and the choice of storage.

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "collector/buffer.h"
#include "collector/collector.h"
#include "collector/core_collector_config_json.h"
#include "core/config_file.h"
#include "core/core_common.h"
#include "core/directory_watcher.h"
#include "core/files.h"
#include "core/status_writer.h"
#include "core/service_shell.h"
#include "core/text.h"
#include "core/waits.h"
#include "platform/os_version.h"
#include "storage/writer.h"
#include "syslog/preprocessor/preprocessor_config_json.h"
#include "syslog/receiver/receiver_config_json.h"
#include "syslog/receiver/syslog_receiver.h"

namespace core {

namespace fs = std::filesystem;
namespace json = boost::json;
using boost::system::result;

namespace {

constexpr std::uint64_t kDefaultNetThreads = 2;
constexpr std::uint64_t kMaxNetThreads = 16;

std::int64_t NowSeconds() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
      .time_since_epoch()
      .count();
}

std::string PathText(const fs::path& p) { return AnsiToUtf8(p.native()); }

fs::path ConfigHistoryDir() { return GetCollectorDir(true) / "config_history"; }
fs::path StatusDir() { return GetCollectorDir(true) / "status"; }
fs::path StatusHistoryDir() { return GetCollectorDir(true) / "status_history"; }

// `/collector/net_thread_count` of the document as it is read before any apply: an integer of
// 1 or more, else the default; never more than the machine's threads nor 16.
std::uint64_t NetThreadCount(const json::value& config) {
  std::uint64_t count = kDefaultNetThreads;
  if (const json::object* root = config.if_object())
    if (const json::value* section = root->if_contains("collector"))
      if (const json::object* o = section->if_object())
        if (const json::value* v = o->if_contains("net_thread_count")) {
          if (v->is_int64() && v->get_int64() >= 1)
            count = static_cast<std::uint64_t>(v->get_int64());
          if (v->is_uint64() && v->get_uint64() >= 1) count = v->get_uint64();
        }
  std::uint64_t hardware = std::max(1u, std::thread::hardware_concurrency());
  hardware = std::min(hardware, kMaxNetThreads);
  return std::min(count, hardware);
}

// No listener at all; the retry interval as a default receiver configuration has it.
syslog::SyslogReceiverConfig EmptyReceiverConfig() { return {}; }

}  // namespace

bool Collector::StartServer() {
  try {
    start_time_.store(NowSeconds());
    if (!OpenLog(start_time_.load()))
      spdlog::error("[Main] Failed to open collector log in {}.",
                    PathText(GetCollectorLogsDir(false)));
    spdlog::info("[Main] >>> Brindle Collector version {}, Windows OS {}", kVersion,
                 platform::GetOsVersion());
    RaiseOpenFileLimit();

    // The folder is watched before the configuration's first read: an edit that lands
    // between that read and the start of the watcher's thread is applied once the thread runs.
    const fs::path config_file = GetCollectorConfigFile();
    dir_watcher_ = std::make_unique<DirectoryWatcher>();
    dir_watcher_->AddWatch(EnsureDirectory(config_file.parent_path(), true),
                           [this] { ReloadConfig(); });
    dir_watcher_->Arm();
    WriteDefaultCollectorConfig();
    TextPosition error_at;
    auto loaded = LoadServerConfigFile(config_file, last_loaded_text_, &error_at);
    if (!loaded) {
      spdlog::error("[Main] Failed to load configuration from {} ({})", PathText(config_file),
                    ConfigLoadErrorText(loaded.error(), error_at));
      dir_watcher_.reset();
      return false;
    }
    spdlog::debug("[Main] Configuration loaded from {}", PathText(config_file));

    receiver_.reset();
    receiver_ = std::make_unique<syslog::SyslogReceiver>(NetThreadCount(*loaded), MessageHandler(),
                                                         FlowGate(), DropHandler());
    if (auto applied = ApplyConfig(*loaded); !applied) {
      spdlog::error("[Main] Failed to start collector: {}", ErrorMessage(applied.error()));
      Stop();
      return false;
    }

    dir_watcher_->Start(config_.dir_watch_poll_interval * 1000u);

    status_writer_->Start(EnsureDirectory(StatusDir(), true) / "collector.status.json",
                          EnsureDirectory(StatusHistoryDir(), true), config_.status,
                          start_time_.load());

    boost::system::error_code started;
    std::string failure;
    {
      // The watcher runs already: a change it applies now must not meet a half-started buffer.
      std::lock_guard apply(apply_mutex_);
      started = buffer_->Start();
      if (started) {
        failure = ErrorMessage(started);
      } else if (!StorageOpen()) {
        spdlog::error("[Main] Collector started without syslog storage; not accepting syslog.");
      } else {
        failure = LogListenerStart();
      }
    }
    if (!failure.empty()) {
      spdlog::error("[Main] Failed to start collector: {}", failure);
      {
        std::lock_guard lock(start_failure_mutex_);
        start_failure_ = failure;
      }
      Stop();  // without the lock: it joins the watcher, whose apply may be waiting for it
      return false;
    }
    storage_retry_ = std::jthread([this](std::stop_token stop) { RunStorageRetry(stop); });
    return true;
  } catch (const std::exception& e) {
    spdlog::error("[Main] Failed to start collector: {}", ExceptionMessage(e));
  } catch (...) {
    spdlog::error("[Main] Failed to start collector.");
  }
  try {
    Stop();
  } catch (...) {
    // The start has failed already; the destructor has nothing left to add.
  }
  return false;
}

std::string Collector::LogListenerStart() {
  const syslog::SyslogReceiver::ListenerCount count =
      receiver_ ? receiver_->CountListeners() : syslog::SyslogReceiver::ListenerCount{};
  const std::string storage = PathText(storage_folder_);
  if (count.configured == 0) {
    spdlog::warn(
        "[Main] Collector started successfully. Syslog storage: {}; no listener is configured, "
        "nothing is received.",
        storage);
  } else if (count.open == count.configured) {
    spdlog::info("[Main] Collector started successfully. Syslog storage: {}; {} of {} "
                 "listener(s) open.",
                 storage, count.open, count.configured);
  } else if (count.open != 0) {
    const std::string retry =
        config_.bind_retry_interval == 0
            ? std::string("are not tried again until the configuration changes")
            : fmt::format("are tried again every {} s", config_.bind_retry_interval);
    spdlog::warn(
        "[Main] Collector started with {} of {} listener(s) open; the others failed (see "
        "\"Failed to create interface\" above) and {}. Syslog storage: {}",
        count.open, count.configured, retry, storage);
  } else {
    // A collector that receives nothing must not look like one that runs: the service's start
    // fails, and its manager (or the init system) decides when to try again.
    return fmt::format(
        "none of the {} configured listener(s) could be opened (see \"Failed to create "
        "interface\" above); nothing would be received.",
        count.configured);
  }
  return {};
}

bool Collector::Stop() {
  if (stopped_) return false;
  stopped_ = true;
  // The retry and the watcher first: neither may restart the consumer or reopen the storage
  // or the listeners below.
  if (storage_retry_.joinable()) {
    storage_retry_.request_stop();
    storage_retry_.join();
  }
  dir_watcher_.reset();
  if (receiver_) {
    // The TCP and TLS clients' last messages first: each session ends within the drain limit,
    // and the margin covers the last reads and deliveries of a loaded machine.
    try {
      receiver_->Close(Wait(WaitId::StreamStopDrain) + std::chrono::seconds(1));
    } catch (const std::exception& e) {
      spdlog::error("[Main] Failed to close syslog receivers: {}", ExceptionMessage(e));
    }
  }
  // What the listeners queued before they closed still reaches the storage, for a while.
  buffer_->Stop(StorageOpen() ? kStopDrainTime : std::chrono::milliseconds(0));
  // What it could not write by then ends with the process: counted and named, as a session's
  // discarded messages are.
  if (const std::size_t left = buffer_->Queued(); left != 0) {
    buffer_->CountDiscarded(left);
    spdlog::warn(
        "[Buffer] The collector stopped with {} message(s) in the buffer that could not be "
        "stored in time; they have been discarded.",
        left);
  }
  CloseStorage();
  stop_time_.store(NowSeconds());
  status_writer_->Finish(stop_time_.load());
  receiver_.reset();
  return true;
}

void Collector::ApplyEmptyNetwork() {
  try {
    receiver_->Apply(EmptyReceiverConfig());
  } catch (const std::exception& e) {
    spdlog::error("[Main] Failed to close syslog receivers: {}", ExceptionMessage(e));
  }
}

void Collector::RunStorageRetry(std::stop_token stop) {
  std::mutex wait_mutex;
  std::condition_variable_any wake;
  for (;;) {
    std::uint32_t seconds = 5;
    {
      std::lock_guard apply(apply_mutex_);
      seconds = std::max<std::uint32_t>(config_.bind_retry_interval, 1);
    }
    {
      std::unique_lock lock(wait_mutex);
      // Nothing else wakes it: the wait ends at the interval or at once on a stop request.
      wake.wait_for(lock, stop, std::chrono::seconds(seconds), [] { return false; });
    }
    if (stop.stop_requested()) return;
    try {
      (void)RetryStorage();
    } catch (const std::exception& e) {
      spdlog::error("[Main] Syslog storage retry failed: {}", ExceptionMessage(e));
    } catch (...) {
      spdlog::error("[Main] Syslog storage retry failed.");
    }
  }
}

bool Collector::RetryStorage() {
  std::lock_guard apply(apply_mutex_);
  if (StorageOpen()) return true;
  if (!last_good_config_) return false;
  bool opened = false;
  buffer_->Stop();
  {
    const StatusWriter::PauseGuard pause(*status_writer_);
    // Every attempt of a storage that stays unusable would log the same lines again: the
    // apply that found it unusable has logged why.
    if (LocateStorage(false)) {
      opened = true;
      spdlog::info("[Main] Syslog storage opened: {}; network receivers are enabled.",
                   PathText(storage_folder_));
      ApplyNetworkSection(*last_good_config_);
    }
  }
  if (auto ec = buffer_->Start())
    spdlog::error("[Main] Failed to restart the message buffer: {}", ErrorMessage(ec));
  return opened;
}

void Collector::ReloadConfig() {
  std::lock_guard apply(apply_mutex_);
  const fs::path config_file = GetCollectorConfigFile();
  TextPosition error_at;
  auto loaded = LoadServerConfigFile(config_file, last_loaded_text_, &error_at);
  if (!loaded) {
    spdlog::error("[Main] Failed to load configuration from {} ({})", PathText(config_file),
                  ConfigLoadErrorText(loaded.error(), error_at));
    return;
  }
  if (!loaded->is_object()) return;  // the text applied last time

  buffer_->Stop();
  {
    // The status thread must not describe a half-applied configuration.
    const StatusWriter::PauseGuard pause(*status_writer_);
    std::optional<std::string> failure;  // set when the apply failed; empty: no reason known
    refused_key_ = {};
    try {
      if (auto applied = ApplyConfig(*loaded); !applied)
        failure = refused_key_.empty() ? ErrorMessage(applied.error()) : refused_key_.Text();
    } catch (const std::exception& e) {
      failure = ExceptionMessage(e);
    } catch (...) {
      failure = std::string();
    }
    if (failure) {
      if (failure->empty()) {
        spdlog::error("[Main] Failed to apply configuration from {}.", PathText(config_file));
      } else {
        spdlog::error("[Main] Failed to apply configuration from {}: {}", PathText(config_file),
                      *failure);
      }
      RevertConfig();
    }
  }
  if (auto ec = buffer_->Start())
    spdlog::error("[Main] Failed to restart the message buffer: {}", ErrorMessage(ec));
}

void Collector::RevertConfig() {
  if (!last_good_config_) return;
  spdlog::error("[Main] Reverting to the last good configuration.");
  // The failed text stays the last loaded one afterwards, so the file is not applied again
  // until it changes; the history receives the good text under a new name meanwhile.
  std::string failed_text = std::move(last_loaded_text_);
  last_loaded_text_ = last_good_text_;
  const json::value good = *last_good_config_;
  try {
    if (auto applied = ApplyConfig(good); !applied)
      spdlog::error("[Main] Failed to revert to the last good configuration: {}",
                    ErrorMessage(applied.error()));
  } catch (const std::exception& e) {
    spdlog::error("[Main] Failed to revert to the last good configuration: {}",
                  ExceptionMessage(e));
  } catch (...) {
    spdlog::error("[Main] Failed to revert to the last good configuration.");
  }
  last_loaded_text_ = std::move(failed_text);
}

result<void> Collector::ApplyConfig(const json::value& config) {
  if (auto applied = ApplyCollectorSection(config); !applied) return applied.error();
  if (auto applied = ApplyLoggingConfig(config); !applied) return applied.error();

  const json::object* root = config.if_object();
  const json::value* preprocessor = root ? root->if_contains("preprocessor") : nullptr;
  if (preprocessor != nullptr && preprocessor->is_object())
    SetPreprocessorConfig(json::value_to<syslog::PreprocessorConfig>(*preprocessor));
  // Unlike the preprocessor settings, a missing `/queue` brings back the defaults.
  static const json::value kNoQueue;
  const json::value* queue = root ? root->if_contains("queue") : nullptr;
  buffer_->Configure(
      Buffer::LoadConfig(queue != nullptr && queue->is_object() ? *queue : kNoQueue));

  if (LocateStorage()) {
    ApplyNetworkSection(config);
  } else {
    spdlog::error("[Main] Syslog storage is unavailable; network receivers are disabled.");
    if (receiver_) ApplyEmptyNetwork();
  }

  const std::int64_t now = NowSeconds();
  config_time_.store(now);
  const fs::path history = EnsureDirectory(ConfigHistoryDir(), true);
  const fs::path copy = history / fmt::format("{}.json", now);
  if (auto written = WriteFileData(copy, last_loaded_text_, WriteMode::Overwrite); !written)
    spdlog::error("[Main] Failed to write configuration to {}. {}", PathText(copy),
                  ErrorMessage(written.error()));
  (void)TrimFolder(history, config_.max_config_backups);

  last_good_config_ = std::make_unique<json::value>(config);
  last_good_text_ = last_loaded_text_;
  return {};
}

void Collector::ApplyNetworkSection(const json::value& config) {
  if (!receiver_) return;
  const json::object* root = config.if_object();
  const json::value* network = root ? root->if_contains("network") : nullptr;
  if (network == nullptr) {
    spdlog::warn("[Main] Network configuration is missing; syslog receivers are disabled.");
    ApplyEmptyNetwork();
    return;
  }
  if (!network->is_array()) {
    spdlog::error(
        "[Main] Network configuration is invalid (expected an array); syslog receivers are "
        "disabled.");
    ApplyEmptyNetwork();
    return;
  }
  try {
    std::vector<std::string> notes;
    auto receiver_config = syslog::ReadSyslogReceiverConfig(*network, &notes);
    for (const std::string& note : notes) spdlog::warn("[Main] Network configuration: {}", note);
    receiver_config.bind_retry_interval = config_.bind_retry_interval;
    receiver_->Apply(std::move(receiver_config));
  } catch (const std::exception& e) {
    spdlog::error(
        "[Main] Failed to apply network configuration: {}; syslog receivers are disabled.",
        ExceptionMessage(e));
    ApplyEmptyNetwork();
  }
}

bool Collector::LocateStorage(bool log_failure) {
  TextPosition error_at;
  auto folder = LoadStorageConfig(false, &error_at);
  if (!folder) {
    // The file is named: the administrator has to find and repair it.
    if (log_failure) {
      spdlog::error("[Main] Failed to locate syslog storage: {} ({})",
                    PathText(GetStorageConfigFile(false)),
                    ConfigLoadErrorText(folder.error(), error_at));
    }
    CloseStorage();
    storage_folder_.clear();
    return false;
  }
  if (!storage_folder_.empty() && *folder == storage_folder_ && StorageOpen()) return true;

  CloseStorage();
  if (!storage_folder_.empty() && *folder != storage_folder_)
    spdlog::debug("[Storage] Storage closed: {}", PathText(storage_folder_));
  storage_folder_ = std::move(*folder);
  if (!OpenStorage(storage_folder_, log_failure)) {
    CloseStorage();
    storage_folder_.clear();
    return false;
  }
  return true;
}

boost::system::error_code InitializeCollectorData() {
  const Collector collector;
  for (const fs::path& folder : {GetCollectorLogsDir(true), StatusDir()}) {
    std::error_code ec;
    if (!fs::is_directory(EnsureDirectory(folder, true), ec))
      return ec ? boost::system::error_code(ec.value(), boost::system::system_category())
                : boost::system::errc::make_error_code(boost::system::errc::not_a_directory);
  }
  WriteDefaultCollectorConfig();
  std::error_code ec;
  if (!fs::is_regular_file(GetCollectorConfigFile(), ec))
    return ec ? boost::system::error_code(ec.value(), boost::system::system_category())
              : boost::system::errc::make_error_code(
                    boost::system::errc::no_such_file_or_directory);
  return {};
}

ListenerPorts CollectorListenerPorts() {
  ListenerPorts out;
  out.file = GetCollectorConfigFile();
  json::value config;
  std::error_code exists_ec;
  if (!fs::exists(out.file, exists_ec) && !exists_ec) {
    out.file_missing = true;
    config = json::parse(DefaultCollectorConfigText());
  } else {
    auto text = ReadJsonFileText(out.file);
    if (!text) {
      out.error = text.error();
      return out;
    }
    boost::system::error_code parse_ec;
    config = json::parse(*text, parse_ec);
    if (parse_ec) {
      out.error = parse_ec;
      out.error_text = ConfigLoadErrorText(parse_ec, JsonErrorPosition(*text));
      return out;
    }
  }
  const json::object* root = config.if_object();
  const json::value* network = root ? root->if_contains("network") : nullptr;
  if (network == nullptr) return out;
  const syslog::SyslogReceiverConfig listeners =
      syslog::ReadSyslogReceiverConfig(*network, nullptr);
  for (const auto& e : listeners.udp)
    out.ports.push_back({e.port, "udp", e.addr, "syslog over UDP"});
  for (const auto& e : listeners.tcp)
    out.ports.push_back({e.port, "tcp", e.addr, "syslog over TCP"});
  for (const auto& e : listeners.tls)
    out.ports.push_back({e.port, "tcp", e.addr, "syslog over TLS"});
  return out;
}

}  // namespace core
