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

// What shows that the server let a client resume, or refused the session it offered: a ticket
// given on the first connection; on the second, a resumed session, an alert, or no new
// handshake. Empty when the server did none of that.
inline std::string ResumptionFaults(const SavedSessionRuns& runs) {
  std::string faults;
  if (runs.first.out.find("session ticket lifetime hint") != std::string::npos)
    faults += "the first connection got a session ticket; ";
  if (runs.saved) {
    if (runs.second.out.find("New, TLS") == std::string::npos)
      faults += "the second connection had no new handshake; ";
    if (runs.second.out.find("Reused,") != std::string::npos)
      faults += "the second connection resumed the session; ";
    if (runs.second.out.find("alert") != std::string::npos)
      faults += "the second connection got an alert; ";
  }
  return faults;
}

}  // namespace brd_test
