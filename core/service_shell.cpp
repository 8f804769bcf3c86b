#include "core/service_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log.h"
#include "core/service_control.h"
#include "core/text.h"
#include "platform/descriptors.h"
#include "platform/instance_lock.h"
#include "platform/known_folders.h"
#include "platform/service_manager.h"
#include "platform/win32_errors.h"

namespace core {
namespace {

using boost::system::error_code;
using platform::ServiceState;

constexpr std::uint32_t kServiceControlShutdown = 5;
constexpr std::uint32_t kExceptionInService =
    static_cast<std::uint32_t>(platform::Win32Err::ExceptionInService);

// Every line goes out at once: the commands are read by people and scripts while they wait.
void Print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void PrintLine(std::string_view text) {
  Print(text);
  Print("\n");
}

// The process-wide stop event of the service: auto-reset, so one Set releases one Wait.
class StopEvent {
 public:
  void Set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return set_; });
    set_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// Static: the control handler stays registered with the dispatcher after the service main
// has returned, so what it signals must outlive every run.
StopEvent& ServiceStopEvent() {
  static StopEvent event;
  return event;
}

void Report(ServiceState state, std::uint32_t exit_code = 0) {
  if (auto r = platform::ReportServiceStatus(state, exit_code); !r)
    ServiceLog(fmt::format("Failed to report the service state {}: {}",
                           static_cast<std::uint32_t>(state), ErrorMessage(r.error())));
}

platform::ServiceFailureActions InstalledFailureActions() {
  using platform::ServiceActionType;
  return {3600,
          {{ServiceActionType::Restart, 0}, {ServiceActionType::Restart, 0},
           {ServiceActionType::None, 0}}};
}

// SIGINT, SIGTERM and SIGHUP end `run` like a key press does, so a terminal's Ctrl+C, a
// script's kill, a closed SSH session or a log-rotation script still stop the application
// cleanly (stored messages, final status, zipped history) instead of killing it. The handler
// only writes to a pipe that the wait polls.
int g_wake_fd = -1;

void OnStopSignal(int) {
  const int saved = errno;
  const char c = 's';
  (void)!::write(g_wake_fd, &c, 1);
  errno = saved;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

class StopSignals {
 public:
  StopSignals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_fd_ = fds[0];
    g_wake_fd = fds[1];
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    ::sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
      ::sigaction(kStopSignals[i], &sa, &old_[i]);
  }
  ~StopSignals() {
    if (read_fd_ < 0) return;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
      ::sigaction(kStopSignals[i], &old_[i], nullptr);
    ::close(std::exchange(g_wake_fd, -1));
    ::close(read_fd_);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Returns on a stop signal, on a byte of standard input, or at the end of standard input
  // when it is a terminal. Without a terminal (an init system, nohup, a container) standard
  // input is often /dev/null or closed: its end says nothing, and only a signal stops.
  void Wait() const {
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    bool watch_input = true;
    for (;;) {
      pollfd fds[2] = {{read_fd_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      pollfd* first = read_fd_ >= 0 ? &fds[0] : &fds[1];
      const nfds_t count = (read_fd_ >= 0 ? 1 : 0) + (watch_input ? 1 : 0);
      if (count == 0) {
        ::pause();  // no pipe, so no handlers either: a signal ends the process
        continue;
      }
      const int n = ::poll(first, count, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (read_fd_ >= 0 && fds[0].revents != 0) return;
      if (!watch_input || fds[1].revents == 0) continue;
      bool ended = false;
      if (fds[1].revents & (POLLNVAL | POLLERR)) {
        ended = true;  // a closed or broken standard input counts as its end
      } else {
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got == 1) return;
        ended = true;
      }
      if (ended && terminal) return;
      watch_input = false;
    }
  }

 private:
  int read_fd_ = -1;
  struct sigaction old_[std::size(kStopSignals)] {};
};

// The instance lock of the program, or the reason it was not taken as one line for the
// administrator: another instance holds it (with its pid), or the program's folder of the
// data folder cannot be written by this account. Empty lock and empty text: no lock wanted.
struct InstanceLockOutcome {
  platform::InstanceLock lock;
  std::string refusal;
};

InstanceLockOutcome TakeInstanceLock(const ServiceProgramInfo& program) {
  InstanceLockOutcome out;
  if (!program.instance_lock_file) return out;
  const std::filesystem::path file = program.instance_lock_file();
  if (file.is_relative()) {
    // No data folder known: a lock in whatever folder the process runs in would guard nothing.
    out.refusal = fmt::format("[Main] Cannot find the data folder (lock file {}).",
                              AnsiToUtf8(file.native()));
    return out;
  }
  platform::InstanceLock::Held held;
  auto lock = platform::InstanceLock::Acquire(file, &held);
  if (lock) {
    out.lock = std::move(*lock);
    return out;
  }
  const std::string folder = AnsiToUtf8(file.parent_path().native());
  if (lock.error().value() == EWOULDBLOCK &&
      lock.error().category() == boost::system::system_category()) {
    out.refusal = fmt::format(
        "[Main] Another instance of {} is running on this data folder ({}, pid {}); this one "
        "exits without changing anything.",
        program.service_name, folder, held.pid != 0 ? std::to_string(held.pid) : "unknown");
  } else {
    out.refusal = fmt::format("[Main] Cannot write the data folder {} as account {}: {}",
                              folder, platform::CurrentAccountName(), ErrorMessage(lock.error()));
  }
  return out;
}

// The built-in commands in the order the usage lists them.
struct BuiltInCommand {
  const char* name;
  const char* help;
};
constexpr BuiltInCommand kBuiltInCommands[] = {
    {"install", "record the service (automatic start), or rewrite its record"},
    {"uninstall", "stop the service and remove its record"},
    {"start", "start the service and wait until it runs"},
    {"stop", "stop the service and wait until it has stopped"},
    {"run", "run in the foreground until Enter, SIGINT, SIGTERM or SIGHUP"},
    {"startup_auto", "set the service's start type to automatic"},
    {"startup_manual", "set the service's start type to manual"},
    {"initialize", "install, add_firewall, startup_auto and start"},
    {"add_firewall", "print the listener ports and protocols to open in the host firewall"},
    {"remove_firewall", "print the listener ports and protocols to close in the host firewall"},
};

const ProgramCommand* FindProgramCommand(const ServiceProgramInfo& program,
                                         std::string_view name) {
  for (const ProgramCommand& command : program.commands)
    if (command.name == name) return &command;
  return nullptr;
}

std::string PortLine(const ListenerPort& p) {
  return fmt::format("  {}/{} on {}: {}", p.port, p.protocol,
                     p.address.empty() ? "every address" : p.address, p.purpose);
}

// add_firewall and remove_firewall: `verb` is "open" or "close".
int PrintFirewallPorts(const ServiceProgramInfo& program, std::string_view verb) {
  const std::string& name = program.display_name;
  if (!program.listener_ports) {
    PrintLine(fmt::format("{}: no listener ports of its own; nothing to {} in the host firewall.",
                          name, verb));
    return PrintResult({});
  }
  const ListenerPorts ports = program.listener_ports();
  const std::string file = AnsiToUtf8(ports.file.native());
  if (ports.error) {
    PrintLine(fmt::format("{}: cannot read its listeners from {}.", name, file));
    PrintLine(fmt::format("ERROR {}", ports.error.value()));
    PrintLine(ports.error_text.empty() ? ErrorMessage(ports.error) : ports.error_text);
    return ports.error.value();
  }
  const std::string source =
      ports.file_missing ? fmt::format("the default configuration; {} does not exist yet", file)
                         : file;
  if (ports.ports.empty()) {
    PrintLine(fmt::format("{}: no listener is configured ({}); no port to {}.", name, source,
                          verb));
    return PrintResult({});
  }
  PrintLine(fmt::format(
      "{}: Linux firewalls have no per-program rules; {} these listener ports in the host "
      "firewall ({}):",
      name, verb, source));
  for (const ListenerPort& p : ports.ports) PrintLine(PortLine(p));
  return PrintResult({});
}

int Initialize(const ServiceProgramInfo& program) {
  if (int code = InstallService(program.service_name, program.display_name, program.description))
    return code;
  if (int code = AddFirewallRule(program)) return code;
  if (int code = SetServiceStartup(program.service_name, true)) return code;
  return StartService(program.service_name);
}

}  // namespace

namespace {

// The error lines a service wrote to its log since `from` (its size before the start), under
// the start's result: "ERROR 1064" alone does not say why.
void PrintServiceErrors(const std::filesystem::path& log, std::uintmax_t from) {
  // Only the tail a failed start wrote, and no more of it than a screen shows.
  constexpr std::uintmax_t kMaxTail = 64 * 1024;
  constexpr std::size_t kMaxLines = 10;
  std::ifstream in(log, std::ios::binary);
  if (!in) return;
  in.seekg(0, std::ios::end);
  const std::uintmax_t end = static_cast<std::uintmax_t>(std::max<std::streamoff>(in.tellg(), 0));
  if (end <= from) return;
  from = std::max(from, end > kMaxTail ? end - kMaxTail : 0);
  in.seekg(static_cast<std::streamoff>(from));
  std::vector<std::string> errors;
  std::string line;
  while (std::getline(in, line)) {
    // The log's lines are "L,time,message" (kLogPattern), error lines with L = E; a terminal's
    // colour codes may surround them.
    std::string plain;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\x1b') {
        while (i < line.size() && line[i] != 'm') ++i;
        continue;
      }
      if (line[i] != '\r') plain += line[i];
    }
    if (!plain.starts_with("E,") && !plain.starts_with("C,")) continue;
    const std::size_t message = plain.find(',', 2);
    if (message == std::string::npos) continue;
    errors.push_back(plain.substr(message + 1));
  }
  if (errors.size() > kMaxLines) errors.erase(errors.begin(), errors.end() - kMaxLines);
  if (errors.empty()) return;
  PrintLine(fmt::format("The service's log ({}) says:", AnsiToUtf8(log.native())));
  for (const std::string& e : errors) PrintLine("  " + e);
}

}  // namespace

int PrintResult(const error_code& ec) {
  if (!ec) {
    PrintLine("SUCCESS");
    return 0;
  }
  PrintLine(fmt::format("ERROR {}", ec.value()));
  const std::string text = ErrorMessage(ec);
  if (!text.empty()) PrintLine(text);
  return ec.value();
}

int InstallService(std::string_view name, std::string_view display_name,
                   std::string_view description) {
  Print(fmt::format("Installing service {}... ", name));
  auto program = platform::ProgramPath();
  if (!program) return PrintResult(program.error());

  platform::ServiceConfig config;
  config.name = std::string(name);
  config.display_name = std::string(display_name);
  config.description = std::string(description);
  config.program = *program;
  config.start_type = platform::ServiceStartType::Auto;
  config.failure_actions = InstalledFailureActions();
  auto created = platform::CreateService(config);
  if (created) return PrintResult({});
  if (created.error() != platform::Win32Err::ServiceExists) return PrintResult(created.error());

  // Installed before: the same settings again, so the service runs this program.
  platform::ServiceConfigChange change;
  change.display_name = config.display_name;
  change.description = config.description;
  change.program = config.program;
  change.start_type = config.start_type;
  auto changed = platform::ChangeServiceConfig(name, change);
  if (!changed) return PrintResult(changed.error());
  // The failure actions are a nicety: the install stands without them.
  platform::ServiceConfigChange actions;
  actions.failure_actions = config.failure_actions;
  (void)platform::ChangeServiceConfig(name, actions);
  return PrintResult({});
}

int UninstallService(std::string_view name) {
  Print(fmt::format("Uninstalling service {}... ", name));
  auto status = platform::QueryServiceStatus(name);
  if (!status) return PrintResult(status.error());
  // Removing the record of a running service would leave a process nobody can stop: it is
  // stopped first, with the same wait as `stop`.
  if (status->state != ServiceState::Stopped) {
    if (status->state != ServiceState::StopPending) {
      auto sent = platform::ControlService(name, platform::ServiceControl::Stop);
      if (!sent && sent.error() != platform::Win32Err::ServiceNotActive &&
          sent.error() != platform::Win32Err::ServiceCannotAcceptCtrl)
        return PrintResult(sent.error());
    }
    if (const error_code ec = WaitServiceState(name, ServiceState::Stopped))
      return PrintResult(ec);
  }
  auto deleted = platform::DeleteService(name);
  return PrintResult(deleted ? error_code() : deleted.error());
}

int StartService(std::string_view name) {
  Print(fmt::format("Starting service {}... ", name));
  auto status = platform::QueryServiceStatus(name);
  if (!status) return PrintResult(status.error());
  // What the service writes from here on: a start that fails says why there.
  const std::filesystem::path log = platform::ServiceLogFile(name);
  std::error_code size_ec;
  const std::uintmax_t size = std::filesystem::file_size(log, size_ec);
  const std::uintmax_t log_from = size_ec ? 0 : size;
  // A service that runs or is pending already is only waited for.
  if (status->state == ServiceState::Stopped) {
    if (auto started = platform::StartService(name); !started)
      return PrintResult(started.error());
  }
  const error_code ec = WaitServiceState(name, ServiceState::Running);
  const int code = PrintResult(ec);
  if (ec) PrintServiceErrors(log, log_from);
  return code;
}

int StopService(std::string_view name) {
  Print(fmt::format("Stopping service {}... ", name));
  auto status = platform::QueryServiceStatus(name);
  if (!status) return PrintResult(status.error());
  if (status->state == ServiceState::Running) {
    if (auto sent = platform::ControlService(name, platform::ServiceControl::Stop); !sent)
      return PrintResult(sent.error());
  }
  return PrintResult(WaitServiceState(name, ServiceState::Stopped));
}

int SetServiceStartup(std::string_view name, bool automatic) {
  Print(fmt::format("Changing service startup type to {}{}... ", automatic ? "AUTO " : "MANUAL ",
                    name));
  return PrintResult(SetCollectorStartup(name, automatic));
}

int AddFirewallRule(const ServiceProgramInfo& program) {
  return PrintFirewallPorts(program, "open");
}

int RemoveFirewallRule(const ServiceProgramInfo& program) {
  return PrintFirewallPorts(program, "close");
}

std::string UsageText(const ServiceProgramInfo& program, std::string_view program_as_run) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const BuiltInCommand& c : kBuiltInCommands) {
    const ProgramCommand* own = FindProgramCommand(program, c.name);
    lines.emplace_back(c.name, own ? own->help : c.help);
  }
  for (const ProgramCommand& c : program.commands) {
    const bool built_in = std::any_of(std::begin(kBuiltInCommands), std::end(kBuiltInCommands),
                                      [&](const BuiltInCommand& b) { return c.name == b.name; });
    if (!built_in) lines.emplace_back(c.name, c.help);
  }
  lines.emplace_back("-h, --help", "print this text");
  std::size_t width = 0;
  for (const auto& [name, help] : lines) width = std::max(width, name.size());
  std::string text = program.display_name + " " + program.version + "\n";
  text += program.usage_notice + "\n";
  text += fmt::format("Usage: {} <command>\n",
                      program_as_run.empty() ? program.service_name : program_as_run);
  text += "Commands:\n";
  for (const auto& [name, help] : lines) text += fmt::format("  {:<{}}  {}\n", name, width, help);
  return text;
}

