// The limits of a log folder while its sink writes: a flood of lines never lets the folder pass
// its size limit or file count, the newest lines stay, and the file the sink holds open is
// never deleted under it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>

#include "core/log.h"
#include "core/log_cleanup.h"
#include "core/opd_log.h"
#include "core/ops_log.h"
#include "tests/core/log_test_util.h"
#include "tests/support/data_root.h"

namespace {

namespace fs = std::filesystem;

std::uintmax_t FolderBytes(const fs::path& dir, std::size_t* files = nullptr) {
  std::uintmax_t total = 0;
  std::size_t count = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    total += e.file_size();
    ++count;
  }
  if (files) *files = count;
  return total;
}

fs::path NewestFile(const fs::path& dir) {
  fs::path newest;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path() > newest) newest = e.path();
  return newest;
}

TEST(LogGrowth, StepAndBudget) {
  struct Case { const char* name; std::uintmax_t max, step, budget; };
  const Case cases[] = {{"default", 50000000, 1048576, 50000000 - 1048576},
                        {"a tenth", 20000, 2000, 18000},
                        {"at least 1 KiB", 5000, 1024, 3976},
                        {"below one step", 500, 1024, 0},
                        {"zero", 0, 1024, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const hvxcpp::LogGrowth g = hvxcpp::LogGrowthFor(c.max);
    EXPECT_EQ(g.step, c.step);
    EXPECT_EQ(g.budget, c.budget);
  }
}

class LogLimitsTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    dir_ = brd_test::ProgramDataDir() / "logs";
    fs::create_directories(dir_);
  }
  fs::path dir_;
};

// Both services' sinks under a flood far past a small limit, with older files in the folder.
TEST_F(LogLimitsTest, FloodKeepsTheFolderWithinTheLimitsAndTheNewestLines) {
  constexpr std::uint32_t kMaxBytes = 20000;
  constexpr std::uint32_t kMaxFiles = 3;
  struct Case {
    const char* name;
    std::function<spdlog::sink_ptr(const fs::path&)> make;
    const char* old_file;
  };
  const Case cases[] = {
      {"collector per-start file",
       [](const fs::path& dir) {
         auto sink = std::make_shared<hvxcpp::OpsLog>();
         EXPECT_TRUE(sink->Open(dir, 1765584000));
         sink->SetLimits(kMaxBytes, kMaxFiles);
         return sink;
       },
       "1765000000.log"},
      {"server day file",
       [](const fs::path& dir) {
         auto sink = std::make_shared<hvxcpp::OpdLog>(dir, 50000000, 500);
         sink->SetLimits(kMaxBytes, kMaxFiles);
         return sink;
       },
       "2020-01-01.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    brd_test::MakeFile(dir_ / c.old_file, 5000);
    spdlog::sink_ptr sink = c.make(dir_);
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        core::kLogPattern, spdlog::pattern_time_type::local, std::string("\r\n")));
    spdlog::logger logger("limits", sink);
    logger.flush_on(spdlog::level::info);

    std::uintmax_t most = 0;
    std::size_t most_files = 0;
    for (int line = 0; line < 3000; ++line) {
      logger.info("[Receiver] flood line {:05} {}", line, std::string(60, 'x'));
      std::size_t files = 0;
      most = std::max(most, FolderBytes(dir_, &files));
      most_files = std::max(most_files, files);
    }
    EXPECT_LE(most, kMaxBytes);
    EXPECT_LE(most_files, kMaxFiles);
    EXPECT_FALSE(fs::exists(dir_ / c.old_file));
    // The newest lines are there, whole, in the newest file; every file starts with a line.
    const std::string newest = brd_test::ReadAll(NewestFile(dir_));
    EXPECT_NE(newest.find("flood line 02999 "), std::string::npos);
    EXPECT_NE(newest.find("flood line 02990 "), std::string::npos);
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string text = brd_test::ReadAll(e.path());
      if (!text.empty()) {
        EXPECT_EQ(text.rfind("I,", 0), 0u) << e.path();
      }
    }
  }
}

// The cut keeps whole lines only, from the first line start within the kept bytes.
TEST_F(LogLimitsTest, KeepLogTailKeepsWholeNewestLines) {
  const fs::path file = dir_ / "a.log";
  struct Case { const char* name; std::uintmax_t keep; std::string left; };
  const Case cases[] = {{"cut inside a line", 12, "three\r\n"},
                        {"everything", 100, "one\r\ntwo\r\nthree\r\n"},
                        {"nothing", 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "one\r\ntwo\r\nthree\r\n";
    EXPECT_FALSE(hvxcpp::KeepLogTail(file, c.keep));
    EXPECT_EQ(brd_test::ReadAll(file), c.left);
  }
}

}  // namespace
