/*
 * Admits many readers or one writer under a single mutex; a writer blocked in lock() holds back
 * new readers, so they cannot starve it.
 */
#include "storage/rw_lock.h"

namespace strg {

void WriterFirstRwLock::lock() {
  std::unique_lock lk(mutex_);
  // Counted before the wait, so new readers block while those already inside drain.
  ++waiting_writers_;
  writers_cv_.wait(lk, [this] { return !writer_active_ && active_readers_ == 0; });
  --waiting_writers_;
  writer_active_ = true;
}

bool WriterFirstRwLock::try_lock() {
  std::lock_guard lk(mutex_);
  if (writer_active_ || active_readers_ != 0) return false;
  writer_active_ = true;
  return true;
}

void WriterFirstRwLock::unlock() {
  {
    std::lock_guard lk(mutex_);
    writer_active_ = false;
  }
  // Readers blocked behind the writers recheck and go back to sleep while one still waits.
  writers_cv_.notify_one();
  readers_cv_.notify_all();
}

void WriterFirstRwLock::lock_shared() {
  std::unique_lock lk(mutex_);
  // A thread already holding a shared lock must not call this again: with a writer waiting, both
  // would wait forever.
  readers_cv_.wait(lk, [this] { return !writer_active_ && waiting_writers_ == 0; });
  ++active_readers_;
}

bool WriterFirstRwLock::try_lock_shared() {
  std::lock_guard lk(mutex_);
  if (writer_active_ || waiting_writers_ != 0) return false;
  ++active_readers_;
  return true;
}

void WriterFirstRwLock::unlock_shared() {
  bool wake_writer = false;
  {
    std::lock_guard lk(mutex_);
    // Of two readers, the first to leave makes the count 1 and wakes nobody.
    wake_writer = --active_readers_ == 0 && waiting_writers_ > 0;
  }
  if (wake_writer) writers_cv_.notify_one();
}

}  // namespace strg