void ServiceLog(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  spdlog::error("{}", text);
}

spdlog::level::level_enum ConsoleCopyLevel(std::string_view variable, bool stdout_is_terminal) {
  if (variable == "all") return spdlog::level::trace;
  if (variable == "warnings") return spdlog::level::warn;
  return stdout_is_terminal ? spdlog::level::trace : spdlog::level::warn;
}

int RunInConsole(const ServiceProgramInfo& program) {
  // Under an init system standard output is its journal, beside the log files that keep every
  // line: only what needs attention goes there twice.
  const char* variable = std::getenv(kStdoutLogVariable);
  SetConsoleLogLevel(
      ConsoleCopyLevel(variable ? variable : "", ::isatty(STDOUT_FILENO) == 1));
  const StopSignals signals;
  // Before anything else: a second instance must not open logs, apply configuration, archive
  // or touch the status history of the first.
  const InstanceLockOutcome instance = TakeInstanceLock(program);
  if (!instance.refusal.empty()) {
    spdlog::error("{}", instance.refusal);
    return 1;
  }
  std::unique_ptr<ServiceApp> app;
  try {
    app = program.make_app();
    if (!app->StartServer()) {
      spdlog::error("{}", program.start_failed_text);
      app.reset();
      return 1;
    }
    const int code = app->StorageOpen() ? 0 : 2;
    signals.Wait();
    app->Stop();
    app.reset();
    return code;
  } catch (const std::exception& e) {
    app.reset();
    spdlog::error("Critical error: {}", ExceptionMessage(e));
  } catch (...) {
    app.reset();
    spdlog::error("Critical error.");
  }
  return 1;
}

