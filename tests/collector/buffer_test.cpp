#include "collector/buffer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using core::Buffer;
using core::BufferConfig;
using core::RawMessage;

RawMessage Msg(const std::string& text) {
  RawMessage m;
  m.text = text;
  m.priority = 13;
  return m;
}

// A consumer that fails while told to, records what it stored and when it was called.
class Sink {
 public:
  enum class Mode { Store, Fail, Throw };

  bool Consume(const RawMessage& m) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::chrono::steady_clock::now());
    if (mode_ == Mode::Throw) throw std::runtime_error("storage gone");
    if (mode_ == Mode::Fail) return false;
    stored_.push_back(m.text);
    changed_.notify_all();
    return true;
  }
  void Idle() {
    std::lock_guard lock(mutex_);
    ++idles_;
    changed_.notify_all();
  }
  void SetMode(Mode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
  }
  // Waits until `done` holds, at most 10 s.
  template <class Pred>
  bool WaitFor(Pred done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return done(*this); });
  }
  std::vector<std::string> Stored() {
    std::lock_guard lock(mutex_);
    return stored_;
  }
  std::vector<std::chrono::steady_clock::time_point> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int Idles() {
    std::lock_guard lock(mutex_);
    return idles_;
  }

  std::vector<std::string> stored_;
  std::vector<std::chrono::steady_clock::time_point> calls_;
  int idles_ = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Mode mode_ = Mode::Store;
};

class BufferTest : public ::testing::Test {
 protected:
  Buffer buffer_{[this](const RawMessage& m) { return sink_.Consume(m); },
                 [this] { sink_.Idle(); }};
  Sink sink_;

