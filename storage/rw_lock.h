#pragma once
// A reader-writer lock that prefers writers: once a writer waits, new readers wait behind it,
// so a steady stream of readers (status thread, API calls, feature workers) cannot keep an
// Open or Close of the index waiting for ever. Not recursive: a holder that asks again while a
// writer waits deadlocks. Meets the SharedMutex requirements (std::shared_lock, std::unique_lock).

#include <condition_variable>
#include <mutex>

namespace strg {

class WriterFirstRwLock {
 public:
  WriterFirstRwLock() = default;
  WriterFirstRwLock(const WriterFirstRwLock&) = delete;
  WriterFirstRwLock& operator=(const WriterFirstRwLock&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  std::mutex mutex_;
  std::condition_variable readers_cv_;
  std::condition_variable writers_cv_;
  int active_readers_ = 0;
  int waiting_writers_ = 0;
  bool writer_active_ = false;
};

}  // namespace strg