void ServiceMain(const ServiceProgramInfo& program) {
  platform::SetServiceCtrlHandler([](std::uint32_t control) {
    if (control == platform::kServiceControlStop || control == kServiceControlShutdown)
      ServiceStopEvent().Set();
  });
  Report(ServiceState::StartPending);
  std::uint32_t exit_code = 0;
  const InstanceLockOutcome instance = TakeInstanceLock(program);
  if (!instance.refusal.empty()) {
    ServiceLog(instance.refusal);
    Report(ServiceState::Stopped, kExceptionInService);
    return;
  }
  std::unique_ptr<ServiceApp> app;
  try {
    app = program.make_app();
    if (app->StartServer()) {
      Report(ServiceState::Running);
      ServiceStopEvent().Wait();
      Report(ServiceState::StopPending);
      app->Stop();
    } else {
      ServiceLog(program.start_failed_text);
      exit_code = kExceptionInService;
    }
    app.reset();
  } catch (const std::exception& e) {
    ServiceLog(fmt::format("Service error: {}", ExceptionMessage(e)));
    exit_code = kExceptionInService;
    app.reset();
  } catch (...) {
    ServiceLog("Service error.");
    exit_code = kExceptionInService;
    app.reset();
  }
  Report(ServiceState::Stopped, exit_code);
}