  void Configure(std::uint32_t max_size, std::uint32_t delay_ms) {
    BufferConfig c;
    c.max_size = max_size;
    c.delay_before_retry = delay_ms;
    buffer_.Configure(c);
  }
  // Polls the buffer until `pred` holds, at most 10 s.
  template <class Pred>
  bool Until(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

TEST(BufferConfig, ReaderKeepsDefaultsForBadValues) {
  struct Case {
    const char* name;
    const char* json;
    BufferConfig want;
  };
  const Case cases[] = {
      {"not an object", "[]", {}},
      {"all set", R"({"delay_before_retry":0,"max_size":4,"warn_level":80,"warn_reset_level":90})",
       {0, 4, 80, 90}},
      {"warn level 0 and 100", R"({"warn_level":0,"warn_reset_level":100})", {}},
      {"out of range", R"({"delay_before_retry":100000,"max_size":0})", {}},
      {"largest", R"({"delay_before_retry":99999,"max_size":99999999})", {99999, 99999999, 75, 50}},
      {"wrong types", R"({"max_size":"10","warn_level":true,"delay_before_retry":1.5})", {}},
      {"negative", R"({"max_size":-5})", {}},
      {"integral float", R"({"max_size":10.0})", {1000, 10, 75, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Buffer::LoadConfig(json::parse(c.json)), c.want);
  }
}

TEST(BufferRetryDelay, DoublesSixTimesAndNeverZero) {
  const std::uint32_t want[] = {1, 2, 4, 8, 16, 32, 64, 64, 64};
  for (std::uint32_t k = 0; k < std::size(want); ++k) {
    EXPECT_EQ(Buffer::RetryDelay(1000, k), std::chrono::milliseconds(want[k] * 1000)) << k;
  }
  EXPECT_EQ(Buffer::RetryDelay(0, 0), 1ms);
  EXPECT_EQ(Buffer::RetryDelay(0, 9), 1ms);
}

TEST_F(BufferTest, FullBufferDiscardsThenRecoversInOrder) {
  brd_test::LogCapture log;
  Configure(4, 10);
  sink_.SetMode(Sink::Mode::Fail);
  ASSERT_FALSE(buffer_.Start());
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(buffer_.Push(Msg("m" + std::to_string(i))));
  EXPECT_FALSE(buffer_.Push(Msg("m5")));
  EXPECT_FALSE(buffer_.Push(Msg("m6")));
  ASSERT_TRUE(Until([&] { return sink_.Calls().size() >= 3; }));

  core::BufferStats stats = buffer_.Status();
  EXPECT_EQ(stats.capacity, 4u);
  EXPECT_EQ(stats.queued, 4u);
  EXPECT_EQ(stats.pushed, 4u);
  EXPECT_EQ(stats.discarded, 2u);
  EXPECT_GT(stats.last_discard, 0);
  EXPECT_GE(stats.failed, 3u);
  EXPECT_EQ(stats.stored, 0u);

  sink_.SetMode(Sink::Mode::Store);
  ASSERT_TRUE(sink_.WaitFor([](Sink& s) { return s.stored_.size() == 4; }));
  EXPECT_EQ(sink_.Stored(), (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
  // The buffer counts a delivered batch out after the sink has taken its last message.
  ASSERT_TRUE(Until([&] { return buffer_.Status().queued == 0; }));
  EXPECT_TRUE(buffer_.Push(Msg("m7")));  // utilization 0 %: the warning ends
  EXPECT_TRUE(buffer_.Push(Msg("m8")));
  ASSERT_TRUE(sink_.WaitFor([](Sink& s) { return s.stored_.size() == 6; }));
  EXPECT_TRUE(Until([&] { return buffer_.Status().stored == 6; }));

  int increased = 0, full = 0, dropped = 0;
  for (const std::string& line : log.Lines()) {
    increased += line == "W [Buffer] The buffer utilization has increased to 75%.";
    full += line ==
            "E [Buffer] The buffer is full: current size is 4. New messages will be discarded.";
    dropped += line == "I [Buffer] The buffer utilization has dropped to 0%.";
  }
  EXPECT_EQ(increased, 1);
  EXPECT_EQ(full, 1);
  EXPECT_EQ(dropped, 1);
}

TEST_F(BufferTest, RetryDelaysDoubleAndResetAfterSuccess) {
  Configure(100, 40);
  sink_.SetMode(Sink::Mode::Fail);
  buffer_.Push(Msg("a"));
  ASSERT_FALSE(buffer_.Start());
  ASSERT_TRUE(Until([&] { return sink_.Calls().size() >= 4; }));
  sink_.SetMode(Sink::Mode::Store);
  ASSERT_TRUE(sink_.WaitFor([](Sink& s) { return s.stored_.size() == 1; }));
  const auto calls = sink_.Calls();
  // Pauses of 40, 80 and 160 ms after the first three failures.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_GE(calls[i] - calls[i - 1], std::chrono::milliseconds(40 << (i - 1))) << i;
  }

  // The next failure starts again at the base delay.
  sink_.SetMode(Sink::Mode::Fail);
  const std::size_t before = sink_.Calls().size();
  buffer_.Push(Msg("b"));
  ASSERT_TRUE(Until([&] { return sink_.Calls().size() >= before + 2; }));
  const auto later = sink_.Calls();
  // 40 ms, not the 160 ms or more the pauses above had reached: the bound between the two
  // leaves room for a busy machine's late wake-ups.
  EXPECT_LT(later[before + 1] - later[before], 150ms);
  sink_.SetMode(Sink::Mode::Store);
  ASSERT_TRUE(sink_.WaitFor([](Sink& s) { return s.stored_.size() == 2; }));
}

TEST_F(BufferTest, ZeroDelayStillPausesBetweenRetries) {
  Configure(10, 0);
  sink_.SetMode(Sink::Mode::Fail);
  buffer_.Push(Msg("a"));
  ASSERT_FALSE(buffer_.Start());
  std::this_thread::sleep_for(200ms);  // a measuring window, not a wait for an event
  buffer_.Stop();
  // 1 ms between attempts bounds them to about 200; a busy loop would make millions.
  EXPECT_LT(sink_.Calls().size(), 400u);
  EXPECT_GT(sink_.Calls().size(), 5u);
  EXPECT_EQ(buffer_.Queued(), 1u);
}

TEST_F(BufferTest, ThrowingCallbackCountsAsFailure) {
  brd_test::LogCapture log;
  Configure(10, 5);
  sink_.SetMode(Sink::Mode::Throw);
  buffer_.Push(Msg("a"));
  ASSERT_FALSE(buffer_.Start());
  ASSERT_TRUE(Until([&] { return buffer_.Status().failed >= 2; }));
  sink_.SetMode(Sink::Mode::Store);
  ASSERT_TRUE(sink_.WaitFor([](Sink& s) { return s.stored_.size() == 1; }));
  bool logged = false;
  for (const std::string& line : log.Lines())
    logged |= line == "E [Buffer] Callback threw an exception.";
  EXPECT_TRUE(logged);
}

TEST_F(BufferTest, StopKeepsMessagesAndDrainDeliversThem) {
  Configure(100000, 10);
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(buffer_.Push(Msg(std::to_string(i))));
  EXPECT_EQ(buffer_.Queued(), 3000u);
  ASSERT_FALSE(buffer_.Start());
  buffer_.Stop(10s);
  const auto stored = sink_.Stored();
  ASSERT_EQ(stored.size(), 3000u);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(stored[i], std::to_string(i));
  EXPECT_GE(sink_.Idles(), 1);  // the last message was followed by the idle call

  // A plain stop while the storage fails leaves the message queued for the next start.
  sink_.SetMode(Sink::Mode::Fail);
  buffer_.Push(Msg("kept"));
  ASSERT_FALSE(buffer_.Start());
  ASSERT_TRUE(Until([&] { return buffer_.Status().failed >= 1; }));
  buffer_.Stop();
  EXPECT_EQ(buffer_.Queued(), 1u);
  // A drain gives up at its deadline while the storage still fails.
  ASSERT_FALSE(buffer_.Start());
  const auto started = std::chrono::steady_clock::now();
  buffer_.Stop(300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(buffer_.Queued(), 1u);
}

// A burst that filled the queue past the trim level hands its memory back once the queue has
// drained; ordinary traffic that never queues much does not trim.
TEST_F(BufferTest, DrainedBurstTrimsOnceSmallTrafficNever) {
  Configure(100000, 10);
  ASSERT_FALSE(buffer_.Start());
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(buffer_.Push(Msg("small " + std::to_string(i))));
  ASSERT_TRUE(sink_.WaitFor([](Sink& s) { return s.stored_.size() == 100; }));
  buffer_.Stop(10s);
  EXPECT_EQ(buffer_.Trims(), 0u);

  for (std::size_t i = 0; i < Buffer::kTrimAfterPeak + 100; ++i)
    ASSERT_TRUE(buffer_.Push(Msg(std::string(200, 'x'))));
  ASSERT_FALSE(buffer_.Start());
  ASSERT_TRUE(Until([&] { return buffer_.Queued() == 0 && buffer_.Trims() == 1; }))
      << buffer_.Queued() << " queued, " << buffer_.Trims() << " trims";
  buffer_.Stop(10s);
  EXPECT_EQ(buffer_.Trims(), 1u);
}

// Blocks of slots are taken as the queue grows and given back as it drains, across block
// boundaries and with reading and writing interleaved, and the order never changes.
TEST(MessageBlocks, MemoryFollowsTheQueueAndOrderHolds) {
  constexpr std::size_t kSlots = core::MessageBlocks::kBlockSlots;
  core::MessageBlocks blocks;
  int next_in = 0, next_out = 0;
  const auto push = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) blocks.PushBack(Msg(std::to_string(next_in++)));
  };
  const auto pop = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(blocks.PopFront().text, std::to_string(next_out++));
    }
  };
  push(5 * kSlots + 7);
  EXPECT_EQ(blocks.BlocksHeld(), 6u);
  pop(3 * kSlots);  // three blocks read empty: one kept as the spare, two freed
  EXPECT_EQ(blocks.BlocksHeld(), 4u);
  push(kSlots);      // the spare is reused
  EXPECT_EQ(blocks.BlocksHeld(), 4u);
  for (int round = 0; round < 50; ++round) {  // a queue hovering around a block boundary
    push(kSlots / 3);
    pop(kSlots / 3);
  }
  pop(blocks.Size());
  EXPECT_EQ(next_in, next_out);
  EXPECT_LE(blocks.BlocksHeld(), 2u);  // drained: the block in use and the spare at most
}

// The consumer takes messages in batches and blocks of slots come and go as the queue grows
// and drains: failures in the middle of a batch and a stop between batches must still deliver
// every message once, in order, and keep the count of queued messages exact.
TEST(BufferBatches, FailuresAndStopsKeepOrderAndCount) {
  std::mutex mutex;
  std::vector<std::string> stored;
  std::set<std::string> failed_once;
  std::atomic<bool> slow{false};
  Buffer buffer(
      [&](const RawMessage& m) {
        if (slow) std::this_thread::sleep_for(200us);
        std::lock_guard lock(mutex);
        // Every 700th message fails on its first attempt, wherever it sits in a batch.
        if (std::stoi(m.text) % 700 == 699 && failed_once.insert(m.text).second) return false;
        stored.push_back(m.text);
        return true;
      },
      nullptr);
  BufferConfig config;
  config.max_size = 20000;
  config.delay_before_retry = 1;
  buffer.Configure(config);
  constexpr int kTotal = 6000;  // several blocks of slots
  for (int i = 0; i < kTotal / 2; ++i) ASSERT_TRUE(buffer.Push(Msg(std::to_string(i))));
  EXPECT_EQ(buffer.Queued(), static_cast<std::size_t>(kTotal / 2));

  // Stop while delivering, then go on: nothing is lost or repeated across the restart.
  slow = true;
  ASSERT_FALSE(buffer.Start());
  std::this_thread::sleep_for(30ms);
  buffer.Stop();
  std::size_t delivered = 0;
  {
    std::lock_guard lock(mutex);
    delivered = stored.size();
  }
  EXPECT_LT(delivered, static_cast<std::size_t>(kTotal / 2));
  EXPECT_EQ(buffer.Queued(), kTotal / 2 - delivered);
  slow = false;

  // Pushes from two threads while the consumer runs; each thread's messages keep their order.
  ASSERT_FALSE(buffer.Start());
  std::thread producer([&] {
    for (int i = kTotal / 2; i < kTotal; ++i) ASSERT_TRUE(buffer.Push(Msg(std::to_string(i))));
  });
  producer.join();
  buffer.Stop(10s);
  EXPECT_EQ(buffer.Queued(), 0u);
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kTotal));
  for (int i = 0; i < kTotal; ++i) ASSERT_EQ(stored[i], std::to_string(i)) << i;
  EXPECT_EQ(buffer.Status().stored, static_cast<std::uint64_t>(kTotal));
  EXPECT_EQ(failed_once.size(), static_cast<std::size_t>(kTotal / 700));
}

