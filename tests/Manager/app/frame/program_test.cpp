#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "Manager/app/frame/main_frame.h"
#include "Manager/common/window_sizes.h"
#include "core/service_control.h"
#include "platform/service_manager.h"
#include "tests/support/console_run.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/services.h"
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

class Brd7ManagerLocal : public brd_test::DataRootTest {
 protected:
  void TearDown() override {
    if (installed_) {
      EXPECT_FALSE(core::StopCollectorService("Brd7Server"));
      EXPECT_TRUE(platform::DeleteService("Brd7Server"));
    }
    DataRootTest::TearDown();
  }
  bool installed_ = false;
};

// With the server installed the program connects to it at start-up, starting it through the
// service manager; its title says so. Closing the window ends the program cleanly (the update
// check's thread is joined) and leaves the server running.
TEST_F(Brd7ManagerLocal, ConnectsToTheInstalledServerAtStartUp) {
  ASSERT_TRUE(brd_test::RegisterService("Brd7Server", BRD_SERVER_PROGRAM));
  installed_ = true;

  auto run = std::async(std::launch::async,
                        [] { return brd_test::RunTool({BRD_MANAGER_PROGRAM}, 100s); });
  const char* title = "Local Server - Brindle Manager";
  const bool shown = brd_test::WaitUntil([&] { return brd_test::X11WindowShown(title); }, 80s);
  EXPECT_TRUE(shown) << "no window titled \"" << title << "\" appeared";
  EXPECT_TRUE(core::QueryCollectorService("Brd7Server"));
  if (shown) {
    EXPECT_TRUE(brd_test::X11CloseWindow(title));
  }
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready) << "the program did not end";
  const brd_test::ToolResult result = run.get();
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(core::QueryCollectorService("Brd7Server"));
}

// Started from the build folder as the README starts it, with no installation folder set: local
// mode finds the installed items beside the program, so a tab an older console stored without
// a layout opens in the installed default layout and keeps it in its file.
TEST_F(Brd7ManagerLocal, FromTheBuildFolderFindsTheInstalledItems) {
  const std::filesystem::path tab =
      brd_test::AppDataDir() / "Brindle7" / "viewer-tabs" / "4243.json";
  brd_test::WriteText(tab, R"({"id":4243,"name":"Old bare","range":{"type":4}})");
  ASSERT_TRUE(brd_test::RegisterService("Brd7Server", BRD_SERVER_PROGRAM));
  installed_ = true;

  const std::string install_dir = ::getenv("BRINDLE_INSTALL_DIR");
  ::unsetenv("BRINDLE_INSTALL_DIR");
  struct Restore {
    std::string dir;
    ~Restore() { ::setenv("BRINDLE_INSTALL_DIR", dir.c_str(), 1); }
  } restore{install_dir};
  auto run = std::async(std::launch::async,
                        [] { return brd_test::RunTool({BRD_MANAGER_PROGRAM}, 100s); });
  const char* title = "Local Server - Brindle Manager";
  const bool shown = brd_test::WaitUntil([&] { return brd_test::X11WindowShown(title); }, 80s);
  EXPECT_TRUE(shown) << "no window titled \"" << title << "\" appeared";
  std::string stored;
  const bool laid_out = brd_test::WaitUntil(
      [&] {
        stored = brd_test::ReadText(tab);
        return stored.find("\"columns\":[{") != std::string::npos;
      },
      30s);
  EXPECT_TRUE(laid_out) << stored;
  EXPECT_NE(stored.find("\"name\":\"Default\""), std::string::npos) << stored;
  if (shown) {
    EXPECT_TRUE(brd_test::X11CloseWindow(title));
  }
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready) << "the program did not end";
  EXPECT_EQ(run.get().exit_code, 0);
}

// SIGTERM (a session manager, kill), SIGINT (Ctrl+C in the terminal that started it) and SIGHUP
// (that terminal closed) end the program as its close box does: the window size is saved and
// the exit code is 0.
class Brd7ManagerSignals : public brd_test::DataRootTest {};

TEST_F(Brd7ManagerSignals, EndTheProgramLikeTheCloseBox) {
  const std::filesystem::path stored = WindowSizesFolder() / CMainFrame::kWindowSizeKey;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(sig));
    std::filesystem::remove(stored);
    brd_test::ConsoleRun run(BRD_MANAGER_PROGRAM,
                             brd_test::TestRoot() / ("manager signal " + std::to_string(sig)),
                             brd_test::ConsoleRun::Input::DevNull, {});
    ASSERT_TRUE(run.Started());
    const bool shown =
        brd_test::WaitUntil([] { return brd_test::X11WindowShown("Brindle Manager"); }, 60s);
    ASSERT_TRUE(shown) << run.Output();
    ASSERT_TRUE(run.Signal(sig));
    EXPECT_EQ(run.WaitExit(60s), 0) << run.Output();
    EXPECT_TRUE(std::filesystem::exists(stored)) << "the window size was not saved";
  }
}

}  // namespace
