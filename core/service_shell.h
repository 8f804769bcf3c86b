#pragma once
// The process shell shared by the service programs: main hands its arguments to
// RunServiceProgram, which serves the service manager when the manager started the process
// ("--service-mode NAME") and otherwise runs one console command (install, uninstall, start,
// stop, run, startup_auto, startup_manual, initialize, add_firewall, remove_firewall, and the
// program's own), or prints the usage (no argument, "--help", "-h"). The
// program supplies its names and a factory for its application object; the shell drives that
// object through StartServer, Stop and destruction, in the service and in `run`.
// Printed results are "SUCCESS" or "ERROR n" with the error's text; n is the exit code, and the
// process's 8-bit exit status is n modulo 256 (-1 gives 255).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/system/error_code.hpp>
#include <spdlog/common.h>

namespace core {

// The application object as the shell sees it. One is made per service run or `run` command
// and destroyed right after Stop (or after a failed start, without Stop).
class ServiceApp {
 public:
  virtual ~ServiceApp() = default;
  // False when the start failed; the object cleans up what it started when destroyed.
  virtual bool StartServer() = 0;
  virtual void Stop() = 0;
  // After a successful start: whether the storage is open (`run` exits with 0, else 2).
  virtual bool StorageOpen() = 0;
};

// A port the host firewall has to let in for one of the program's listeners.
struct ListenerPort {
  std::uint16_t port = 0;
  std::string protocol;  // "udp" or "tcp"
  std::string address;   // the address the listener binds; empty: every address
  std::string purpose;   // what listens there: "syslog over TLS", "management API over HTTPS"
};

// The program's listener ports as its configuration file sets them.
struct ListenerPorts {
  std::filesystem::path file;  // the configuration file they come from
  bool file_missing = false;   // no file yet: the ports of the configuration the program makes
  std::vector<ListenerPort> ports;
  // Set when the file could not be read; `ports` is then empty.
  boost::system::error_code error;
  std::string error_text;
};

// A console command of the program, with its line of the usage text.
struct ProgramCommand {
  std::string name;
  std::string help;
  std::function<int()> run;
};

struct ServiceProgramInfo {
  std::string service_name;
  std::string display_name;  // also the name of the firewall rule
  std::string description;
  std::string version;
  std::string usage_notice;  // the usage text's second line
  // The error line when StartServer returns false ("Server failed to start.").
  std::string start_failed_text;
  std::function<std::unique_ptr<ServiceApp>()> make_app;
  // The lock file that keeps one instance per data folder, in the program's own folder of the
  // data folder; the service run and `run` hold it for their whole life, before the
  // application object is made. Unset: no lock.
  std::function<std::filesystem::path()> instance_lock_file;
  // Further commands, or replacements of the built-in ones by name (their usage line replaces
  // the built-in one); each returns its exit code.
  std::vector<ProgramCommand> commands;
  // The listener ports add_firewall and remove_firewall name. Unset: they only say that the
  // program has none of its own.
  std::function<ListenerPorts()> listener_ports;
};

// The whole program: returns the code the process ends with (main returns
// platform::ExitStatus of it): 0 after a service run, else the command's code.
int RunServiceProgram(const ServiceProgramInfo& program, int argc, char** argv);

// ---- The pieces, for programs that assemble their own commands ----

// Prints "SUCCESS" and returns 0 for no error; else prints "ERROR n" and, when there is one,
// the error's text on the next line, and returns n.
int PrintResult(const boost::system::error_code& ec);

// Installs the service for this program (automatic start; restart after the first and second
// failure within an hour), or rewrites an existing one the same way.
int InstallService(std::string_view name, std::string_view display_name,
                   std::string_view description);
// A service that is not stopped is stopped first (STOP, then the wait for STOPPED), so no
// process of it outlives its record.
int UninstallService(std::string_view name);
// Starts a stopped service and waits for RUNNING; one that runs or is pending is only waited
// for. A service that stops while starting gives its exit code.
int StartService(std::string_view name);
// Sends STOP to a running service and waits for STOPPED.
int StopService(std::string_view name);
int SetServiceStartup(std::string_view name, bool automatic);

// Linux firewalls have no per-program rules: both print the program's listener ports and
// protocols, one a line ("  514/udp on 0.0.0.0: syslog over UDP"), to open (or close) in the
// host firewall, and then "SUCCESS" (0). A configuration file that cannot be read gives
// "ERROR n" and the reason naming the file.
int AddFirewallRule(const ServiceProgramInfo& program);
int RemoveFirewallRule(const ServiceProgramInfo& program);

// The usage text: the version line, the notice, "Usage: PROGRAM <command>" with the program
// as it was run, and one line per command.
std::string UsageText(const ServiceProgramInfo& program, std::string_view program_as_run);

// What `run` copies to standard output besides the log files: every line when standard output
// is a terminal, else (an init system's journal, a pipe, a file) only warnings and errors. The
// environment variable BRINDLE_STDOUT_LOG chooses: "all" every line, "warnings" warnings and
// errors; any other value is the default.
inline constexpr char kStdoutLogVariable[] = "BRINDLE_STDOUT_LOG";
spdlog::level::level_enum ConsoleCopyLevel(std::string_view variable, bool stdout_is_terminal);

// Console mode: takes the instance lock, makes and starts the application object, waits for a
// line of standard input, the end of a terminal's input, or SIGINT, SIGTERM or SIGHUP, then
// stops it; standard output receives the log lines ConsoleCopyLevel chooses. The end of a
// standard input that is no terminal (/dev/null under an init system) is not a stop request.
// 0 when it ran with its storage open, 2 when without, 1 when the lock was refused, the start
// failed or an exception escaped.
int RunInConsole(const ServiceProgramInfo& program);

// The service run under the service manager, reporting START_PENDING, RUNNING, STOP_PENDING
// and STOPPED (exit code 1064 when the instance lock is refused, the start fails or an
// exception escapes).
void ServiceMain(const ServiceProgramInfo& program);

// Writes the text to standard error and as an error line to the process logger: the service's
// voice before and around the application's own logging.
void ServiceLog(std::string_view text);

// Raises the soft limit of open files to the hard limit and logs the outcome once. Called at the
// start of both services, after their log is open: every client connection and handshake takes
// a descriptor, and the usual soft limit of 1,024 runs out long before memory does.
void RaiseOpenFileLimit();

}  // namespace core
