#pragma once
// Starting programs, alone or under another account, and waiting for them. A started program
// leads its own process group, so everything it starts in turn can be stopped with it, and
// its handle is a descriptor that poll() reports readable once the program has ended.

#include <sys/types.h>

#include <boost/system/result.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a command line into arguments the way the Microsoft C runtime builds argv: the
// program name ends at the next quote when it starts with one, else at the first blank or
// tab; the other arguments follow the backslash and quote rules of that runtime. An empty
// text gives no arguments.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

// An account of the password database, with every group it belongs to.
struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
  std::vector<gid_t> groups;
};

// Looks an account up by name. An unknown name is Win32Err::LogonFailure, so a caller
// cannot learn from the result which account names exist; lookup failures are system errors.
boost::system::result<Account> LookupAccount(std::string_view name);

// Checks the account's password and that the account may be used now, through PAM under the
// service name "brindle7". A wrong password or unknown user is Win32Err::LogonFailure; other
// refusals (expired account or password, locked account, module failures) are errors of
// PamErrCat() carrying PAM's number and text. The password is neither logged nor kept.
boost::system::result<void> VerifyPassword(std::string_view user, std::string_view password);

// Category "pam": the numbers and messages of PAM's results.
const boost::system::error_category& PamErrCat() noexcept;

// True when this process may start programs under another account (it runs as root).
bool CanRunAsOtherAccounts() noexcept;

// A started program. Move-only; the destructor of a program not yet reaped kills its whole
// process group and reaps it, so neither a zombie nor a running orphan is left behind.
// One thread at a time may use an object.
class Process {
 public:
  // Starts argv[0] with the arguments argv[1..], without a shell. A name without "/" is
  // looked for on PATH; a relative path is taken from this process's current folder. The
  // program runs in `working_dir` (empty: the current folder), with standard input from
  // /dev/null, standard output and error shared with this process, and this environment.
  // With `run_as` it runs under that account (its groups, HOME, USER and LOGNAME), and the
  // working folder must be reachable by that account; that needs root, else
  // Win32Err::PrivilegeNotHeld. A failure to start (program missing, not executable, working
  // folder missing) is that errno, system category. An empty argv is EINVAL.
  static boost::system::result<Process> Start(const std::vector<std::string>& argv,
                                              const std::filesystem::path& working_dir = {},
                                              const Account* run_as = nullptr);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t Pid() const noexcept { return pid_; }  // also the id of its process group
  // Becomes readable when the program ends; valid as long as this object.
  int Handle() const noexcept { return pidfd_; }

  // Waits for the program to end and collects it: its exit status, or 128 + the signal that
  // killed it. A second call is ECHILD.
  boost::system::result<std::uint32_t> Reap();

  // Sends SIGKILL to the program's whole process group. Does nothing once reaped: the group's
  // number may belong to someone else by then.
  void KillGroup() noexcept;
  // Sends SIGTERM to the program's whole process group: a request to end, which a program may
  // catch to clean up. Does nothing once reaped.
  void TerminateGroup() noexcept;

 private:
  Process(pid_t pid, int pidfd) noexcept : pid_(pid), pidfd_(pidfd), reaped_(false) {}
  void Release() noexcept;

  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool reaped_ = true;
};

enum class WaitStatus { Signalled, TimedOut };

// Waits until `fd` is readable (for a process handle: the program ended) or the time-out
// passes; a negative time-out waits without limit. A descriptor that is not open is EBADF.
boost::system::result<WaitStatus> WaitHandle(int fd, std::chrono::milliseconds timeout);

// The systemd unit ("name.service") that runs process `pid`, from its control group
// (/proc/PID/cgroup); empty when systemd does not run it or the process is gone.
std::string SystemdUnitOf(int pid);
// The unit named by the contents of a /proc/PID/cgroup file: the last ".service" element of the
// unified hierarchy's path (line "0::PATH"), else of the systemd hierarchy's (":name=systemd:").
std::string SystemdUnitFromControlGroups(std::string_view cgroup_text);

}  // namespace platform
