/*
 * Passes messages from pushing threads to callbacks on one consumer thread. PushImpl appends to
 * blocks_ under mutex_ and sends no wake-up; ThreadBody polls, moves a batch out, frees the lock
 * for the callbacks, then locks again to subtract what was stored. batch_ and batch_next_ outlive
 * a pass, so a retry, or a Start after a Stop, resumes at the first undelivered message. Changes
 * to count_ or capacity_ are followed by UpdateCongestion under the same lock.
 */
#include "collector/buffer.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include <spdlog/spdlog.h>

namespace core {

namespace {

using std::chrono::steady_clock;

constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr unsigned kIdleEveryWakes = 20;

std::int64_t NowTicks() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// `sample` arrives already divided by n, so a steady input settles close to its own value: average
// 100, rate 200 and n = 10 give 100 - 10 + 20 = 110.
std::uint64_t Smooth(std::uint64_t average, double sample, std::uint64_t n) {
  const double value = static_cast<double>(average) - static_cast<double>(average) / n + sample;
  return value <= 0 ? 0 : static_cast<std::uint64_t>(std::lround(value));
}

}  // namespace

Buffer::Buffer(Consumer consumer, Idle idle, Prepare prepare)
    : capacity_(BufferConfig{}.max_size),
      consumer_(std::move(consumer)),
      idle_(std::move(idle)),
      prepare_(std::move(prepare)) {}

Buffer::~Buffer() { Stop(); }

// A base of 1000 ms gives 1000, 2000, 4000 and so on up to 64000 for k = 6 and above. Widening
// before the shift keeps the top bits of a large base.
std::chrono::milliseconds Buffer::RetryDelay(std::uint32_t base_ms, std::uint32_t k) {
  const std::uint64_t delay = static_cast<std::uint64_t>(base_ms) << std::min<std::uint32_t>(k, 6);
  return std::chrono::milliseconds(std::max<std::uint64_t>(delay, 1));
}

void Buffer::Configure(const BufferConfig& config) {
  spdlog::debug("[Buffer] Max buffer size = {}, between retries = {}ms, warning level = {}/{}",
                config.max_size, config.delay_before_retry, config.warn_level,
                config.warn_reset_level);
  std::lock_guard lock(mutex_);
  config_ = config;
  const std::size_t size = std::max<std::size_t>(config.max_size, 1);
  if (size >= capacity_) {
    capacity_ = size;
    pending_capacity_ = 0;
  } else if (count_ == 0) {
    capacity_ = size;
    pending_capacity_ = 0;
    OnDrained();
  } else {
    // With capacity 100, 40 queued and a new size of 10, pushes are still taken up to 100 until
    // count_ reaches 0; shrinking now would leave count_ above the capacity.
    pending_capacity_ = size;
  }
  UpdateCongestion();
}

void Buffer::UpdateCongestion() {
  // Stream sessions read on again only once a quarter of the queue is free, so that they do
  // not flap between reading and waiting at the mark; the tenth kept free above the pause mark
  // takes what datagrams and messages already in flight bring meanwhile.
  const std::size_t pause_at = std::max<std::size_t>(capacity_ - capacity_ / 10, 1);
  const std::size_t resume_at = capacity_ - capacity_ / 4;
  if (congested_.load(std::memory_order_relaxed)) {
    if (count_ <= resume_at) congested_.store(false, std::memory_order_relaxed);
  } else if (count_ >= pause_at) {
    congested_.store(true, std::memory_order_relaxed);
  }
}

boost::system::error_code Buffer::Start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) {
    spdlog::warn("[Buffer] Start called while already running.");
    return {};
  }
  stop_ = false;
  draining_ = false;
  try {
    // The new thread blocks on mutex_ until Start returns, so it finds the flags reset. If
    // creation throws, thread_ stays unjoinable and a later Start can try again.
    thread_ = std::thread([this] { ThreadBody(); });
    running_ = true;
  } catch (const std::system_error& e) {
    return {e.code().value(), boost::system::generic_category()};
  }
  return {};
}

void Buffer::Stop(std::chrono::milliseconds drain) {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    if (drain.count() > 0) {
      draining_ = true;
      drain_until_ = steady_clock::now() + drain;
    } else {
      stop_ = true;
    }
  }
  wake_.notify_all();
  // mutex_ must be free here, as the consumer needs it to leave its loop. The join also waits out
  // a callback in progress, which neither flag interrupts.
  thread_.join();
  running_ = false;
  std::lock_guard lock(mutex_);
  stop_ = false;
  draining_ = false;
}

