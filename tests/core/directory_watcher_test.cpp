/*
 * Exercises the directory watcher against real folders: a test registers handlers with AddWatch,
 * starts the watcher, changes the folder from its own thread and waits for the handler to be
 * called. The interval given to Start picks the path under test. At 3600000 ms no poll falls
 * within a test, so a call proves a native notification, while 1000 ms lets a polled folder answer
 * inside the five-second wait. Handlers run on the watcher's thread, so counters and flags they
 * touch are guarded by a mutex and declared before the watcher, which is destroyed first.
 */
#include "core/directory_watcher.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/files.h"
#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts handler calls and lets the test wait for a number of them with a deadline.
class Calls {
 public:
  // The closure holds a pointer to this object, so a Calls must stay at one address and outlive
  // the watcher that was given its handler.
  core::DirectoryWatcher::Handler Handler() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++count_;
      thread_ = std::this_thread::get_id();
      cv_.notify_all();
    };
  }
  // Waits for strictly more than n calls: WaitAbove(0) returns true once count_ is 1. The count is
  // tested under the lock before sleeping, so a call that came before the wait is not missed.
  // False means the limit ran out.
  bool WaitAbove(int n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return count_ > n; });
  }
  int Count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // Thread of the latest call; before the first call it is the default id, which matches no
  // running thread.
  std::thread::id Thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
  std::thread::id thread_;
};

bool HasLine(const brd_test::LogCapture& log, std::string_view part) {
  for (const std::string& line : log.Lines()) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

class DirectoryWatcherTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    dir_ = brd_test::ProgramDataDir() / "watched";
    fs::create_directories(dir_);
  }
  fs::path dir_;
};

