#include "web_ui/login_pool.h"

#include <algorithm>
#include <exception>

#include <spdlog/spdlog.h>

#include "core/text.h"

namespace ui {

LoginPool::LoginPool(unsigned threads, std::size_t max_queued)
    : max_queued_(max_queued), max_reserved_queued_(std::max<std::size_t>(4, max_queued / 4)) {
  threads = std::max(threads, 1u);
  // One thread stays for the reserved lane; a pool of one shares its thread.
  max_ordinary_running_ = threads > 1 ? threads - 1 : 1;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { ThreadBody(); });
}

LoginPool::~LoginPool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    for (auto& task : reserved_) dropped.push_back(std::move(task));
    reserved_.clear();
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
  // Destroyed outside the lock: a task's captures may end connections.
  dropped.clear();
}

bool LoginPool::Post(std::function<void()> task, Lane lane) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    if (lane == Lane::kReserved) {
      if (reserved_.size() >= max_reserved_queued_) return false;
      reserved_.push_back(std::move(task));
    } else {
      if (queue_.size() >= max_queued_) return false;
      queue_.push_back(std::move(task));
    }
  }
  // All: a thread woken for an ordinary task it may not take must not swallow the wake-up.
  wake_.notify_all();
  return true;
}

void LoginPool::ThreadBody() {
  for (;;) {
    std::function<void()> task;
    bool ordinary = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] {
        return stopping_ || !reserved_.empty() || (!queue_.empty() && CanTakeOrdinary());
      });
      if (stopping_) return;
      if (!reserved_.empty()) {
        task = std::move(reserved_.front());
        reserved_.pop_front();
      } else {
        task = std::move(queue_.front());
        queue_.pop_front();
        ordinary = true;
        ++running_ordinary_;
      }
    }
    RunTask(task);
    if (ordinary) {
      {
        std::lock_guard lock(mutex_);
        --running_ordinary_;
      }
      wake_.notify_all();
    }
  }
}

void LoginPool::RunTask(std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    spdlog::error("[Main] Login thread exception: {}", core::ExceptionMessage(e));
  } catch (...) {
    spdlog::error("[Main] Login thread exception: {}", "unknown");
  }
  task = nullptr;  // its captures (a connection's reply) are released here, outside the lock
}

}  // namespace ui
