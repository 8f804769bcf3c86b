#pragma once
// The threads that check login passwords. A password check costs a full key derivation (a large
// fraction of a second), so it never runs on an I/O thread: there it would stall every request
// of the connections that thread serves. The queue is bounded: a burst of logins beyond it is
// refused at once instead of growing memory and latency without limit.
// A share of the pool is reserved: tasks of the reserved lane (logins from addresses that logged
// in before, password changes of open sessions) have a queue of their own and go first, and
// ordinary tasks never occupy the last free thread. So a login flood fills only the ordinary
// queue, and a reserved task waits at most for one running task, never behind the flood.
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
  enum class Lane { kOrdinary, kReserved };
  // The reserved lane's queue holds a quarter of `max_queued`, at least 4.
  LoginPool(unsigned threads, std::size_t max_queued);
  // Joins the threads; tasks still queued are destroyed without running.
  ~LoginPool();
  LoginPool(const LoginPool&) = delete;
  LoginPool& operator=(const LoginPool&) = delete;

  // False (and `task` destroyed) when the lane's queue is full.
  bool Post(std::function<void()> task, Lane lane = Lane::kOrdinary);

 private:
  void ThreadBody();
  static void RunTask(std::function<void()>& task);

  bool CanTakeOrdinary() const { return running_ordinary_ < max_ordinary_running_; }

  const std::size_t max_queued_;
  const std::size_t max_reserved_queued_;
  std::size_t max_ordinary_running_ = 1;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::deque<std::function<void()>> reserved_;
  std::size_t running_ordinary_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace ui
