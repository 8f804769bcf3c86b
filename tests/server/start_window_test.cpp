// A file that lands in a watched folder while a program starts, after the start has read the
// folder and before the watcher's thread runs, is still read: for every folder the server and
// the collector watch. The captured log line that follows the start's read is the hook that
// moves the file in, so the file lands in that window on every run.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "collector/collector.h"
#include "core/config_file.h"
#include "server/server.h"
#include "storage/index_schema.h"
#include "tests/server/server_test_util.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/logger_state.h"

namespace {
// Named apart: this binary's test files share compiled units and anonymous namespaces.
namespace start_window {

namespace fs = std::filesystem;

fs::path CollectorConfigPath() {
  return brd_test::DataDir() / "collector" / "config" / "collector.config.json";
}

// Written elsewhere, then renamed into place as an administrator would.
void MoveIn(const fs::path& file, const std::string& text) {
  const fs::path staged = brd_test::ProgramDataDir() / ("staged-" + file.filename().string());
  brd_test::WriteText(staged, text);
  fs::create_directories(file.parent_path());
  fs::rename(staged, file);
}

enum class Program { kServer, kCollector };

struct Case {
  const char* folder;
  Program program;
  fs::path (*file)();
  std::string after;  // a line the start logs after its read of the folder
  std::string read;   // the start of the line that says the file was read, before its path
};

class StartWindowTest : public brd_test::DataRootTest {
 protected:
  brd_test::ScopedLoggerState logger_state_;
};

TEST_F(StartWindowTest, AFileMovedInBetweenTheStartsReadAndTheWatchIsRead) {
  const Case cases[] = {
      {"server configuration", Program::kServer, brd_test::ServerConfigPath,
       "I [Main] Server started successfully.", "E [Main] Failed to load configuration from "},
      {"storage configuration", Program::kServer, brd_test::StorageConfigPath,
       "I [Main] Server started successfully.", "E [Main] Failed to locate syslog storage: "},
      {"feature configurations", Program::kServer,
       [] { return brd_test::DataDir() / "features" / "configs" / "9.json"; },
       "I [Main] Server started successfully.",
       "E [Main] Failed to parse feature configuration: "},
      {"collector configuration", Program::kCollector, CollectorConfigPath,
       "D [Main] Configuration loaded from " + CollectorConfigPath().string(),
       "E [Main] Failed to load configuration from "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    brd_test::ClearTestRoot();
    brd_test::LogCapture log;
    // Not JSON: the program names the file in an error line once it reads it.
    bool moved = false;
    log.OnLine(c.after, [&] {
      MoveIn(c.file(), "{not json");
      moved = true;
    });
    const std::string read = c.read + c.file().string();
    if (c.program == Program::kServer) {
      core::Server server;
      ASSERT_TRUE(server.StartServer()) << log.Text();
      ASSERT_TRUE(moved) << log.Text();
      EXPECT_TRUE(brd_test::WaitForLines(log, read)) << log.Text();
      server.Stop();
    } else {
      const fs::path storage = brd_test::DataDir() / "storage";
      ASSERT_TRUE(strg::CreateStorage(storage, "UTC"));
      ASSERT_TRUE(core::SaveStorageConfig(storage));
      brd_test::WriteText(CollectorConfigPath(), R"({"collector":{"dir_watch_poll_interval":1}})");
      core::Collector collector;
      ASSERT_TRUE(collector.StartServer()) << log.Text();
      ASSERT_TRUE(moved) << log.Text();
      EXPECT_TRUE(brd_test::WaitForLines(log, read)) << log.Text();
      EXPECT_TRUE(collector.Stop());
    }
  }
}

}  // namespace start_window
}  // namespace
