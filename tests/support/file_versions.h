#pragma once
// Every content a file held while the watch ran, in order: what it held at the start, then what
// it held each time a writer closed it or moved a new one into its place (inotify on its
// folder). A program that rewrites a file in place can be read between its truncation and its
// write: such a version is kept as it was read (empty or cut short), so an oracle that looks
// for a match among the versions simply finds none in it. The events are read by a thread of
// the watch.
// For an oracle on what a reader of the file saw at some moment of a stretch: any version from
// the one current when the stretch began (Count() - 1 then) on.

#include <sys/inotify.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/inotify_thread.h"

namespace brd_test {

class FileVersions {
 public:
  explicit FileVersions(std::filesystem::path file) : file_(std::move(file)) {
    if (watch_.Fd() >= 0)
      ::inotify_add_watch(watch_.Fd(), file_.parent_path().c_str(),
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR);
    versions_.push_back(ReadAll());
    watch_.Start([this](const std::vector<const inotify_event*>& events) { OnEvents(events); });
  }
  ~FileVersions() { watch_.Stop(); }
  FileVersions(const FileVersions&) = delete;
  FileVersions& operator=(const FileVersions&) = delete;

  // How many versions were seen so far (at least 1: the content at the start).
  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return versions_.size();
  }
  // The versions from index `first` on (the last one when `first` is past the end).
  std::vector<std::string> Since(std::size_t first) const {
    std::lock_guard lock(mutex_);
    if (first >= versions_.size()) first = versions_.size() - 1;
    return {versions_.begin() + static_cast<std::ptrdiff_t>(first), versions_.end()};
  }

 private:
  std::string ReadAll() const {
    std::ifstream in(file_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  void OnEvents(const std::vector<const inotify_event*>& events) {
    bool changed = false;
    for (const inotify_event* event : events) {
      // A lost event may have been a write: the content now is read in its stead.
      if ((event->mask & IN_Q_OVERFLOW) != 0) changed = true;
      if (event->len != 0 && file_.filename() == event->name) changed = true;
    }
    if (!changed) return;
    std::string content = ReadAll();
    std::lock_guard lock(mutex_);
    versions_.push_back(std::move(content));
  }

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::vector<std::string> versions_;  // under mutex_
  InotifyThread watch_;                // last: its thread ends before the members above go
};

}  // namespace brd_test
