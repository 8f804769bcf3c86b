// The storage speed test's worker, run for real into a temporary folder: the hour files it
// writes (read with the sqlite3 shell while it runs), its stop, drain and deletion, a leftover
// folder, a folder that cannot be made, and the joins.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Manager/common/formatter.h"
#include "Manager/shell/storage_speed_test.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using console::StorageSpeedTestRun;

// Checks the speed test's pure helpers first, then real runs through a fixture that names the
// folder, builds a run and waits on a future which the run's done callback completes. Most runs go
// through Start, a wait until Total grows, Stop, a wait for the future, Join, and then a look at
// Error and Deleted. A false result from Start or Join is the success case. Each test must call
// MakeRun before Finished, because a future that was never set cannot be waited on.
TEST(SpeedTestParts, TextLengthsSeveritiesAndAddresses) {
  struct Lengths {
    int average;
    std::size_t shortest, longest;
  };
  // The expected bounds fit half the average, rounded down, and the average plus that half: 3
  // gives 1 and 3 + 1 = 4. For 1 the half is 0, yet the shortest stays 1, so no text is empty.
  for (const Lengths& c : {Lengths{50, 25, 75}, Lengths{250, 125, 375},
                           Lengths{10000, 5000, 15000}, Lengths{1, 1, 1}, Lengths{3, 1, 4}}) {
    SCOPED_TRACE(c.average);
    const auto l = console::SpeedTestTextLengths(c.average);
    EXPECT_EQ(l.shortest, c.shortest);
    EXPECT_EQ(l.longest, c.longest);
  }
  // x from 1 to 255: severity s for x up to 2^(s+1) - 1.
  const std::pair<std::uint32_t, int> severities[] = {{1, 0},   {2, 1},   {3, 1},   {4, 2},
                                                       {7, 2},   {8, 3},   {127, 6}, {128, 7},
                                                       {255, 7}};
  for (const auto& [x, s] : severities) EXPECT_EQ(console::SpeedTestSeverity(x), s) << x;
  // The index wraps every 254 and counts from 1, so neither .0 nor .255 comes up: 299 - 254 = 45,
  // which gives .46.
  EXPECT_EQ(console::SpeedTestAddress(0), "10.0.0.1");
  EXPECT_EQ(console::SpeedTestAddress(253), "10.0.0.254");
  EXPECT_EQ(console::SpeedTestAddress(254), "10.0.0.1");
  EXPECT_EQ(console::SpeedTestAddress(299), "10.0.0.46");
}

TEST(SpeedTestParts, ProgressLine) {
  const Formatter formatter{NumberFormat{}};
  // 25 s, 5 s since the last line: 1,234 more messages; ties round to even.
  EXPECT_EQ(console::SpeedTestProgressLine(formatter, 25.0, 5.0, 10000, 8765, 2048),
            "[25 sec]\tspeed=247 msg/s\tavg=400 msg/s\ttotal=10000\t" + formatter.FormatSize(2048));
  // rfind with position 0 is a prefix check, which leaves the size text at the end of the line out
  // of the comparison. Here 2.5 seconds shows as 2.
  EXPECT_EQ(console::SpeedTestProgressLine(formatter, 2.5, 2.5, 5, 0, 0).rfind(
                "[2 sec]\tspeed=2 msg/s\tavg=2 msg/s\ttotal=5\t", 0),
            0u);
  // 7 / 2 = 3.5 goes to the even neighbour 4, where the 2.5 above went down to 2.
  EXPECT_EQ(console::SpeedTestProgressLine(formatter, 2.0, 2.0, 7, 0, 0).rfind(
                "[2 sec]\tspeed=4 msg/s\tavg=4 msg/s\ttotal=7\t", 0),
            0u);
  // A period that is not positive gives rate 0.
  EXPECT_EQ(console::SpeedTestProgressLine(formatter, 0, 0, 7, 0, 0).rfind(
                "[0 sec]\tspeed=0 msg/s\tavg=0 msg/s\ttotal=7\t", 0),
            0u);
}

class SpeedTestRunTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    location_ = brd_test::ProgramDataDir() / "speed";
    fs::create_directories(location_);
    // This only works out the path and creates nothing: tests below put a folder or a link of
    // their own in that place before a run starts.
    auto folder = console::SpeedTestFolder(location_);
    ASSERT_TRUE(folder) << folder.error().message();
    folder_ = *folder;
  }
  // Replaces the promise and its future, so Finished then refers to the newest run. The callback
  // holds its own share of the promise, which keeps it alive on the worker's side. It may fire
  // only once per run, since a second set_value would throw.
  std::unique_ptr<StorageSpeedTestRun> MakeRun(int originators, int length) {
    done_ = std::make_shared<std::promise<void>>();
    finished_ = done_->get_future();
    return std::make_unique<StorageSpeedTestRun>(folder_, originators, length,
                                                 [done = done_] { done->set_value(); });
  }
  // The hour files the test has written so far.
  std::vector<fs::path> HourFiles() {
    // The worker may add or remove entries during the walk, so the error_code overloads are used:
    // an error ends the loop and the files found so far are returned, where the plain overloads
    // would throw.
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder_, ec), end; !ec && it != end;
         it.increment(ec))
      if (it->path().extension() == ".swd") files.push_back(it->path());
    return files;
  }
  // False means the limit passed. Waiting does not consume the future, so it can be checked again
  // later.
  bool Finished(std::chrono::seconds limit = 60s) {
    return finished_.wait_for(limit) == std::future_status::ready;
  }

  fs::path location_;
  fs::path folder_;
  std::shared_ptr<std::promise<void>> done_;
  std::future<void> finished_;
};

TEST_F(SpeedTestRunTest, WritesHourFilesUntilStoppedThenDeletesTheFolder) {
  EXPECT_EQ(folder_, fs::canonical(location_) / "_speed_test_");
  // With 300 originators and only 254 addresses, some originators must share an address, which the
  // checks below rely on.
  auto run = MakeRun(300, 50);
  ASSERT_FALSE(run->Start());
  ASSERT_TRUE(brd_test::WaitUntil([&] { return run->Total() >= 2000; }, 60s)) << run->Total();
  // Rows are committed at least every 500 ms; the first hour file then holds some.
  std::vector<fs::path> files;
  std::string rows;
  // A failed sqlite3 call or too few rows only leads to another try, since the file is still being
  // written. The last output is kept in rows for the failure message.
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] {
        files = HourFiles();
        if (files.empty()) return false;
        auto r = brd_test::RunSqlite(files.front(),
                                     "SELECT Orig, Frm, length(Msg), Sev, Fac FROM Syslogs "
                                     "ORDER BY Tm LIMIT 2000;\n");
        rows = r.out;
        return r.exit_code == 0 && std::count(rows.begin(), rows.end(), '\n') >= 600;
      },
      30s))
      << rows;
  // Shows that the rows above were read from a file the worker still had in use.
  EXPECT_FALSE(run->IsDone());

  std::istringstream lines(rows);
  std::string line;
  // The starting values lie outside the possible 25 to 75, so the first row replaces both.
  int count = 0, shortest = 1000, longest = 0;
  std::set<std::int64_t> originators;
  std::set<std::string> senders_of_1_and_255;
  while (std::getline(lines, line)) {
    std::int64_t orig = 0;
    char from[32] = {};
    int length = 0, sev = -1, fac = -1;
    // The width 31 leaves room for the terminating zero in from. A result other than 5 means that
    // a column is missing or malformed.
    ASSERT_EQ(std::sscanf(line.c_str(), "%ld|%31[^|]|%d|%d|%d", &orig, from, &length, &sev, &fac),
              5)
        << line;
    ++count;
    ASSERT_GE(orig, 1);
    ASSERT_LE(orig, 300);
    // Originator i sends as 10.0.0.((i - 1) mod 254 + 1).
    EXPECT_EQ(from, "10.0.0." + std::to_string((orig - 1) % 254 + 1)) << line;
    if (orig == 1 || orig == 255) senders_of_1_and_255.insert(from);
    originators.insert(orig);
    shortest = std::min(shortest, length);
    longest = std::max(longest, length);
    EXPECT_LE(sev, 7);
    EXPECT_GE(sev, 0);
    EXPECT_LE(fac, 23);
  }
  EXPECT_GE(count, 600);
  // The messages visit the originators in turn: 600 of them reach all 300.
  EXPECT_EQ(originators.size(), 300u);
  // Both must have appeared, or the next check could pass with the address of just one of them:
  // (255 - 1) mod 254 + 1 is 1 again.
  EXPECT_TRUE(originators.count(1) && originators.count(255));
  EXPECT_EQ(senders_of_1_and_255, std::set<std::string>{"10.0.0.1"});
  EXPECT_GE(shortest, 25);
  EXPECT_LE(longest, 75);
  EXPECT_LT(shortest, 35) << "lengths spread over the whole range";
  EXPECT_GT(longest, 65);

  run->Stop();
  ASSERT_TRUE(Finished());
  EXPECT_FALSE(run->Join());
  EXPECT_TRUE(run->IsDone());
  EXPECT_EQ(run->Error(), "");
  EXPECT_TRUE(run->Deleted()) << run->DeleteError();
  EXPECT_FALSE(fs::exists(folder_));
  // The deletion stops at the test's own subfolder; the location that the user chose has to
  // survive.
  EXPECT_TRUE(fs::exists(location_));
  EXPECT_GE(run->Total(), 2000u);
  // Every text is 25 to 75 bytes long.
  EXPECT_GE(run->Bytes(), run->Total() * 25);
  EXPECT_LE(run->Bytes(), run->Total() * 75);
}

