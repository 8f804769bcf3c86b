#pragma once
// The collector application object.
//
// Life: StartServer opens the log, loads collector.config.json and applies it (storage, then
// listeners), then starts the configuration watcher, the status writer, the buffer's consumer
// and the storage retry; Stop takes them down in the reverse sense: storage retry, watcher,
// listeners (empty receiver configuration), consumer (draining the queue into the storage),
// storage, final status, receiver threads. A configuration change is applied on the watcher's
// thread while the consumer is stopped and the status writer paused; a failed apply returns to
// the last good configuration. While no storage is open (the server may still be creating the
// index), the storage retry thread tries to open it every bind_retry_interval seconds and, once
// it is open, opens the listeners of the last good configuration.
//
// Message path: a listener calls OnMessage on an I/O thread (priority, severity and content
// filters), which queues a RawMessage in the buffer; the buffer's consumer thread runs
// StoreMessage (originator, preprocessing, hourly file) and OnIdle (commit, status hour).
//
// Invariants: (1) the index connection, the originator map and the writer are used by the
// consumer thread only, and by OpenStorage/CloseStorage while the consumer is stopped;
// (2) the originator rules and preprocessor settings are replaced as a whole under rules_mutex_,
// so the consumer always sees one complete set; (3) the buffer is declared after the index, the
// writer and the rules, and the status writer, receiver and watcher after the buffer, so each
// part is destroyed before anything it calls into; (4) StartServer, Stop and the destructor run on one
// thread; after the start, configuration applies (watcher thread) and storage retries (retry
// thread) run one at a time under apply_mutex_, and Stop ends both threads before it goes on.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include <boost/json/fwd.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "collector/collector_config.h"
#include "collector/drop_counters.h"
#include "collector/originator_map.h"
#include "core/refused_key.h"
#include "core/waits.h"
#include "syslog/preprocessor/preprocessor_config.h"
#include "syslog/receiver/message_callback.h"

namespace hvxcpp {
class OpsLog;
}
namespace strg {
class CollectorIndex;
class Writer;
}  // namespace strg
namespace syslog {
class SyslogReceiver;
}

namespace core {

class Buffer;
class ContentFilter;
class DirectoryWatcher;
class StatusWriter;
class DynamicExtractors;
class ReverseResolver;
struct RawMessage;

// How long a stop goes on storing queued messages before the storage closes; what is still
// queued after it is lost with the process.
inline constexpr std::chrono::milliseconds kStopDrainTime{10000};

class Collector {
 public:
  static constexpr char kVersion[] = "1.0.2";

  Collector();
  // Stops what runs (Stop), logging a failure there; the log sink goes last.
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // Opens this start's log file in the collector's logs folder (created when missing) and adds
  // it to the process logger; every logger then logs debug and above, flushes each line and
  // writes the services' line pattern with CR LF. False when the file cannot be opened: the
  // collector goes on with the console only.
  bool OpenLog(std::int64_t start_seconds);

  // The start sequence. True when the collector runs, with or without storage; false when the
  // configuration could not be loaded, a step threw, or the storage is open but not one of the
  // configured listeners could be opened (whatever had started is stopped again; the status
  // record's `e` says why).
  bool StartServer();
  // The stop sequence; later calls do nothing. True when this call stopped the collector.
  bool Stop();
  bool Stopped() const { return stopped_; }

  // Directory-watcher handler of the configuration folder: applies a changed, readable
  // collector.config.json; an apply that fails returns to the last good configuration.
  void ReloadConfig();
  // Applies the last good configuration again, keeping the failed text as the last loaded one.
  void RevertConfig();
  // Applies a whole configuration document section by section; the first failing section is
  // the error and the sections before it stay applied. A storage or listener problem is not a
  // failure: the collector then runs without listeners. On success the last loaded text is
  // copied to the configuration history and becomes, with `config`, the last good one.
  boost::system::result<void> ApplyConfig(const boost::json::value& config);
  // `/network` of the document (an array) for the receiver; anything unusable closes every
  // listener, logged, without failing the apply.
  void ApplyNetworkSection(const boost::json::value& config);
  // Reads storage.config.json and opens the storage it names unless that one is open already.
  // False (logged) when there is no usable storage; then the storage is closed.
  bool LocateStorage(bool log_failure = true);
  // One storage retry: when no storage is open, locates and opens it (failures not logged)
  // and then opens the listeners of the last good configuration. True when a storage is open
  // afterwards. Runs like a configuration apply (consumer stopped, status paused).
  bool RetryStorage();

  // One status record for the time `seconds`: {"t","c","v","w","d","q","i", then "s" or "p"}.
  std::string StatusText(std::int64_t seconds);
  // The "d" object: the drop counters that are not 0, each with its last time.
  std::string CountersText() const;

  // The time of the last successful apply (0 before), any thread.
  std::int64_t ConfigTime() const { return config_time_.load(); }
  // The storage folder in use, empty when none; the applying thread.
  const std::filesystem::path& StorageFolder() const { return storage_folder_; }

  // The /logging applier: one pruning of the log folder with `max_logs_size` (default
  // 50000000) and `max_file_count` (default 100), never deleting the newest file; the log sink
  // keeps these limits while it writes. Without the section or without a log file nothing is
  // deleted. A value that is not an exact unsigned
  // 32-bit number, or an error while listing the folder, fails the apply.
  boost::system::result<void> ApplyLoggingConfig(const boost::json::value& config);

