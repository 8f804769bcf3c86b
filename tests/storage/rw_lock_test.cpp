/*
 * Checks a lock that lets readers share, keeps a writer alone and turns new readers away once a
 * writer waits. The first test uses the try calls on one thread; the second queues a writer and
 * then a reader behind a running reader and records who gets in first.
 */
#include "storage/rw_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(WriterFirstRwLock, ReadersShareWritersExclude) {
  strg::WriterFirstRwLock lock;
  std::shared_lock r1(lock);
  EXPECT_TRUE(lock.try_lock_shared());
  lock.unlock_shared();
  EXPECT_FALSE(lock.try_lock());
  r1.unlock();
  std::unique_lock w(lock);
  EXPECT_FALSE(lock.try_lock_shared());
}

TEST(WriterFirstRwLock, WaitingWriterGoesBeforeNewReaders) {
  strg::WriterFirstRwLock lock;
  std::mutex order_mutex;
  std::string order;
  auto note = [&](char c) {
    std::lock_guard lk(order_mutex);
    order += c;
  };

  lock.lock_shared();  // the running reader
  auto writer = std::async(std::launch::async, [&] {
    std::unique_lock w(lock);
    note('W');
  });
  // Once the writer waits, a new reader is turned away.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  bool writer_waiting = false;
  while (!writer_waiting && std::chrono::steady_clock::now() < deadline) {
    // Success means that the writer is not waiting yet. The share is given back at once so that
    // this probe does not hold the writer up.
    if (lock.try_lock_shared()) {
      lock.unlock_shared();
      std::this_thread::yield();
    } else {
      writer_waiting = true;
    }
  }
  ASSERT_TRUE(writer_waiting);
  auto reader = std::async(std::launch::async, [&] {
    std::shared_lock r(lock);
    note('R');
  });
  EXPECT_EQ(reader.wait_for(20ms), std::future_status::timeout);
  lock.unlock_shared();
  ASSERT_EQ(writer.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(order, "WR");
}

}  // namespace
