#include "web_ui/login_pool.h"

#include <algorithm>
#include <exception>

#include <spdlog/spdlog.h>

#include "core/text.h"

namespace ui {

LoginPool::LoginPool(unsigned threads, std::size_t max_queued) : max_queued_(max_queued) {
  threads = std::max(threads, 1u);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { ThreadBody(); });
}

LoginPool::~LoginPool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
  // Destroyed outside the lock: a task's captures may end connections.
  dropped.clear();
}

bool LoginPool::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= max_queued_) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void LoginPool::ThreadBody() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      spdlog::error("[Main] Login thread exception: {}", core::ExceptionMessage(e));
    } catch (...) {
      spdlog::error("[Main] Login thread exception: {}", "unknown");
    }
  }
}

}  // namespace ui