  // Applies `/collector` of the whole configuration document: filters, default priority,
  // severity limit, originator rules. A missing or non-object section changes nothing; a
  // number that does not convert to its field is the error, and nothing is changed then. A bad
  // `regexp_filter` is logged and leaves the expression in force.
  boost::system::result<void> ApplyCollectorSection(const boost::json::value& config);
  // The `/preprocessor` settings used from the next stored message on.
  void SetPreprocessorConfig(const syslog::PreprocessorConfig& config);

  // The receiver's message callback (any I/O thread, never blocks for long, never throws):
  // removes the priority prefix, applies the filters and queues what passes.
  void OnMessage(syslog::ReceiveTime time, const boost::asio::ip::address& sender,
                 std::string_view text);
  // OnMessage in the receiver's callback form; the collector must outlive the receiver.
  syslog::MessageCallback MessageHandler();
  // Reports the buffer's congestion to the stream listeners, so that TCP and TLS peers are
  // slowed down instead of their messages being discarded. Valid while the collector lives.
  syslog::FlowGate FlowGate();
  // Counts the messages a stream session discarded when it ended, and the datagrams the system
  // dropped for a UDP listener's socket, with the buffer's discarded ones ("dr"). Valid while
  // the collector lives.
  syslog::DropCallback DropHandler();

  // The buffer's consumer callback: identifies the originator and writes the message. True when
  // the message is finished (stored or dropped and counted); false when the write failed and
  // the buffer must offer it again.
  bool StoreMessage(RawMessage& message);
  // The buffer's batch callback: registers the batch's new originators in one transaction (a
  // flood of new senders would otherwise cost one index transaction each), so StoreMessage
  // finds them known.
  void PrepareBatch(std::span<RawMessage> batch);
  // The buffer's idle callback: rolls the status hour and commits the hourly file.
  void OnIdle();

  // Refreshes the originator map when the index's change counter moved.
  void ReloadOriginators();
  // The reverse-lookup name of the address `id` when it is cached, else empty; never waits.
  // An uncached address is looked up in the background, and NameOriginators later gives its
  // originator the name (while the originator's name is still its id).
  std::string ResolveOriginatorName(const std::string& id);
  // Writes the names that background lookups found since the last call into the index.
  void NameOriginators();
  // Replaces the reverse resolver (tests give one with a lookup of their own). Call while the
  // buffer's consumer is stopped.
  void SetResolver(std::unique_ptr<ReverseResolver> resolver);

  // Opens storage7.index of `folder`, loads the originator map and opens the writer; false
  // (logged) when the index cannot be opened. Call while the buffer's consumer is stopped.
  bool OpenStorage(const std::filesystem::path& folder, bool log_failure = true);
  // Closes the writer (committing) and the index, and empties the originator map. Call while
  // the buffer's consumer is stopped.
  void CloseStorage();
  bool StorageOpen() const;

  Buffer& MessageBuffer() { return *buffer_; }
  strg::Writer& StorageWriter() { return *writer_; }
  const DropCounters& Drops() const { return drops_; }
  const OriginatorMap& Originators() const { return originators_; }
  // The applied `/collector` section. Read it on the thread that applies configurations.
  const CollectorConfig& Config() const { return config_; }

 private:
  // What the consumer needs of the applied configuration, replaced as a whole.
  struct Rules;
  std::shared_ptr<const Rules> CurrentRules() const;

  void ApplyEmptyNetwork();
  // The start line with the count of open listeners out of those configured; when none of
  // them opened, logs nothing and returns the reason the start fails.
  std::string LogListenerStart();
  void RunStorageRetry(std::stop_token stop);

  std::atomic<std::int64_t> start_time_{0};
  std::atomic<std::int64_t> config_time_{0};
  std::atomic<std::int64_t> stop_time_{0};
  bool stopped_ = false;
  // Why the last start failed, for the status record's `e`; empty otherwise.
  mutable std::mutex start_failure_mutex_;
  std::string start_failure_;
  std::shared_ptr<hvxcpp::OpsLog> log_sink_;
  CollectorConfig config_;
  std::string last_loaded_text_;
  std::unique_ptr<boost::json::value> last_good_config_;  // null until an apply succeeded
  std::string last_good_text_;
  // The key a section reader refused during the current apply, for the error line.
  RefusedKey refused_key_;
  std::filesystem::path storage_folder_;
  DropCounters drops_;
  std::unique_ptr<ContentFilter> filter_;

  mutable std::mutex rules_mutex_;
  std::shared_ptr<const Rules> rules_;

  std::unique_ptr<strg::CollectorIndex> index_;
  OriginatorMap originators_;
  // Whole seconds between two rereads of the originator map while messages flow: how soon a
  // change made in the index (an originator disabled, enabled or deleted) reaches the
  // collector.
  const std::int64_t originator_reload_seconds_ =
      std::chrono::duration_cast<std::chrono::seconds>(Wait(WaitId::OriginatorReload)).count();
  std::unique_ptr<ReverseResolver> resolver_;
  std::unique_ptr<strg::Writer> writer_;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<StatusWriter> status_writer_;
  std::unique_ptr<syslog::SyslogReceiver> receiver_;
  std::unique_ptr<DirectoryWatcher> dir_watcher_;
  std::mutex apply_mutex_;
  std::jthread storage_retry_;
};

// The initialisation run of the collector program: its logs and status folders and, when
// there is none, the default collector.config.json. The error when one of them is not there
// afterwards.
boost::system::error_code InitializeCollectorData();

// The ports of the `/network` listeners of collector.config.json, for add_firewall and
// remove_firewall; those of the default configuration while there is no file.
struct ListenerPorts;
ListenerPorts CollectorListenerPorts();

}  // namespace core
