#pragma once
// The collector's counts of discarded messages, read by the status record without a lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>

namespace core {

// Why a message was discarded; the status record writes the pairs in this order.
enum class Drop {
  RegisterFailed,  // "x": the new originator could not be registered
  Content,         // "c": the content filter rejected it
  Severity,        // "s": severity above max_severity_level
  Unknown,         // "u": unknown originator while creating originators is off
  Disabled,        // "d": its originator is disabled
  NoIdentity,      // "i": no originator id could be determined
};

struct DropCounter {
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::int64_t> time{0};  // seconds since 1970 of the last increment
};

class DropCounters {
 public:
  // Any thread: the time is exchanged first, then the count incremented.
  void Count(Drop drop) {
    DropCounter& c = counters_[static_cast<std::size_t>(drop)];
    c.time.exchange(static_cast<std::int64_t>(std::time(nullptr)));
    c.count.fetch_add(1);
  }
  std::uint64_t Get(Drop drop) const {
    return counters_[static_cast<std::size_t>(drop)].count.load();
  }
  std::int64_t LastTime(Drop drop) const {
    return counters_[static_cast<std::size_t>(drop)].time.load();
  }

 private:
  std::array<DropCounter, 6> counters_;
};

}  // namespace core