TEST(DirectoryWatcherInterval, Clamped) {
  struct Case {
    unsigned in, out;
  };
  // Values below the minimum go to the default, not to the minimum: 999 gives 5000 while 1000
  // stays 1000. Values above an hour are cut to 3600000.
  for (const Case c : {Case{0, 5000}, Case{999, 5000}, Case{1000, 1000}, Case{60000, 60000},
                       Case{3600000, 3600000}, Case{7200000, 3600000}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(core::DirectoryWatcher::NormalizeInterval(c.in), c.out);
  }
}

TEST_F(DirectoryWatcherTest, NativeChangesCallHandlerOnWatcherThread) {
  fs::create_directories(brd_test::ProgramDataDir() / "outside");
  const fs::path outside = brd_test::ProgramDataDir() / "outside" / "moved.json";
  std::ofstream(outside) << "{}";
  // Created before the watch exists, so touching it later is a change to a known file and not a
  // creation.
  std::ofstream(dir_ / "existing.json") << "old";

  Calls calls;
  core::DirectoryWatcher watcher;
  watcher.AddWatch(dir_, calls.Handler());
  watcher.Start(3600000);  // no polling: only notifications can call the handler

  struct Step {
    const char* name;
    std::function<void()> change;
  };
  // The order matters: the last step deletes the new.json that the first one made.
  const Step steps[] = {
      {"touch new file", [&] { brd_test::RunTool({"touch", (dir_ / "new.json").string()}); }},
      {"touch existing file",
       [&] { brd_test::RunTool({"touch", (dir_ / "existing.json").string()}); }},
      {"mv into folder",
       [&] { brd_test::RunTool({"mv", outside.string(), (dir_ / "moved.json").string()}); }},
      {"rename-write",
       [&] { ASSERT_TRUE(core::WriteFileData(dir_ / "existing.json", "new",
                                             core::WriteMode::Overwrite)); }},
      {"delete", [&] { fs::remove(dir_ / "new.json"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Let the previous step's events settle so each step is seen on its own.
    while (calls.WaitAbove(calls.Count(), 300ms)) {
    }
    // Taken after the quiet period and before the change; read any later, it could already include
    // the call being waited for.
    const int before = calls.Count();
    step.change();
    EXPECT_TRUE(calls.WaitAbove(before));
  }
  EXPECT_NE(calls.Thread(), std::this_thread::get_id());
}

// A change between Arm and Start (the owner's first read of the folder lies there) calls the
// handler once the thread runs, for a folder watched natively and for one polled.
TEST_F(DirectoryWatcherTest, ChangeBetweenArmAndStartCallsTheHandler) {
  struct Case {
    const char* name;
    fs::path folder;
    unsigned interval_ms;
  };
  const Case cases[] = {
      {"native", dir_, 3600000},  // no polling: only the armed watch can call the handler
      {"polled", dir_ / "missing-at-arm", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Calls calls;
    core::DirectoryWatcher watcher;
    watcher.AddWatch(c.folder, calls.Handler());
    watcher.Arm();
    // Does nothing in the native case, where the folder exists already; in the polled case the
    // folder first appears here, after Arm.
    fs::create_directories(c.folder);
    std::ofstream(c.folder / "arrived.json") << "{}";
    // Arm alone must not call the handler; calls begin with Start.
    EXPECT_EQ(calls.Count(), 0);
    watcher.Start(c.interval_ms);
    EXPECT_TRUE(calls.WaitAbove(0));
  }
}

TEST_F(DirectoryWatcherTest, MissingFolderIsPolledAndSeenOnceCreated) {
  brd_test::LogCapture log;
  const fs::path missing = dir_ / "later";
  Calls calls;
  core::DirectoryWatcher watcher;
  watcher.AddWatch(missing, calls.Handler());
  watcher.Start(1000);
  // Checked without waiting, so the line has to be logged before Start returns. Error 2 is ENOENT,
  // and the 1 s comes from the 1000 ms interval.
  EXPECT_TRUE(HasLine(log, "E [Main] Failed to monitor file changes (" + missing.string() +
                               "). Error 2. Polling every 1 s until restart."));
  fs::create_directories(missing);
  std::ofstream(missing / "a.json") << "{}";
  EXPECT_TRUE(calls.WaitAbove(0));
}

TEST_F(DirectoryWatcherTest, ExtraFoldersBeyondTheNativeCapArePolled) {
  brd_test::LogCapture log;
  // Seven more than the 63 native watches allowed, yet the warning must appear once and not once
  // per extra folder.
  constexpr int kFolders = 70;
  // Held by pointer because the handlers keep each object's address while the vector grows, and a
  // mutex cannot be moved.
  std::vector<std::unique_ptr<Calls>> calls;
  core::DirectoryWatcher watcher;
  for (int i = 0; i < kFolders; ++i) {
    fs::create_directories(dir_ / std::to_string(i));
    calls.push_back(std::make_unique<Calls>());
    watcher.AddWatch(dir_ / std::to_string(i), calls.back()->Handler());
  }
  watcher.Start(1000);
  int warnings = 0;
  for (const std::string& line : log.Lines()) {
    if (line == "W [Main] Directory watcher supports at most 63 native watches; extras are polled "
                "every 1 s until restart.")
      ++warnings;
  }
  EXPECT_EQ(warnings, 1);
  // The first and the last folder both still report changes, natively and by polling.
  std::ofstream(dir_ / "0" / "a.json") << "{}";
  std::ofstream(dir_ / std::to_string(kFolders - 1) / "a.json") << "{}";
  EXPECT_TRUE(calls.front()->WaitAbove(0));
  EXPECT_TRUE(calls.back()->WaitAbove(0));
}

TEST_F(DirectoryWatcherTest, ThrowingHandlerIsLoggedAndCalledAgain) {
  brd_test::LogCapture log;
  Calls calls;
  auto count = calls.Handler();
  core::DirectoryWatcher watcher;
  watcher.AddWatch(dir_, [&] {
    // Counts before throwing, so the waits below see the call even though it fails.
    count();
    throw std::runtime_error("bad config");
  });
  watcher.Start(3600000);
  std::ofstream(dir_ / "a.json") << "{}";
  ASSERT_TRUE(calls.WaitAbove(0));
  // Creating and writing a.json may cause several calls. Waiting for 300 ms without one ensures
  // that the next call belongs to b.json and shows the watcher survived the exception.
  while (calls.WaitAbove(calls.Count(), 300ms)) {
  }
  const int before = calls.Count();
  std::ofstream(dir_ / "b.json") << "{}";
  EXPECT_TRUE(calls.WaitAbove(before));
  EXPECT_TRUE(HasLine(log, "E [Main] Directory change handler error (" + dir_.string() +
                               "): bad config"));
}

TEST_F(DirectoryWatcherTest, DeletedFolderFallsBackToPolling) {
  brd_test::LogCapture log;
  const fs::path sub = dir_ / "sub";
  fs::create_directories(sub);
  Calls calls;
  core::DirectoryWatcher watcher;
  watcher.AddWatch(sub, calls.Handler());
  watcher.Start(1000);
  fs::remove_all(sub);
  ASSERT_TRUE(calls.WaitAbove(0));
  // The loss is handled on the watcher thread; wait for its log line.
  const std::string lost =
      "E [Main] Directory watch lost (" + sub.string() + "). Polling every 1 s until restart.";
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!HasLine(log, lost) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(HasLine(log, lost));
  // Read only after the loss is logged, so the call awaited below has to come from the polling
  // that replaced the native watch.
  const int before = calls.Count();
  fs::create_directories(sub);
  std::ofstream(sub / "a.json") << "{}";
  EXPECT_TRUE(calls.WaitAbove(before));
}

TEST_F(DirectoryWatcherTest, DestructionWaitsForRunningHandler) {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  bool finished = false;
  {
    core::DirectoryWatcher watcher;
    watcher.AddWatch(dir_, [&] {
      {
        // This lock ends before the sleep, letting the test wake and begin destroying the watcher
        // while the handler is still running.
        std::lock_guard lock(m);
        entered = true;
      }
      cv.notify_all();
      std::this_thread::sleep_for(300ms);
      std::lock_guard lock(m);
      finished = true;
    });
    watcher.Start(3600000);
    std::ofstream(dir_ / "a.json") << "{}";
    // Declared after the watcher, so it is released first when the scope ends. Were m still held
    // during the watcher's destruction, the handler could not lock it to set finished, and the two
    // would wait for each other.
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return entered; }));
  }
  std::lock_guard lock(m);
  EXPECT_TRUE(finished);
}

TEST_F(DirectoryWatcherTest, StampCountsEntriesAndNewestTime) {
  const auto empty = core::GetDirectoryStamp(dir_);
  EXPECT_EQ(empty.count, 0u);
  // An empty folder still has a time, so the stamp cannot rest on the entries alone.
  EXPECT_NE(empty.time, 0u);
  std::ofstream(dir_ / "a") << "x";
  fs::create_directories(dir_ / "b");
  const auto two = core::GetDirectoryStamp(dir_);
  // Subfolders count as well as files: "a" and "b" make 2.
  EXPECT_EQ(two.count, 2u);
  // Not strictly greater, since both stamps may fall within one tick of the file system's clock.
  EXPECT_GE(two.time, empty.time);
  EXPECT_EQ(core::GetDirectoryStamp(dir_ / "none"), core::DirectoryStamp{});
}

}  // namespace
