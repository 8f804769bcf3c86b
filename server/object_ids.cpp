/*
 * Makes increasing ids from the clock and one atomic shared by all threads.
 */
#include "server/object_ids.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace core {

namespace {

std::int64_t NowTicks() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::atomic<std::int64_t> last_id{0};

}  // namespace

std::int64_t NewObjectId() {
  std::int64_t last = last_id.load();
  std::int64_t next = 0;
  do {
    // With last at 500 and the clock at 480 the id is 501; a failed exchange reloads last, so the
    // maximum is taken anew.
    next = std::max(NowTicks(), last + 1);
  } while (!last_id.compare_exchange_weak(last, next));
  return next;
}

std::string IdReplyText(std::int64_t id) { return "{\"id\":" + std::to_string(id) + "}"; }

}  // namespace core