TEST_F(BufferTest, CapacityChangesKeepQueuedMessages) {
  Configure(2, 10);
  ASSERT_TRUE(buffer_.Push(Msg("1")));
  ASSERT_TRUE(buffer_.Push(Msg("2")));
  EXPECT_FALSE(buffer_.Push(Msg("x")));
  Configure(5, 10);  // larger: at once
  ASSERT_TRUE(buffer_.Push(Msg("3")));
  EXPECT_EQ(buffer_.Status().capacity, 5u);
  Configure(1, 10);  // smaller: once drained
  EXPECT_EQ(buffer_.Status().capacity, 5u);
  ASSERT_TRUE(buffer_.Push(Msg("4")));
  ASSERT_FALSE(buffer_.Start());
  ASSERT_TRUE(sink_.WaitFor([](Sink& s) { return s.stored_.size() == 4; }));
  EXPECT_EQ(sink_.Stored(), (std::vector<std::string>{"1", "2", "3", "4"}));
  ASSERT_TRUE(Until([&] { return buffer_.Status().capacity == 1; }));
}

TEST_F(BufferTest, IdleCallbackWhileNothingArrives) {
  ASSERT_FALSE(buffer_.Start());
  // About one call a second while the queue stays empty.
  ASSERT_TRUE(sink_.WaitFor([](Sink& s) { return s.idles_ >= 2; }));
  brd_test::LogCapture log;
  EXPECT_FALSE(buffer_.Start());
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"W [Buffer] Start called while already running."});
}

TEST_F(BufferTest, StatusRates) {
  Configure(100, 10);
  buffer_.Status();  // starts the statistics
  for (int i = 0; i < 50; ++i) buffer_.Push(Msg("m"));
  ASSERT_FALSE(buffer_.Start());
  ASSERT_TRUE(Until([&] { return buffer_.Queued() == 0; }));
  const core::BufferStats s = buffer_.Status();
  EXPECT_EQ(s.pushed, 50u);
  EXPECT_EQ(s.stored, 50u);
  EXPECT_GT(s.push_rate, 0u);
  EXPECT_GT(s.store_rate, 0u);
  EXPECT_GT(s.average_duration_ns, 0u);
  EXPECT_GT(s.last_store, 0);
  EXPECT_EQ(s.warn_level, 75u);
}

}  // namespace