TEST_F(SpeedTestRunTest, LeftoverFolderIsDeletedBeforeTheTestWrites) {
  fs::create_directories(folder_ / "U2020-01-01");
  brd_test::WriteText(folder_ / "U2020-01-01" / "U2020-01-01-00.swd", "left over");
  brd_test::WriteText(folder_ / "note.txt", "left over");
  auto run = MakeRun(10, 250);
  ASSERT_FALSE(run->Start());
  // Once a message is counted, the cleanup must already be over, so the checks that follow need no
  // further wait.
  ASSERT_TRUE(brd_test::WaitUntil([&] { return run->Total() > 0; }, 60s));
  EXPECT_FALSE(fs::exists(folder_ / "note.txt"));
  EXPECT_FALSE(fs::exists(folder_ / "U2020-01-01"));
  EXPECT_TRUE(fs::exists(folder_));
  run->Stop();
  ASSERT_TRUE(Finished());
  EXPECT_FALSE(run->Join());
  EXPECT_TRUE(run->Deleted());
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(SpeedTestRunTest, AnotherAccountsFolderEndsTheRunAndStaysWhole) {
  fs::create_directories(folder_);
  brd_test::WriteText(folder_ / "theirs.txt", "not the test's");
  // Giving the folder to another user id needs root, hence the assertion on chown.
  ASSERT_EQ(::chown(folder_.c_str(), brd_test::kNobodyId, brd_test::kNobodyId), 0)
      << "the tests run as root";
  auto run = MakeRun(10, 250);
  // Start succeeds although the run cannot: the worker finds the foreign owner, ends without a
  // Stop and leaves the reason in Error, while Join still reports success.
  ASSERT_FALSE(run->Start());
  ASSERT_TRUE(Finished());
  EXPECT_FALSE(run->Join());
  EXPECT_NE(run->Error().find("another account"), std::string::npos) << run->Error();
  EXPECT_EQ(run->Total(), 0u);
  EXPECT_FALSE(run->Deleted());
  EXPECT_EQ(brd_test::ReadText(folder_ / "theirs.txt"), "not the test's");
}

TEST_F(SpeedTestRunTest, LinkInTheFolderPlaceIsRemovedAloneNeverFollowed) {
  const fs::path elsewhere = brd_test::ProgramDataDir() / "elsewhere";
  brd_test::WriteText(elsewhere / "keep.txt", "not the test's");
  fs::create_directory_symlink(elsewhere, location_ / "_speed_test_");
  // Asked again now that the link is in place. A resolved path would point the run, and its
  // deletion, at the folder elsewhere.
  auto folder = console::SpeedTestFolder(location_);
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, folder_) << "the link is not resolved";
  auto run = MakeRun(10, 250);
  ASSERT_FALSE(run->Start());
  ASSERT_TRUE(brd_test::WaitUntil([&] { return run->Total() > 0; }, 60s));
  run->Stop();
  ASSERT_TRUE(Finished());
  EXPECT_FALSE(run->Join());
  EXPECT_TRUE(run->Deleted());
  // symlink_status looks at the link itself; a plain exists would follow it and report on the
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_)));
  EXPECT_EQ(brd_test::ReadText(elsewhere / "keep.txt"), "not the test's");
}

