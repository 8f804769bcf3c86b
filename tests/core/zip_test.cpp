/*
 * Checks that core::ZipFile replaces a file with a compressed archive beside it, and what is left
 * when it cannot. Each test writes its source into a folder under the program data directory,
 * calls ZipFile, then judges the result by the folder's names, the log, or the unzip tool's
 * reading of the archive.
 */
#include "core/zip.h"

#include <fstream>

#include <gtest/gtest.h>

#include "tests/core/log_test_util.h"
#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;

class ZipTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    dir_ = brd_test::ProgramDataDir() / "archive";
    fs::create_directories(dir_);
  }
  fs::path dir_;
};

TEST_F(ZipTest, ZipsBesideTheSourceAndRemovesIt) {
  std::string content;
  for (int i = 0; i < 5000; ++i) content += "{\"t\":" + std::to_string(i) + ",\"c\":1}\n";
  // The temporary stream closes at the end of this statement, so the content is on disk before
  // ZipFile reads it.
  std::ofstream(dir_ / "1700000000.json", std::ios::binary) << content;
  core::ZipFile(dir_ / "1700000000.json");

  EXPECT_EQ(brd_test::Names(dir_), std::set<std::string>{"1700000000.zip"});
  // The 5000 lines are 83890 bytes, so the archive must stay under 20972.
  EXPECT_LT(fs::file_size(dir_ / "1700000000.zip"), content.size() / 4) << "not compressed";
  auto test = brd_test::RunTool({"unzip", "-t", (dir_ / "1700000000.zip").string()});
  EXPECT_EQ(test.exit_code, 0) << test.out;
  // The listing has bare entry names, so an exact match proves a single entry stored without its
  // folder path.
  auto list = brd_test::RunTool({"unzip", "-Z1", (dir_ / "1700000000.zip").string()});
  EXPECT_EQ(list.out, "1700000000.json\n");
  auto out = brd_test::RunTool({"unzip", "-p", (dir_ / "1700000000.zip").string()});
  EXPECT_EQ(out.out, content);
}

TEST_F(ZipTest, NameWithoutExtensionAndExistingArchive) {
  std::ofstream(dir_ / "support") << "new";
  std::ofstream(dir_ / "support.zip") << "not a zip at all";
  core::ZipFile(dir_ / "support");
  EXPECT_EQ(brd_test::Names(dir_), std::set<std::string>{"support.zip"});
  auto out = brd_test::RunTool({"unzip", "-p", (dir_ / "support.zip").string()});
  EXPECT_EQ(out.out, "new");
}

TEST_F(ZipTest, MissingSourceLeavesNoArchiveAndLogs) {
  brd_test::LogCapture log;
  core::ZipFile(dir_ / "gone.json");
  EXPECT_TRUE(brd_test::Names(dir_).empty());
  ASSERT_FALSE(log.Lines().empty());
  // rfind from position 0 can match only at the start, making this a prefix test.
  EXPECT_EQ(log.Lines()[0].rfind("E [Main] Failed to ", 0), 0u) << log.Lines()[0];
}

TEST_F(ZipTest, UnwritableFolderKeepsTheSource) {
  brd_test::LogCapture log;
  const fs::path source = dir_ / "1700000000.json";
  std::ofstream(source) << "x";
  // The archive's place is taken by a folder, so the archive cannot be written.
  fs::create_directories(dir_ / "1700000000.zip" / "inner");
  // The inner folder keeps the blocking folder non-empty, so a plain remove cannot clear it
  // either.
  core::ZipFile(source);
  EXPECT_TRUE(fs::exists(source));
  EXPECT_TRUE(fs::is_directory(dir_ / "1700000000.zip"));
  EXPECT_FALSE(log.Lines().empty());
}

}  // namespace
