#pragma once
// Calls a handler whenever the content of one of a fixed set of folders changes. Folders are
// watched through the system's change notifications (at most kMaxNativeWatches of them);
// a folder that cannot be watched that way (missing at start, too many, watch lost) is polled
// every interval until the process restarts. Handlers run one at a time on the watcher's own
// thread; a handler that throws is logged and called again at the next change.
// The watches are armed before the owner first reads the folders (Arm, then the read, then
// Start): a change made between that read and the start of the thread calls its handler once
// the thread runs, instead of being missed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace platform {
class WakeEvent;
}

namespace core {

// The content stamp of a folder as polling compares it.
struct DirectoryStamp {
  std::uint64_t time = 0;   // greatest last-write time of the folder and its direct entries
  std::uint32_t count = 0;  // number of direct entries
  bool operator==(const DirectoryStamp&) const = default;
};

// Never fails: what cannot be read counts as 0 (see the stamp's members).
DirectoryStamp GetDirectoryStamp(const std::filesystem::path& folder);

class DirectoryWatcher {
 public:
  static constexpr std::size_t kMaxNativeWatches = 63;
  static constexpr unsigned kDefaultPollMs = 5000;  // for intervals below 1000 ms
  static constexpr unsigned kMaxPollMs = 3600000;

  using Handler = std::function<void()>;

  DirectoryWatcher();
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;
  // Stops and joins the thread; a handler that is running is waited for.
  ~DirectoryWatcher();

  // Before Arm and Start only; the thread reads the list without a lock.
  void AddWatch(std::filesystem::path folder, Handler handler);

  // Arms the watches without calling any handler: from here on every change of a folder calls
  // its handler once Start runs the thread. Once only; a later call does nothing.
  void Arm();

  // Starts the thread once, arming first when Arm was not called. Failures are logged and
  // degrade folders to polling.
  void Start(unsigned poll_interval_ms);

  static unsigned NormalizeInterval(unsigned poll_interval_ms) noexcept;

 private:
  struct Watch {
    std::filesystem::path folder;
    Handler handler;
  };
  class Runner;

  std::vector<Watch> watches_;
  std::unique_ptr<platform::WakeEvent> stop_event_;  // null when it could not be created
  int stop_event_error_ = 0;                          // why it could not be
  std::shared_ptr<Runner> runner_;                    // armed, until Start hands it over
  std::jthread thread_;
};

}  // namespace core
