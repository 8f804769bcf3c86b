#pragma once
// feature::ProcExporterCfg: the "exp" section of a program-running feature ("EC").

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "features/feature_cfg.h"
#include "features/feature_forwarder_cfg.h"
#include "features/multipart_formatter.h"

namespace feature {

struct ProcExporterCfg {
  std::string file;                  // the program; quoted on the command line
  std::vector<FmtPart> parameters;   // command-line templates
  std::string work_dir;              // empty: the server's own
  std::string username;              // empty: the service's own account
  std::string domain;
  std::string password;              // may hold secret references ("%name%")
  std::string success_exit;          // expected exit code as decimal text; empty: any
  std::int64_t timeout = 10000;      // milliseconds, 1 to 60000

  friend bool operator==(const ProcExporterCfg&, const ProcExporterCfg&) = default;
};

// A whole program-running feature document as the console edits it.
struct ProcCfg {
  Cfg cfg;
  ForwarderCfg fwd;
  ProcExporterCfg exp;

  friend bool operator==(const ProcCfg&, const ProcCfg&) = default;
};

// The success exit code rule, shared by the exporter and the console's editor so that the
// editor accepts exactly what the exporter runs: blanks and tabs around the text do not count;
// what remains is empty (any exit code) or decimal digits only with a value up to 2^32-1.
inline std::string_view TrimExitCodeBlanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The expected exit code of trimmed `text`; false when it is empty or not such a number.
inline bool ParseSuccessExitCode(std::string_view text, std::uint32_t& value) {
  if (text.empty()) return false;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  value = static_cast<std::uint32_t>(n);
  return true;
}

// True when `text` as typed is a success exit setting the exporter accepts.
inline bool IsValidSuccessExit(std::string_view text) {
  const std::string_view trimmed = TrimExitCodeBlanks(text);
  std::uint32_t ignored = 0;
  return trimmed.empty() || ParseSuccessExitCode(trimmed, ignored);
}

}  // namespace feature
