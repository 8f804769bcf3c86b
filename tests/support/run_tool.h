#pragma once
// Runs an outside tool as a test peer: an argument vector (no shell), a time limit, and its
// standard output captured. With `input`, that text is its standard input (then end of file);
// without, it shares the test's standard input. With `with_stderr`, standard error goes into
// `out` too (curl -v, openssl s_client and xmllint report there).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brd_test {

struct ToolResult {
  int exit_code = -1;      // -1 when it did not exit normally
  bool timed_out = false;  // killed at the time limit
  std::string out;         // standard output
};

ToolResult RunTool(const std::vector<std::string>& argv,
                   std::chrono::milliseconds limit = std::chrono::seconds(30),
                   std::optional<std::string_view> input = std::nullopt,
                   bool with_stderr = false);

// The sqlite3 shell on `db` with `script` (one or more statements or dot-commands) as its
// standard input; columns of its output are "|"-separated. A lock held by another process is
// waited for up to 10 s.
ToolResult RunSqlite(const std::filesystem::path& db, std::string_view script,
                     std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace brd_test
