#pragma once
// Runs an outside tool as a test peer: an argument vector (no shell), a time limit, and its
// standard output captured.

#include <chrono>
#include <string>
#include <vector>

namespace brd_test {

struct ToolResult {
  int exit_code = -1;      // -1 when it did not exit normally
  bool timed_out = false;  // killed at the time limit
  std::string out;         // standard output
};

ToolResult RunTool(const std::vector<std::string>& argv,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace brd_test
