#pragma once
// Folder change notifications and the wake-up event of the threads that wait for them.
// One DirNotify holds any number of folder watches; its descriptor becomes readable when a
// watched folder changes. A change is: an entry created, deleted, renamed into the folder,
// written and closed, or its attributes changed. Rename-writes (temporary file, then rename)
// therefore signal too.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

#include <boost/system/result.hpp>

#include "platform/file.h"

namespace platform {

// An auto-reset event: Signal() makes Fd() readable until Reset() consumes the signal.
class WakeEvent {
 public:
  static boost::system::result<WakeEvent> Create();
  void Signal() noexcept;
  void Reset() noexcept;
  int Fd() const noexcept { return fd_.Get(); }

 private:
  explicit WakeEvent(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// What one read of the notification queue said.
struct DirEvents {
  // Watches that saw a change, each once, in the order first noticed.
  std::vector<int> changed;
  // Watches the system dropped (the folder was deleted, moved or its file system unmounted);
  // they signal no more until added again.
  std::vector<int> lost;
  // The queue overflowed: changes of any watch may have been missed.
  bool overflow = false;
};

class DirNotify {
 public:
  static boost::system::result<DirNotify> Create();

  // Watches one folder (not its sub-folders) and returns the watch's number. A missing
  // folder or a path that is not a folder is a system error (ENOENT, ENOTDIR).
  boost::system::result<int> AddWatch(const std::filesystem::path& folder);
  // As AddWatch, but only names count as changes: an entry created, deleted or renamed into or
  // out of the folder (a file that is only written does not signal).
  boost::system::result<int> AddNameWatch(const std::filesystem::path& folder);
  void RemoveWatch(int watch) noexcept;

  // Reads what is queued without waiting; nothing queued gives empty events.
  boost::system::result<DirEvents> Read();

  int Fd() const noexcept { return fd_.Get(); }

 private:
  explicit DirNotify(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Waits until one of `fds` is readable or the time-out passes (negative: no limit). Returns
// the lowest index that is readable, or -1 on time-out. EINTR is waited through.
boost::system::result<int> WaitReadable(const std::vector<int>& fds,
                                        std::chrono::milliseconds timeout);

}  // namespace platform
