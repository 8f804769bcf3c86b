#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "tests/support/data_root.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/x11_windows.h"

namespace {

using namespace std::chrono_literals;

// The program on the tests' own display: its main window appears, and closing it the way a
// window manager's close box does ends the program with exit code 0.
TEST(Brd7Manager, StartsShowsItsWindowAndExitsWhenClosed) {
  auto run = std::async(std::launch::async,
                        [] { return brd_test::RunTool({BRD_MANAGER_PROGRAM}, 90s); });
  const bool shown = brd_test::WaitUntil([] { return brd_test::X11WindowShown("Brindle Manager"); },
                                         60s);
  EXPECT_TRUE(shown) << "no window titled \"Brindle Manager\" appeared";
  if (shown) {
    EXPECT_TRUE(brd_test::X11CloseWindow("Brindle Manager"));
  }
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready) << "the program did not end";
  const brd_test::ToolResult result = run.get();
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
}

}  // namespace
