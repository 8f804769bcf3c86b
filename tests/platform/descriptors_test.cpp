/*
 * Checks close-on-exec handling against the kernel's own view: flags are read back with fcntl, and
 * the descriptor behind a stream is found through the links in /proc/self/fd. One test takes an
 * append stream through open, write, close and a failed reopen. The other uses a plain pipe, whose
 * ends start without the flag, to see where a marked range begins.
 */
#include "platform/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/append_stream.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

bool CloseOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// The descriptor this process holds on `file`; -1 when none.
int DescriptorOf(const fs::path& file) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    // The links hold resolved absolute paths, so `file` must be canonical or nothing matches.
    if (fs::read_symlink(entry.path(), ec) == file) return std::stoi(entry.path().filename());
  }
  return -1;
}

class DescriptorsTest : public brd_test::DataRootTest {};

// The log files' stream: appends, opens close-on-exec, and fails visibly on a bad path.
TEST_F(DescriptorsTest, AppendStreamAppendsCloseOnExec) {
  const fs::path file = brd_test::TestRoot() / "day.log";
  brd_test::WriteText(file, "first\n");
  platform::AppendStream out;
  out.open(file);
  ASSERT_TRUE(out.is_open());
  ASSERT_TRUE(out.good());
  const int fd = DescriptorOf(fs::canonical(file));
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(CloseOnExec(fd)) << "every program started now would inherit the log";
  out << "second\n";
  out.flush();
  EXPECT_EQ(brd_test::ReadText(file), "first\nsecond\n");
  out.close();
  EXPECT_FALSE(out.is_open());
  EXPECT_EQ(DescriptorOf(fs::canonical(file)), -1);

  // Clears the state first, so that the failure checked below can only come from the open that
  // follows.
  out.clear();
  out.open(brd_test::TestRoot() / "no such folder" / "x.log");
  EXPECT_FALSE(out.is_open());
  EXPECT_TRUE(out.fail());
  out << "lost";
  EXPECT_FALSE(out.good());
}

// Every descriptor from the lowest up is marked, those below are left alone.
TEST_F(DescriptorsTest, CloseOnExecFromMarksEverythingAbove) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_FALSE(CloseOnExec(fds[0]));
  ASSERT_FALSE(CloseOnExec(fds[1]));
  // Ordering the two ends keeps the test independent of which one got the lower number.
  const int low = std::min(fds[0], fds[1]);
  const int high = std::max(fds[0], fds[1]);
  platform::CloseOnExecFrom(high);
  EXPECT_FALSE(CloseOnExec(low));
  EXPECT_TRUE(CloseOnExec(high));
  EXPECT_TRUE(platform::SetCloseOnExec(low));
  EXPECT_TRUE(CloseOnExec(low));
  ::close(fds[0]);
  ::close(fds[1]);
  // Both ends are closed by now, so the number no longer names a descriptor.
  EXPECT_FALSE(platform::SetCloseOnExec(high));
}

}  // namespace
