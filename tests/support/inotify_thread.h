#pragma once
// An inotify instance whose events a thread of its own reads. The owner adds its watches to
// Fd(), then starts the thread with a handler, which gets the events of each read(2) as one
// batch, on that thread. Stop ends the thread; Drain reads what is queued now on the caller's
// thread, so an owner that must see every event the kernel queued before its stop drains once
// more after Stop. An owner declares its InotifyThread after the state its handler writes (or
// stops it in its destructor), so that the thread ends before that state goes.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace brd_test {

class InotifyThread {
 public:
  using Handler = std::function<void(const std::vector<const inotify_event*>&)>;

  InotifyThread()
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), stop_(::eventfd(0, EFD_CLOEXEC)) {}
  ~InotifyThread() {
    Stop();
    if (fd_ >= 0) ::close(fd_);
    if (stop_ >= 0) ::close(stop_);
  }
  InotifyThread(const InotifyThread&) = delete;
  InotifyThread& operator=(const InotifyThread&) = delete;

  // The inotify descriptor, for inotify_add_watch (negative when it could not be made).
  int Fd() const { return fd_; }
  // False when the inotify instance or the stop signal could not be made.
  bool Ok() const { return fd_ >= 0 && stop_ >= 0; }

  void Start(Handler handler) {
    handler_ = std::move(handler);
    thread_ = std::thread([this] { Run(); });
  }

  // Ends the thread; false when it was not running.
  bool Stop() {
    if (!thread_.joinable()) return false;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one);
    thread_.join();
    return true;
  }

  // Reads every event queued now and hands each read's batch to the handler.
  void Drain() {
    if (!handler_) return;
    alignas(inotify_event) char buffer[64 * 1024];
    std::vector<const inotify_event*> events;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      events.clear();
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        events.push_back(event);
      }
      handler_(events);
    }
  }

 private:
  void Run() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      Drain();
    }
  }

  int fd_;
  int stop_;
  Handler handler_;  // set before the thread starts
  std::thread thread_;
};

}  // namespace brd_test
