#pragma once
// Calls a handler whenever the content of one of a fixed set of folders changes. Folders are
// watched through the system's change notifications (at most kMaxNativeWatches of them);
// a folder that cannot be watched that way (missing at start, too many, watch lost) is polled
// every interval until the process restarts. Handlers run one at a time on the watcher's own
// thread; a handler that throws is logged and called again at the next change.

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

  // Before Start only; the thread reads the list without a lock.
  void AddWatch(std::filesystem::path folder, Handler handler);

  // Starts the thread once. Failures are logged and degrade folders to polling.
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
  std::jthread thread_;
};

}  // namespace core
