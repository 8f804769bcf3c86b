#pragma once
// Helpers of the server object tests: the files the server reads, waits on captured log lines,
// and in-order checks of those lines.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"

namespace brd_test {

inline std::filesystem::path ServerConfigPath() {
  return DataDir() / "server" / "config" / "server.config.json";
}
inline std::filesystem::path StorageConfigPath() {
  return DataDir() / "storage" / "config" / "storage.config.json";
}
inline std::filesystem::path ConfigHistoryDir() { return DataDir() / "server" / "config_history"; }

// Waits until `count` captured lines contain `part`; false at the deadline.
inline bool WaitForLines(const LogCapture& capture, std::string_view part, std::size_t count = 1,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (CountContaining(capture.Lines(), part) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Each of `expected` ("L text-part") is found in a later line than the one before.
inline void ExpectInOrder(const std::vector<std::string>& lines,
                          const std::vector<std::string>& expected) {
  auto at = lines.begin();
  for (const std::string& want : expected) {
    auto found = std::find_if(at, lines.end(), [&](const std::string& l) {
      return l.find(want) != std::string::npos;
    });
    if (found == lines.end()) {
      std::string all;
      for (const std::string& l : lines) all += l + "\n";
      ADD_FAILURE() << "missing in order: " << want << "\nlines:\n" << all;
      return;
    }
    at = std::next(found);
  }
}

inline std::vector<std::string> HistoryNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(ConfigHistoryDir(), ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace brd_test
