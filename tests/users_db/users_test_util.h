#pragma once
// Helpers of the users.db tests: a users.db path per test, the sqlite3 shell as outside reader
// and writer, and Python's own PBKDF2 as an independent check of the stored keys.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/core_common.h"
#include "tests/support/data_root.h"
#include "tests/support/run_tool.h"

namespace brd_test {

// Runs `sql` with the sqlite3 shell on `db`; returns its output, "|"-separated columns.
inline std::string UsersSql(const std::filesystem::path& db, const std::string& sql) {
  ToolResult r = RunTool({"sqlite3", "-batch", db.string(), sql}, std::chrono::seconds(20));
  EXPECT_EQ(r.exit_code, 0) << sql;
  return r.out;
}

// PBKDF2-HMAC-SHA256 computed by Python's hashlib: the key as lower-case hex, "" on failure.
inline std::string PythonPbkdf2(const std::string& password, const std::string& salt_hex,
                                unsigned iterations, unsigned key_bytes) {
  static constexpr char kScript[] =
      "import hashlib,sys\n"
      "p,s,n,k=sys.argv[1:5]\n"
      "print(hashlib.pbkdf2_hmac('sha256',p.encode(),bytes.fromhex(s),int(n),int(k)).hex())\n";
  ToolResult r = RunTool({"python3", "-c", kScript, password, salt_hex, std::to_string(iterations),
                          std::to_string(key_bytes)},
                         std::chrono::seconds(60));
  EXPECT_EQ(r.exit_code, 0);
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

class UsersDbTest : public DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    db_ = core::GetUsersDbFile(true);
    // The getter makes the folder only on its first call; the root is emptied between tests.
    std::filesystem::create_directories(db_.parent_path());
  }
  std::filesystem::path db_;
};

}  // namespace brd_test
