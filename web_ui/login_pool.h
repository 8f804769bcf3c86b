#pragma once
// The threads that check login passwords. A password check costs a full key derivation (a large
// fraction of a second), so it never runs on an I/O thread: there it would stall every request
// of the connections that thread serves. The queue is bounded: a burst of logins beyond it is
// refused at once instead of growing memory and latency without limit.
// Threads: Post from any thread; tasks run on the pool's own threads, one at a time each.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ui {

class LoginPool {
 public:
  LoginPool(unsigned threads, std::size_t max_queued);
  // Joins the threads; tasks still queued are destroyed without running.
  ~LoginPool();
  LoginPool(const LoginPool&) = delete;
  LoginPool& operator=(const LoginPool&) = delete;

  // False (and `task` destroyed) when `max_queued` tasks already wait.
  bool Post(std::function<void()> task);

 private:
  void ThreadBody();

  const std::size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace ui
