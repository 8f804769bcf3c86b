#pragma once
// core::Buffer: the bounded queue between the receiver's I/O threads and the storage. Pushes
// copy the message in and return at once; one consumer thread hands the messages, in arrival
// order, to the consumer callback. A message the callback cannot store stays first and is
// offered again after a doubling delay, so a storage outage holds messages back until the queue
// is full; only then are new messages discarded, and counted.
//
// Invariants: (1) mutex_ guards the blocks, the count, the settings and the statistics; the
// callbacks run without it, so pushes go on while messages are stored; (2) only the consumer
// thread removes messages and calls the callbacks, one at a time; it moves up to kBatch of them
// at once from the blocks into its batch, under one lock, and delivers them in order without
// it; (3) a message leaves the queue only after the callback returned true for it: messages in
// the batch still count as queued, and a stop or a failure leaves the undelivered ones at the
// head of the queue (the batch), never lost; (4) `count_` = the undelivered batch + the blocks,
// never more than the capacity; blocks are taken and given back as the queue grows and drains,
// so memory follows the queue, not `max_size`.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include <boost/json/fwd.hpp>
#include <boost/system/error_code.hpp>

#include "collector/buffer_config.h"
#include "collector/message_blocks.h"
#include "collector/raw_message.h"

namespace core {

// The buffer's statistics. Times are 100-ns ticks since 1970 (0 = never).
struct BufferStats {
  std::uint64_t capacity = 0;  // messages the queue takes ("ms")
  std::uint32_t warn_level = 0;
  std::uint64_t queued = 0;
  std::uint64_t average_queued = 0;
  std::uint64_t pushed = 0, push_rate = 0, push_rate_average = 0;
  std::int64_t last_push = 0;
  std::uint64_t discarded = 0, discard_rate = 0, discard_rate_average = 0;
  std::int64_t last_discard = 0;
  std::uint64_t failed = 0;  // callbacks that returned false or threw
  std::int64_t last_failure = 0;
  std::uint64_t stored = 0, store_rate = 0, store_rate_average = 0;
  std::int64_t last_store = 0;
  std::uint64_t last_duration_ns = 0, average_duration_ns = 0;
};

class Buffer {
 public:
  // Called on the consumer thread. True: the message is finished; false: offer it again later.
  // The consumer may take the message's text for a row only if it puts it back on false.
  using Consumer = std::function<bool(RawMessage&)>;
  // Called on the consumer thread when the queue runs empty and about once a second while idle.
  using Idle = std::function<void()>;

  // Called on the consumer thread with each batch of queued messages before the consumer sees
  // them one by one, so that work they share (registering new originators) is done once.
  using Prepare = std::function<void(std::span<RawMessage>)>;

  Buffer(Consumer consumer, Idle idle, Prepare prepare = {});
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Reads a `/queue` object; see buffer_config_json.h.
  static BufferConfig LoadConfig(const boost::json::value& section);

  // Applies new settings. A larger `max_size` takes effect at once; a smaller one once the
  // queued messages have drained, so none is cut off. Any thread.
  void Configure(const BufferConfig& config);

  // Starts the consumer thread; the error when the thread cannot be created. A second start
  // logs a warning and changes nothing.
  boost::system::error_code Start();

  // Stops and joins the consumer; queued messages stay queued. With a `drain` time the consumer
  // first goes on delivering until the queue is empty or the time is up. Any thread but the
  // consumer's.
  void Stop(std::chrono::milliseconds drain = std::chrono::milliseconds(0));

  // Queues a copy of the message; false when the queue is full and it was discarded. Any thread.
  bool Push(const RawMessage& message);
  bool Push(RawMessage&& message);
  // Counts `messages` discarded before they reached the queue (a stream session that ended
  // with messages it could not hand on). Any thread.
  void CountDiscarded(std::uint64_t messages);

  // Refreshes the rates and averages and returns a copy of the statistics. Any thread.
  BufferStats Status();

  std::size_t Queued() const;
  // Times the consumer handed memory back to the system after a burst. Any thread.
  std::size_t Trims() const;

  // A queue that held at least this many messages and then drained empty gives the memory of
  // the burst back to the system (malloc_trim): the allocator keeps freed message texts for
  // reuse otherwise, and a flood would leave the process that large for good. At most once per
  // kMinTrimGap.
  static constexpr std::size_t kTrimAfterPeak = 10'000;
  static constexpr std::chrono::seconds kMinTrimGap{1};

  // True from the moment the queue holds 90% of its capacity until it is back at 75% or less:
  // stream listeners stop reading meanwhile (syslog::FlowGate). A lock-free read, any thread.
  bool Congested() const { return congested_.load(std::memory_order_relaxed); }
  bool Running() const;

  // The pause after the k-th consecutive failure (k from 0): the base delay doubled up to six
  // times, and never less than 1 ms, so a failing storage is never retried in a busy loop.
  static std::chrono::milliseconds RetryDelay(std::uint32_t base_ms, std::uint32_t k);

 private:
  // What one delivery pass did: messages stored, whether the next one failed, their timing.
  struct Delivery {
    std::size_t stored = 0;
    bool failed = false;
    std::uint64_t last_duration_ns = 0;
    std::uint64_t average_duration_ns = 0;
  };

  template <class M>
  bool PushImpl(M&& message);
  void UpdateCongestion();                         // caller holds mutex_; after count_ changed
  void OnDrained();                                // caller holds mutex_; the queue is empty
  void ThreadBody();
  void TakeBatch();                                // caller holds mutex_; the batch is done
  Delivery DeliverBatch(std::uint64_t average_duration_ns);  // without mutex_
  bool StopDue(std::chrono::steady_clock::time_point now) const;  // caller holds mutex_
  void CallIdle(std::unique_lock<std::mutex>& lock);
  void TrimAfterBurst(std::unique_lock<std::mutex>& lock);  // the queue is empty

  // Messages moved to the consumer per lock; a pass delivers them for at most kSlice before it
  // takes the lock again to count them, so stops, drains and statistics stay timely.
  static constexpr std::size_t kBatch = 256;
  static constexpr std::chrono::milliseconds kSlice{10};

  std::thread thread_;  // started and joined by Start and Stop, which one thread calls
  std::atomic<bool> running_{false};
  std::atomic<bool> congested_{false};  // written under mutex_, read without it
  std::condition_variable wake_;
  std::atomic<bool> stop_{false};       // written under mutex_; delivery reads it without
  bool draining_ = false;
  std::chrono::steady_clock::time_point drain_until_;

  mutable std::mutex mutex_;
  MessageBlocks blocks_;
  // The head of the queue taken by the consumer: batch_[batch_next_...] are not delivered yet.
  // Only the consumer thread touches them, and Start/Stop while it is not running.
  std::vector<RawMessage> batch_;
  std::size_t batch_next_ = 0;
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
  std::size_t pending_capacity_ = 0;  // a smaller capacity waiting for the queue to drain; 0 none

  BufferStats stats_;
  BufferConfig config_;
  bool warning_ = false;
  bool full_ = false;
  std::uint32_t failures_ = 0;  // consecutive
  std::size_t peak_since_trim_ = 0;
  std::size_t trims_ = 0;
  std::chrono::steady_clock::time_point last_trim_{};

  static constexpr std::uint64_t kAverageDivisor = 10;
  std::chrono::steady_clock::time_point last_update_;
  bool stats_started_ = false;
  std::uint64_t last_pushed_ = 0;
  std::uint64_t last_discarded_ = 0;
  std::uint64_t last_stored_ = 0;

  Consumer consumer_;
  Idle idle_;
  Prepare prepare_;
};

}  // namespace core