bool Buffer::Push(const RawMessage& message) { return PushImpl(message); }
bool Buffer::Push(RawMessage&& message) { return PushImpl(std::move(message)); }

// The message is forwarded only once there is room, so a refused rvalue is left unmoved.
template <class M>
bool Buffer::PushImpl(M&& message) {
  const std::int64_t now = NowTicks();
  std::lock_guard lock(mutex_);
  const std::size_t n = capacity_;
  const std::size_t c = count_;
  if (c < n) {
    // Usage before this message is added: 75 of 100 gives 75, so a warn level of 75 is reported
    // with the 76th message.
    const auto u = static_cast<unsigned>(static_cast<std::uint64_t>(c) * 100 / n);
    if (warning_) {
      // Re-armed only below the warn level, so a queue hovering at its limit logs one error rather
      // than one per discarded message.
      if (u < config_.warn_level) full_ = false;
      if (u < config_.warn_reset_level) {
        spdlog::info("[Buffer] The buffer utilization has dropped to {}%.", u);
        warning_ = false;
      }
    } else if (u >= config_.warn_level) {
      spdlog::warn("[Buffer] The buffer utilization has increased to {}%.", u);
      warning_ = true;
    }
    blocks_.PushBack(std::forward<M>(message));
    ++count_;
    peak_since_trim_ = std::max(peak_since_trim_, count_);
    UpdateCongestion();
    ++stats_.pushed;
    stats_.last_push = now;
    return true;
  }
  if (!full_) {
    spdlog::error(
        "[Buffer] The buffer is full: current size is {}. New messages will be discarded.", c);
    full_ = true;
  }
  ++stats_.discarded;
  stats_.last_discard = now;
  return false;
}

void Buffer::CountDiscarded(std::uint64_t messages) {
  if (messages == 0) return;
  const std::int64_t now = NowTicks();
  std::lock_guard lock(mutex_);
  stats_.discarded += messages;
  stats_.last_discard = now;
}

void Buffer::OnDrained() {
  if (pending_capacity_ != 0) {
    capacity_ = pending_capacity_;
    pending_capacity_ = 0;
  }
}

bool Buffer::StopDue(steady_clock::time_point now) const {
  return stop_ || (draining_ && (count_ == 0 || now >= drain_until_));
}

// The lock is free during the callback, so count_ may have changed on return and callers must read
// it again. An exception let through would end the process.
void Buffer::CallIdle(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  try {
    if (idle_) idle_();
  } catch (...) {
    spdlog::error("[Buffer] Idle callback threw an exception.");
  }
  lock.lock();
}

void Buffer::TrimAfterBurst(std::unique_lock<std::mutex>& lock) {
  if (peak_since_trim_ < kTrimAfterPeak) return;
  const auto now = steady_clock::now();
  if (last_trim_ != steady_clock::time_point{} && now - last_trim_ < kMinTrimGap) return;
  // Reset before unlocking, so messages pushed during the trim count towards the next peak; the
  // early return above keeps the old peak for a later try.
  peak_since_trim_ = 0;
  last_trim_ = now;
  ++trims_;
  // Outside the lock: trimming large heaps takes milliseconds, and listeners queue meanwhile.
  lock.unlock();
  ::malloc_trim(0);
  lock.lock();
}

// count_ stays as it is: 300 queued become 256 in batch_ and 44 in blocks_, still counted as 300.
void Buffer::TakeBatch() {
  batch_.clear();
  batch_next_ = 0;
  const std::size_t n = std::min(blocks_.Size(), kBatch);
  for (std::size_t i = 0; i < n; ++i) batch_.push_back(blocks_.PopFront());
}

Buffer::Delivery Buffer::DeliverBatch(std::uint64_t average_duration_ns) {
  Delivery d;
  d.average_duration_ns = average_duration_ns;
  auto started = steady_clock::now();
  const auto slice_end = started + kSlice;
  while (batch_next_ < batch_.size() && !stop_.load(std::memory_order_relaxed)) {
    bool ok = false;
    try {
      ok = consumer_ && consumer_(batch_[batch_next_]);
    } catch (...) {
      spdlog::error("[Buffer] Callback threw an exception.");
      ok = false;
    }
    const auto now = steady_clock::now();
    if (!ok) {
      d.failed = true;
      break;
    }
    const auto ns = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - started).count());
    d.last_duration_ns = ns;
    const std::uint64_t avg = d.average_duration_ns;
    // Moving average with weight 1/256: 25600 ns followed by 51200 ns gives 25600 + 200 - 100 =
    // 25700. Shifting the terms separately keeps the unsigned difference from wrapping.
    d.average_duration_ns = avg == 0 ? ns : avg + (ns >> 8) - (avg >> 8);
    started = now;
    ++batch_next_;
    ++d.stored;
    if (now >= slice_end) break;
  }
  // The delivered texts are freed here rather than under the lock by the next TakeBatch.
  if (batch_next_ == batch_.size()) {
    batch_.clear();
    batch_next_ = 0;
  }
  return d;
}

