#pragma once
// feature::ExprtProc: the exporter of program-running features ("EC"). For every message it
// runs the configured program once, with arguments rendered from the message, optionally under
// another account, waits for it within the time-out and checks its exit code. It has no flush
// step: every successful run asks the worker to commit its position at once.
//
// Rules: (1) no shell runs the program: the command line is the quoted file followed by the
// rendered parameters, split into arguments by the Windows command-line rules, so message text
// can only add arguments, never change the program (a parameter rendered with EscCMD is exactly
// one argument); (2) another account is used only after its password has been checked, and the
// password is never logged; (3) a program still running at the time-out or at a feature stop is
// ended with its whole process group (SIGTERM, then SIGKILL); (4) Process runs on the feature's
// worker thread only.

#include <optional>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "features/start_refusal.h"
#include "features/feature_proc_exporter_cfg.h"
#include "features/multipart_formatter.h"

namespace syslog {
class Enclosure;
}  // namespace syslog

namespace feature {

enum class ExprtProcErr {
  BlankFile = 1,       // "Invalid configuration: file path is blank."
  InvalidFilter = 2,   // "Invalid filter."
  Timeout = 3,         // "Timeout while waiting for completion."
  UnexpectedExit = 4,  // "Process exited with an unexpected exit code."
  NoParameters = 5,    // "No command-line parameters."
};

// Category "Execute Program/Script".
const boost::system::error_category& ExprtProcErrCat() noexcept;

inline boost::system::error_code make_error_code(ExprtProcErr e) noexcept {
  return {static_cast<int>(e), ExprtProcErrCat()};
}

class ExprtProc {
 public:
  // A command line that a rendering bound cut is not run: it would be another command than
  // the parameters say. The message is passed over.
  static constexpr bool kSkipsCutText = true;

  // Reads the settings and compiles the parameters against `enclosure`. Errors: ExprtProcErr
  // 1, 2, 5. A "success_exit" number that is no 64-bit integer throws out of the reader.
  boost::system::result<void> Init(const boost::json::value& exp, syslog::Enclosure& enclosure);
  // What the start refuses of `cfg` before compiling anything; Init fails with it first.
  static std::optional<StartRefusal> StartRefusalOf(const ProcExporterCfg& cfg);
  // Runs the program for the enclosure's message; success carries false (commit at once).
  // Errors: ExprtProcErr 3 and 4, or why the program could not start (a system error, or
  // platform::Win32Err::LogonFailure / PrivilegeNotHeld for another account),
  // platform::Win32Err::Cancelled after a stop, or the system error of a failed wait.
  boost::system::result<bool> Process();

  // The command line of the enclosure's message: the quoted file, one space, the rendered
  // parameters.
  std::string CommandLine();

  const ProcExporterCfg& Config() const { return cfg_; }

  // The feature worker's stop: a stop requested while a program runs ends the program and
  // Process with Win32Err::Cancelled. Set by the feature before the first Process.
  void SetStopToken(std::stop_token stop) { stop_ = std::move(stop); }

  // Replaces the error's message in the feature's status when not empty; set only by the
  // exit-code check.
  std::string error_text;

 private:
  ProcExporterCfg cfg_;
  std::vector<Formatter> parameters_;
  std::stop_token stop_;
};

}  // namespace feature

template <>
struct boost::system::is_error_code_enum<feature::ExprtProcErr> : std::true_type {};
