#pragma once
// Running a configured command line, as this account or another one, with a time limit and a
// stop request. The run functions answer with one number, as the callers expect: the
// program's exit code when it ended by itself, else an error number; the two cannot be told
// apart. Any thread may call them; each call blocks until the program is gone.

#include <boost/system/result.hpp>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "platform/process.h"

namespace core {

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;  // a time-out without limit

// An account as written by a user: "DOMAIN\user", "user@domain" (a principal name) or "user".
struct AccountName {
  std::string user;
  std::string domain;
  bool principal_name = false;
};

// Reads one account text (UTF-8). Blanks and tabs at both ends do not count. "DOMAIN\user":
// the parts before and after the first backslash, each trimmed, an empty domain becoming ".".
// Else an "@" that is neither first nor last makes the whole text a principal name with no
// domain. Else the whole text is the user of domain ".". An empty text gives empty parts.
AccountName ParseAccountName(std::string_view account);

// Combines a user and a domain given apart. A user holding "\" or "@", or a domain that is
// empty or ".", is read by ParseAccountName from the user alone; otherwise both are taken as
// given (trimmed).
AccountName SplitAccountName(std::string_view user, std::string_view domain);

// Waits for `handle` to be signalled for `timeout_ms` (kInfinite: no limit). With a stop
// source behind `stop`, the wait is cut into slices of at most 100 ms and ends as TimedOut
// soon after a stop is requested. A wait failure is returned as is.
boost::system::result<platform::WaitStatus> WaitWithStop(int handle, std::uint32_t timeout_ms,
                                                         std::stop_token stop);

// A started program whose result is collected once.
class Process {
 public:
  explicit Process(platform::Process process) noexcept : process_(std::move(process)) {}

  // Waits up to `timeout_ms` (0: no limit) or until `stop` is requested. Returns the exit
  // code when the program ended (128 + signal when a signal ended it). Otherwise the whole
  // process group gets SIGTERM, and SIGKILL when it has not ended 2 s later, is awaited up to
  // 5 s more, and the result is the error Win32Err::Cancelled when a stop was requested, else
  // Win32Err::Timeout. A wait that fails is its own error, never a number that could pass for
  // an exit code.
  boost::system::result<std::uint32_t> Wait(std::uint32_t timeout_ms, std::stop_token stop) &&;

 private:
  platform::Process process_;
};

// Splits `command_line` like the C runtime does and runs it as this account in
// `working_folder` (empty: the current folder), waiting as Process::Wait does. A command
// line without a program name is 22; a failure to start is its error number (2: no such
// program or folder).
std::uint32_t RunProcess(std::string_view command_line, std::uint32_t timeout_ms, bool no_window,
                         std::stop_token stop, const std::filesystem::path& working_folder);

// Starts `command_line` (split as RunProcess does) in `working_folder` (empty: the current
// folder), under the account named by `user` and `domain` (see SplitAccountName) after
// checking its password, or as this account when no user is named. Errors: 22 (system) for a
// command line without a program name, the system error of a failed start (2: no such
// program or folder), Win32Err::PrivilegeNotHeld when not root, Win32Err::LogonFailure for an
// unknown account or a refused password. The password is not kept.
boost::system::result<Process> StartProcessAsUser(std::string_view command_line,
                                                  std::string_view user, std::string_view domain,
                                                  std::string_view password,
                                                  const std::filesystem::path& working_folder);

// As RunProcess, under the account named by `user` and `domain` (see SplitAccountName) after
// checking its password. No user: runs as this account. Not root: 1314 (PrivilegeNotHeld).
// Unknown account or wrong password: 1326 (LogonFailure). The password is not kept.
std::uint32_t RunProcessAsUser(std::string_view command_line, std::string_view user,
                               std::string_view domain, std::string_view password,
                               std::uint32_t timeout_ms, std::stop_token stop,
                               const std::filesystem::path& working_folder);

}  // namespace core