TEST_F(SpeedTestRunTest, StoppedAtOnceStillEndsCleanly) {
  auto run = MakeRun(1, 10000);
  ASSERT_FALSE(run->Start());
  // The stop may arrive before the first message is written, so nothing is asserted about Total.
  run->Stop();
  ASSERT_TRUE(Finished());
  EXPECT_FALSE(run->Join());
  EXPECT_EQ(run->Error(), "");
  EXPECT_TRUE(run->Deleted());
  EXPECT_FALSE(fs::exists(folder_));
  // A joined run joins again as a no-op.
  EXPECT_FALSE(run->Join());
}

TEST_F(SpeedTestRunTest, FolderThatCannotBeMadeIsTheRunsError) {
  // A file where the location's folder should be: nothing below it can be created.
  brd_test::WriteText(brd_test::ProgramDataDir() / "plain-file", "x");
  // Naming a folder below a plain file succeeds, as the disk is not asked to hold it yet; the
  // failure shows only when the run tries to create it.
  auto folder = console::SpeedTestFolder(brd_test::ProgramDataDir() / "plain-file");
  ASSERT_TRUE(folder);
  // Must come before MakeRun, which hands folder_ to the run.
  folder_ = *folder;
  auto run = MakeRun(10, 250);
  ASSERT_FALSE(run->Start());
  ASSERT_TRUE(Finished());
  EXPECT_FALSE(run->Join());
  EXPECT_NE(run->Error(), "");
  EXPECT_EQ(run->Total(), 0u);
  EXPECT_TRUE(fs::is_regular_file(brd_test::ProgramDataDir() / "plain-file"));
}

TEST_F(SpeedTestRunTest, DestroyingARunningTestStopsAndJoinsIt) {
  auto run = MakeRun(10, 250);
  ASSERT_FALSE(run->Start());
  ASSERT_TRUE(brd_test::WaitUntil([&] { return run->Total() > 0; }, 60s));
  run.reset();
  // A wait of zero seconds: the callback must have fired before the destructor returned, and the
  // folder must be gone by then too.
  EXPECT_EQ(finished_.wait_for(0s), std::future_status::ready);
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(SpeedTestRunTest, JoinFromTheWorkerItselfIsRefused) {
  std::promise<boost::system::error_code> joined;
  // The callback is built before the run exists, so it reaches the run through this pointer, which
  // is set before Start lets the worker use it.
  StorageSpeedTestRun* self = nullptr;
  StorageSpeedTestRun run(folder_, 10, 250, [&] { joined.set_value(self->Join()); });
  self = &run;
  ASSERT_FALSE(run.Start());
  run.Stop();
  auto result = joined.get_future();
  ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
  // A thread cannot wait for its own end, so Join answers with an error at once where it would
  // otherwise hang.
  EXPECT_EQ(result.get(), boost::system::errc::resource_deadlock_would_occur);
  // The refused call leaves the run joinable from the test's thread.
  EXPECT_FALSE(run.Join());
}

}  // namespace
