#pragma once
// A TLS client that keeps its session and offers it on its next connection, as TLS libraries
// commonly do: two `openssl s_client` runs, the first saving what the server gave it to resume
// with (a session id or a ticket), the second offering it.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/run_tool.h"

namespace brd_test {

struct SavedSessionRuns {
  ToolResult first;   // standard output and error of the connection that saved the session
  bool saved = false;  // the first connection was given something to resume with
  ToolResult second;  // of the connection that offered it (not run when nothing was saved)
};

// Two connections to 127.0.0.1:`port` with `options` (protocol, client certificate), sending
// `first_text` and `second_text` with a line feed each.
inline SavedSessionRuns OfferSavedSession(std::uint16_t port,
                                          const std::vector<std::string>& options,
                                          const std::string& first_text,
                                          const std::string& second_text) {
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() /
                        ("brd-session-" + std::to_string(::getpid()) + "-" +
                         std::to_string(port) + ".pem");
  std::error_code ignored;
  fs::remove(file, ignored);
  const auto run = [&](const char* session_option, const std::string& text) {
    std::vector<std::string> argv = {"openssl", "s_client", "-connect",
                                     "127.0.0.1:" + std::to_string(port), session_option,
                                     file.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    return RunTool(argv, std::chrono::seconds(20), text + "\n", true);
  };
  SavedSessionRuns runs;
  runs.first = run("-sess_out", first_text);
  runs.saved = fs::file_size(file, ignored) > 0 && !ignored;
  if (runs.saved) runs.second = run("-sess_in", second_text);
  fs::remove(file, ignored);
  return runs;
}

}  // namespace brd_test
