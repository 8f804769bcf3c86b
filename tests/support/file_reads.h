#pragma once
// Which files a piece of code read, as the kernel saw it (inotify): every regular file below the
// watched folders that was read, or opened and closed without writing, while the watch ran.
// Folders created during the watch are not watched. The events are read by a thread of the
// watch, and once more when it stops, so nothing the kernel queued before Stop is lost.

#include <sys/inotify.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/inotify_thread.h"

namespace brd_test {

class FileReads {
 public:
  // Watches every folder below each root (links are not followed).
  explicit FileReads(const std::vector<std::filesystem::path>& roots) {
    namespace fs = std::filesystem;
    for (const fs::path& root : roots) {
      Watch(root);
      std::error_code ec;
      fs::recursive_directory_iterator it(root, ec);
      for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) Watch(it->path());
      }
    }
    watch_.Start([this](const std::vector<const inotify_event*>& events) { OnEvents(events); });
  }
  ~FileReads() { Stop(); }
  FileReads(const FileReads&) = delete;
  FileReads& operator=(const FileReads&) = delete;

  // False when a folder could not be watched or events were lost.
  bool Ok() {
    std::lock_guard lock(mutex_);
    return watch_.Ok() && failed_watches_ == 0 && !overflow_;
  }

  // Ends the watch and returns the files read.
  std::set<std::filesystem::path> Stop() {
    if (watch_.Stop()) watch_.Drain();
    std::lock_guard lock(mutex_);
    return read_;
  }

 private:
  void Watch(const std::filesystem::path& folder) {
    const int wd =
        ::inotify_add_watch(watch_.Fd(), folder.c_str(), IN_ACCESS | IN_CLOSE_NOWRITE | IN_ONLYDIR);
    if (wd < 0) {
      ++failed_watches_;
      return;
    }
    folders_[wd] = folder;
  }

  void OnEvents(const std::vector<const inotify_event*>& events) {
    std::lock_guard lock(mutex_);
    for (const inotify_event* event : events) {
      if ((event->mask & IN_Q_OVERFLOW) != 0) overflow_ = true;
      if ((event->mask & IN_ISDIR) != 0 || event->len == 0) continue;
      if ((event->mask & (IN_ACCESS | IN_CLOSE_NOWRITE)) == 0) continue;
      const auto folder = folders_.find(event->wd);
      if (folder != folders_.end()) read_.insert(folder->second / event->name);
    }
  }

  int failed_watches_ = 0;
  bool overflow_ = false;  // under mutex_
  std::map<int, std::filesystem::path> folders_;  // written before the thread starts
  std::mutex mutex_;
  std::set<std::filesystem::path> read_;
  InotifyThread watch_;  // last: its thread ends before the members above go
};

}  // namespace brd_test