void Buffer::ThreadBody() {
  std::unique_lock lock(mutex_);
  unsigned wakes = 0;
  for (;;) {
    if (!draining_) wake_.wait_for(lock, kPoll, [this] { return stop_ || draining_; });
    if (StopDue(steady_clock::now())) break;

    bool leave = false;
    while (count_ > 0 && !stop_) {
      if (draining_ && steady_clock::now() >= drain_until_) {
        leave = true;
        break;
      }
      // False when a slice end, a failure or a restart left messages in the batch; those have been
      // through prepare_ already and must go out before the ones in blocks_.
      const bool fresh = batch_next_ == batch_.size();
      if (fresh) TakeBatch();
      const std::uint64_t average = stats_.average_duration_ns;
      lock.unlock();
      if (fresh && prepare_) {
        try {
          prepare_(batch_);
        } catch (...) {
          spdlog::error("[Buffer] Prepare callback threw an exception.");
        }
      }
      const Delivery d = DeliverBatch(average);
      lock.lock();

      if (d.stored > 0) {
        // Cleared before the failure is handled below: a pass that stores five messages and fails
        // on the sixth starts again at the base delay.
        failures_ = 0;
        stats_.last_duration_ns = d.last_duration_ns;
        stats_.average_duration_ns = d.average_duration_ns;
        count_ -= d.stored;
        stats_.stored += d.stored;
        stats_.last_store = NowTicks();
        if (count_ == 0) OnDrained();
        UpdateCongestion();
      }
      if (d.failed) {
        ++stats_.failed;
        stats_.last_failure = NowTicks();
        // The failed message stays first in the batch and is offered again.
        const auto retry_at =
            steady_clock::now() + RetryDelay(config_.delay_before_retry, failures_);
        ++failures_;
        // Waiting releases mutex_, so pushes go on during an outage. The limit is recomputed after
        // each wake-up, as a Stop with a drain time may have brought it forward.
        for (;;) {
          if (stop_) break;
          auto until = retry_at;
          if (draining_) until = std::min(until, drain_until_);
          if (steady_clock::now() >= until) break;
          wake_.wait_until(lock, until);
        }
        if (stop_ || (draining_ && steady_clock::now() >= drain_until_)) {
          leave = true;
          break;
        }
        continue;
      }
      if (count_ == 0) {
        TrimAfterBurst(lock);
        CallIdle(lock);
      }
    }
    if (leave || StopDue(steady_clock::now())) break;
    if (++wakes >= kIdleEveryWakes) {
      wakes = 0;
      if (count_ == 0) TrimAfterBurst(lock);  // one that was too soon after the last
      CallIdle(lock);
    }
  }
}

BufferStats Buffer::Status() {
  std::lock_guard lock(mutex_);
  const auto now = steady_clock::now();
  if (!stats_started_) {
    stats_started_ = true;
  } else {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_update_);
    const double e = static_cast<double>(std::max<std::int64_t>(elapsed.count(), 1));
    const std::uint64_t n = kAverageDivisor;
    stats_.average_queued = Smooth(stats_.average_queued, std::floor(double(count_) / n), n);
    auto rate = [&](std::uint64_t total, std::uint64_t& last, std::uint64_t& value,
                    std::uint64_t& average) {
      // 500 more messages over 250 ms give 2000 per second, and 200 goes into the average. Each
      // Status call is one averaging step, however long the interval.
      value = static_cast<std::uint64_t>(std::lround(double(total - last) * 1000.0 / e));
      average = Smooth(average, double(value) / n, n);
      last = total;
    };
    rate(stats_.pushed, last_pushed_, stats_.push_rate, stats_.push_rate_average);
    rate(stats_.discarded, last_discarded_, stats_.discard_rate, stats_.discard_rate_average);
    rate(stats_.stored, last_stored_, stats_.store_rate, stats_.store_rate_average);
  }
  last_update_ = now;
  BufferStats copy = stats_;
  copy.capacity = capacity_;
  copy.warn_level = config_.warn_level;
  copy.queued = count_;
  return copy;
}

std::size_t Buffer::Queued() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::size_t Buffer::Trims() const {
  std::lock_guard lock(mutex_);
  return trims_;
}

bool Buffer::Running() const { return running_.load(); }

}  // namespace core
