// The holder of an instance lock as another process sees it, without touching the lock.

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/instance_lock.h"
#include "tests/support/console_run.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class InstanceLockTest : public brd_test::DataRootTest {};

TEST_F(InstanceLockTest, HolderIsTheProcessThatHoldsTheLock) {
  const fs::path file = brd_test::ProgramDataDir() / "Program.lock";
  EXPECT_EQ(platform::InstanceLock::Holder(file), 0) << "no file";
  {
    auto lock = platform::InstanceLock::Acquire(file);
    ASSERT_TRUE(lock);
    EXPECT_EQ(platform::InstanceLock::Holder(file), ::getpid());
    // Asking did not take the lock from its holder or block a second attempt's answer.
    platform::InstanceLock::Held held;
    EXPECT_FALSE(platform::InstanceLock::Acquire(file, &held));
    EXPECT_EQ(held.pid, ::getpid());
  }
  EXPECT_EQ(platform::InstanceLock::Holder(file), 0) << "released, the file stays";
  ASSERT_TRUE(fs::exists(file));

  // Another program holding a lock on the file (util-linux flock, no pid written).
  brd_test::ConsoleRun other("/usr/bin/flock", brd_test::TestRoot() / "flock.out",
                             brd_test::ConsoleRun::Input::DevNull,
                             {"-o", file.string(), "sleep", "60"});
  ASSERT_TRUE(other.Started());
  ASSERT_TRUE(brd_test::WaitUntil([&] { return platform::InstanceLock::Holder(file) != 0; }, 20s));
  EXPECT_EQ(platform::InstanceLock::Holder(file), other.Pid());
  other.Kill();
  EXPECT_TRUE(brd_test::WaitUntil([&] { return platform::InstanceLock::Holder(file) == 0; }, 20s));
}

}  // namespace