int RunServiceProgram(const ServiceProgramInfo& program, int argc, char** argv) {
  // Only the service manager's own argument makes this a service run; every other command
  // line is a console command.
  if (platform::RunServiceDispatcher(argc, argv, [&program] { ServiceMain(program); })) return 0;

  const std::string_view program_as_run = argc > 0 && argv[0] ? argv[0] : "";
  if (argc < 2) {
    Print(UsageText(program, program_as_run));
    return 0;
  }
  if (argc > 2) {
    PrintLine("Too many arguments.");
    return -1;
  }
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h") {
    Print(UsageText(program, program_as_run));
    return 0;
  }
  if (const ProgramCommand* own = FindProgramCommand(program, command)) return own->run();
  const std::string& name = program.service_name;
  if (command == "install")
    return InstallService(name, program.display_name, program.description);
  if (command == "uninstall") return UninstallService(name);
  if (command == "start") return StartService(name);
  if (command == "stop") return StopService(name);
  if (command == "run") return RunInConsole(program);
  if (command == "startup_auto") return SetServiceStartup(name, true);
  if (command == "startup_manual") return SetServiceStartup(name, false);
  if (command == "initialize") return Initialize(program);
  if (command == "add_firewall") return AddFirewallRule(program);
  if (command == "remove_firewall") return RemoveFirewallRule(program);
  PrintLine("Unknown command.");
  // The result line stays alone on standard output for scripts; the person who mistyped the
  // command reads what the program accepts on standard error.
  const std::string usage = UsageText(program, program_as_run);
  std::fwrite(usage.data(), 1, usage.size(), stderr);
  std::fflush(stderr);
  return -1;
}

void RaiseOpenFileLimit() {
  const platform::OpenFileLimit limit = platform::RaiseOpenFileLimit();
  if (limit.error != 0) {
    spdlog::warn("[Main] The limit of open files stays at {}: {}", limit.before,
                 std::error_code(limit.error, std::system_category()).message());
  } else if (limit.after != limit.before) {
    spdlog::info("[Main] Limit of open files raised from {} to {}.", limit.before, limit.after);
  } else {
    spdlog::info("[Main] Limit of open files: {}.", limit.after);
  }
}

}  // namespace core
