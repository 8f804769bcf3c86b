// Detached starts: the program outlives the call without becoming our child, a failed exec is
// reported as its errno, and nothing passes through a shell.

#include "platform/launch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LaunchDetachedTest : public brd_test::DataRootTest {};

TEST_F(LaunchDetachedTest, RunsTheProgramInASessionOfItsOwn) {
  const fs::path out = brd_test::TestRoot() / "launched.txt";
  const fs::path script = brd_test::TestRoot() / "record.sh";
  brd_test::WriteText(script, "#!/bin/sh\necho \"$$ $(ps -o sid= -p $$) $1\" > '" + out.string() +
                                  ".tmp'\nmv '" + out.string() + ".tmp' '" + out.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  ASSERT_TRUE(platform::LaunchDetached({script.string(), "a b;$(touch x)"}));
  ASSERT_TRUE(brd_test::WaitUntil([&] { return fs::exists(out); }, 20s));
  const std::string line = brd_test::ReadText(out);
  std::istringstream in(line);
  long pid = 0, sid = 0;
  std::string arg;
  in >> pid >> sid;
  std::getline(in >> std::ws, arg);
  // A session of its own, not ours (the first child leads it and is gone).
  EXPECT_NE(sid, static_cast<long>(::getsid(0))) << line;
  EXPECT_NE(pid, sid) << line;
  EXPECT_EQ(arg, "a b;$(touch x)");  // one argument, as given
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST_F(LaunchDetachedTest, AFailedStartIsItsError) {
  auto missing = platform::LaunchDetached({"brd-no-such-program-anywhere"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().value(), ENOENT);

  const fs::path plain = brd_test::TestRoot() / "not-executable";
  brd_test::WriteText(plain, "data");
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  auto denied = platform::LaunchDetached({plain.string()});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().value(), EACCES);

  EXPECT_FALSE(platform::LaunchDetached({}));
}

}  // namespace
