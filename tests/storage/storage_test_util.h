#pragma once
// Helpers of the storage tests: a storage folder per test and the sqlite3 shell as the outside
// reader and writer of storage7.index.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/data_root.h"
#include "tests/support/run_tool.h"

namespace brd_test {

// Runs `sql` with the sqlite3 shell on `db`; returns its output, "|"-separated columns.
inline std::string Sqlite(const std::filesystem::path& db, const std::string& sql) {
  ToolResult r = RunTool({"sqlite3", "-batch", db.string(), sql}, std::chrono::seconds(20));
  EXPECT_EQ(r.exit_code, 0) << sql;
  return r.out;
}

class StorageTest : public DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    folder_ = DataDir() / "storage";
    index_ = folder_ / "storage7.index";
  }
  std::filesystem::path folder_;
  std::filesystem::path index_;
};

}  // namespace brd_test
