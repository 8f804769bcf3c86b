#pragma once
// Which files a piece of code read, as the kernel saw it (inotify): every regular file below the
// watched folders that was read, or opened and closed without writing, while the watch ran.
// Folders created during the watch are not watched. The events are read by a thread of the
// watch, and once more when it stops, so nothing the kernel queued before Stop is lost.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace brd_test {

class FileReads {
 public:
  // Watches every folder below each root (links are not followed).
  explicit FileReads(const std::vector<std::filesystem::path>& roots)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), stop_(::eventfd(0, EFD_CLOEXEC)) {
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
    thread_ = std::thread([this] { Run(); });
  }
  ~FileReads() {
    Stop();
    if (fd_ >= 0) ::close(fd_);
    if (stop_ >= 0) ::close(stop_);
  }
  FileReads(const FileReads&) = delete;
  FileReads& operator=(const FileReads&) = delete;

  // False when a folder could not be watched or events were lost.
  bool Ok() {
    std::lock_guard lock(mutex_);
    return fd_ >= 0 && stop_ >= 0 && failed_watches_ == 0 && !overflow_;
  }

  // Ends the watch and returns the files read.
  std::set<std::filesystem::path> Stop() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto n = ::write(stop_, &one, sizeof one);
      thread_.join();
      Drain();
    }
    std::lock_guard lock(mutex_);
    return read_;
  }

 private:
  void Watch(const std::filesystem::path& folder) {
    const int wd =
        ::inotify_add_watch(fd_, folder.c_str(), IN_ACCESS | IN_CLOSE_NOWRITE | IN_ONLYDIR);
    if (wd < 0) {
      ++failed_watches_;
      return;
    }
    folders_[wd] = folder;
  }

  void Run() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      Drain();
    }
  }

  void Drain() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      std::lock_guard lock(mutex_);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & IN_Q_OVERFLOW) != 0) overflow_ = true;
        if ((event->mask & IN_ISDIR) != 0 || event->len == 0) continue;
        if ((event->mask & (IN_ACCESS | IN_CLOSE_NOWRITE)) == 0) continue;
        const auto folder = folders_.find(event->wd);
        if (folder != folders_.end()) read_.insert(folder->second / event->name);
      }
    }
  }

  int fd_;
  int stop_;
  int failed_watches_ = 0;
  bool overflow_ = false;  // under mutex_
  std::map<int, std::filesystem::path> folders_;  // written before the thread starts
  std::mutex mutex_;
  std::set<std::filesystem::path> read_;
  std::thread thread_;
};

}  // namespace brd_test
