#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "core/log.h"
#include "tests/support/log_capture.h"

namespace {

// Counts its lines; tells whether it was called after it had been removed.
class CountingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::atomic<bool> removed{false};
  std::atomic<bool> late{false};
  std::atomic<int> lines{0};

 protected:
  void sink_it_(const spdlog::details::log_msg&) override {
    if (removed) late = true;
    ++lines;
  }
  void flush_() override {}
};

// Sinks and captures come and go while other threads keep logging: no line reaches a sink after
// it was removed and nothing crashes (the logger's own list used to be changed under the feet of
// the threads walking it).
TEST(LogSinks, AddAndRemoveWhileThreadsLog) {
  const auto level = spdlog::default_logger()->level();
  spdlog::set_level(spdlog::level::trace);
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&stop, &started, t] {
      ++started;
      while (!stop) spdlog::trace("[Test] writer {} line", t);
    });
  while (started < 4) std::this_thread::yield();
  int seen = 0;
  for (int round = 0; round < 300; ++round) {
    auto sink = std::make_shared<CountingSink>();
    core::AddLogSink(sink);
    { brd_test::LogCapture capture; }
    while (sink->lines == 0) std::this_thread::yield();
    core::RemoveLogSink(sink);
    sink->removed = true;
    std::this_thread::yield();
    EXPECT_FALSE(sink->late) << "round " << round;
    seen += sink->lines;
  }
  stop = true;
  for (std::thread& w : writers) w.join();
  spdlog::set_level(level);
  EXPECT_GT(seen, 0);
}

TEST(LogSinks, SavedListIsPutBack) {
  const std::vector<spdlog::sink_ptr> before = core::LogSinks();
  auto sink = std::make_shared<CountingSink>();
  core::AddLogSink(sink);
  EXPECT_EQ(core::LogSinks().size(), before.size() + 1);
  spdlog::info("[Test] one line");
  EXPECT_EQ(sink->lines, 1);
  core::SetLogSinks(before);
  spdlog::info("[Test] another line");
  EXPECT_EQ(sink->lines, 1);
  EXPECT_EQ(core::LogSinks(), before);
}

}  // namespace
