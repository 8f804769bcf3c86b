#include "platform/service_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/json.hpp>

#include "platform/descriptors.h"
#include "platform/file.h"
#include "platform/known_folders.h"
#include "platform/win32_errors.h"

extern char** environ;

// How a service run is wired (see also README):
// (1) StartService double-forks and executes "PROGRAM --service-mode NAME" with
//     BRD_SERVICE_READY_FD; that process (the supervisor) writes START_PENDING to the state file
//     and closes the descriptor, which is what StartService waits for (an exec failure writes
//     its errno there instead).
// (2) The supervisor executes the same command line again with BRD_SERVICE_STATUS_FD, one
//     end of a socket pair on which the service sends "STATE EXITCODE\n" lines.
// (3) Only the supervisor writes the state file, and its last write before it exits is
//     STOPPED: a state that says otherwise while the supervisor is gone is stale.

namespace platform {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using boost::system::error_code;
using boost::system::result;
using boost::system::system_category;

constexpr char kReadyFdVar[] = "BRD_SERVICE_READY_FD";
constexpr char kStatusFdVar[] = "BRD_SERVICE_STATUS_FD";
constexpr auto kReadyTimeout = std::chrono::seconds(10);

error_code LastError() { return {errno, system_category()}; }

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > 256 || name.front() == '.') return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

fs::path RecordFile(std::string_view name) {
  return ServicesDir() / (std::string(name) + ".service.json");
}
fs::path StateFile(std::string_view name) {
  return ServicesDir() / (std::string(name) + ".state.json");
}
fs::path LogFile(std::string_view name) { return ServicesDir() / (std::string(name) + ".log"); }
fs::path LockFile(std::string_view name) { return ServicesDir() / (std::string(name) + ".lock"); }

result<json::value> ReadJson(const fs::path& path) {
  auto fd = OpenFile(path, OpenMode::Read);
  if (!fd) return fd.error();
  auto size = FileSize(*fd);
  if (!size) return size.error();
  if (*size > 65536) return error_code(EFBIG, system_category());
  auto text = ReadAt(*fd, 0, *size);
  if (!text) return text.error();
  error_code ec;
  json::value v = json::parse(*text, ec);
  if (ec) return ec;
  return v;
}

template <class T>
void ReadKey(const json::object& o, std::string_view key, T& out) {
  if (const json::value* v = o.if_contains(key)) {
    if (auto r = json::try_value_to<T>(*v)) out = *r;
  }
}

json::value ActionsToJson(const ServiceFailureActions& fa) {
  json::array actions;
  for (const ServiceAction& a : fa.actions) {
    actions.push_back(json::object{{"type", static_cast<std::uint32_t>(a.type)},
                                   {"delay", a.delay_ms}});
  }
  return json::object{{"reset_period", fa.reset_period_s}, {"actions", std::move(actions)}};
}

ServiceFailureActions ActionsFromJson(const json::value& v) {
  ServiceFailureActions fa;
  const json::object* o = v.if_object();
  if (!o) return fa;
  ReadKey(*o, "reset_period", fa.reset_period_s);
  if (const json::value* list = o->if_contains("actions"); list && list->is_array()) {
    for (const json::value& item : list->get_array()) {
      const json::object* ao = item.if_object();
      if (!ao) continue;
      std::uint32_t type = 0;
      ServiceAction a;
      ReadKey(*ao, "type", type);
      ReadKey(*ao, "delay", a.delay_ms);
      a.type = type == 1 ? ServiceActionType::Restart : ServiceActionType::None;
      fa.actions.push_back(a);
    }
  }
  return fa;
}

std::string RecordText(const ServiceConfig& c) {
  json::object o{{"name", c.name},
                 {"display_name", c.display_name},
                 {"description", c.description},
                 {"program", c.program.string()},
                 {"start_type", static_cast<std::uint32_t>(c.start_type)},
                 {"failure_actions", ActionsToJson(c.failure_actions)}};
  return json::serialize(o);
}

result<void> WriteRecord(const ServiceConfig& c) {
  return ReplaceFile(RecordFile(c.name), RecordText(c));
}

// The state file as the supervisor writes it.
struct StateRecord {
  ServiceState state = ServiceState::Stopped;
  std::uint32_t exit_code = 0;
  int pid = 0;
  int supervisor_pid = 0;
  std::uint64_t supervisor_start = 0;
  std::string boot_id;
};

std::string BootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

// Start time of a process in clock ticks since boot (field 22 of /proc/PID/stat); with the
// pid and the boot it names one process, so a reused pid is not mistaken for our supervisor.
std::uint64_t ProcessStartTicks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i) {
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return 0;
}

bool SupervisorAlive(const StateRecord& s) {
  if (s.supervisor_pid <= 0 || s.boot_id != BootId()) return false;
  if (::kill(s.supervisor_pid, 0) != 0 && errno == ESRCH) return false;
  return ProcessStartTicks(s.supervisor_pid) == s.supervisor_start;
}

StateRecord ReadState(std::string_view name) {
  StateRecord s;
  auto v = ReadJson(StateFile(name));
  if (!v || !v->is_object()) return s;
  const json::object& o = v->get_object();
  std::uint32_t state = 1;
  ReadKey(o, "state", state);
  if (state >= 1 && state <= 4) s.state = static_cast<ServiceState>(state);
  ReadKey(o, "exit_code", s.exit_code);
  ReadKey(o, "pid", s.pid);
  ReadKey(o, "supervisor_pid", s.supervisor_pid);
  ReadKey(o, "supervisor_start", s.supervisor_start);
  ReadKey(o, "boot_id", s.boot_id);
  return s;
}

result<void> WriteState(std::string_view name, const StateRecord& s) {
  json::object o{{"state", static_cast<std::uint32_t>(s.state)},
                 {"exit_code", s.exit_code},
                 {"pid", s.pid},
                 {"supervisor_pid", s.supervisor_pid},
                 {"supervisor_start", s.supervisor_start},
                 {"boot_id", s.boot_id}};
  return ReplaceFile(StateFile(name), json::serialize(o));
}

// The state as callers see it: a stale non-stopped state is a supervisor that died.
StateRecord CurrentState(std::string_view name) {
  StateRecord s = ReadState(name);
  if (s.state != ServiceState::Stopped && !SupervisorAlive(s)) {
    s.state = ServiceState::Stopped;
    s.exit_code = static_cast<std::uint32_t>(Win32Err::ProcessAborted);
    s.pid = 0;
  }
  return s;
}

result<void> CheckInstalled(std::string_view name) {
  if (!ValidName(name)) return Win32Err::InvalidName;
  std::error_code ec;
  if (!fs::exists(RecordFile(name), ec)) return Win32Err::ServiceDoesNotExist;
  return {};
}

// The environment of a started program: ours without the variables of this layer.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("BRD_SERVICE_")) continue;
    env.emplace_back(entry);
  }
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

void ResetSignals() {
  // Runs between fork and exec: only async-signal-safe calls.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGQUIT}) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// ---- the supervisor ----

struct Supervisor {
  std::string name;
  std::string program;
  ServiceFailureActions actions;
  StateRecord state;
  int signal_fd = -1;

  void Write() {
    if (auto r = WriteState(name, state); !r) {
      std::fprintf(stderr, "service manager: cannot write the state of %s: %s\n", name.c_str(),
                   r.error().message().c_str());
    }
  }

  // Starts one run; returns the pid and the read end of its status pipe.
  result<std::pair<pid_t, UniqueFd>> Spawn() {
    // A socket rather than a pipe: the service reports with MSG_NOSIGNAL, so a supervisor
    // that is gone gives it an error instead of SIGPIPE.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return LastError();
    UniqueFd read_end(fds[0]), write_end(fds[1]);
    std::vector<std::string> args{program, kServiceModeArg, name};
    std::vector<std::string> env = ChildEnvironment();
    env.push_back(std::string(kStatusFdVar) + "=" + std::to_string(write_end.Get()));
    auto argv = Pointers(args);
    auto envp = Pointers(env);
    pid_t pid = ::fork();
    if (pid < 0) return LastError();
    if (pid == 0) {
      CloseOnExecFrom(STDERR_FILENO + 1);
      ::fcntl(write_end.Get(), F_SETFD, 0);
      ResetSignals();
      ::execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    return std::make_pair(pid, std::move(read_end));
  }

  // Reads "STATE EXITCODE" lines; returns false at end of file.
  bool ReadStatus(int fd, std::string& pending, ServiceState& reported, std::uint32_t& code) {
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      unsigned s = 0, c = 0;
      if (std::sscanf(pending.substr(0, nl).c_str(), "%u %u", &s, &c) == 2 && s >= 1 && s <= 4) {
        reported = static_cast<ServiceState>(s);
        code = c;
        // STOPPED is written by the supervisor itself, once the process has gone.
        const ServiceState shown =
            reported == ServiceState::Stopped ? ServiceState::StopPending : reported;
        if (shown != state.state && !(state.state == ServiceState::StopPending &&
                                       shown != ServiceState::StopPending)) {
          state.state = shown;
          Write();
        }
      }
      pending.erase(0, nl + 1);
    }
    return true;
  }

  // Takes one signal; true for a stop request.
  bool TakeSignal(bool& child_exited, pid_t child, int& status) {
    signalfd_siginfo info{};
    if (::read(signal_fd, &info, sizeof info) != sizeof info) return false;
    if (info.ssi_signo == SIGCHLD && child > 0) {
      if (::waitpid(child, &status, WNOHANG) == child) child_exited = true;
      return false;
    }
    return info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT || info.ssi_signo == SIGHUP;
  }

  void Run() {
    bool stop_requested = false;
    unsigned failures = 0;
    auto last_failure = std::chrono::steady_clock::now();
    for (;;) {
      auto spawned = Spawn();
      if (!spawned) {
        state = {ServiceState::Stopped, static_cast<std::uint32_t>(spawned.error().value()), 0,
                 state.supervisor_pid, state.supervisor_start, state.boot_id};
        Write();
        return;
      }
      const pid_t child = spawned->first;
      UniqueFd status_fd = std::move(spawned->second);
      state.pid = child;
      state.state = stop_requested ? ServiceState::StopPending : ServiceState::StartPending;
      Write();
      if (stop_requested) ::kill(child, SIGTERM);

      ServiceState reported = ServiceState::StartPending;
      std::uint32_t code = 0;
      std::string pending;
      bool child_exited = false;
      int status = 0;
      while (!child_exited) {
        pollfd pfds[2] = {{signal_fd, POLLIN, 0}, {status_fd.Get(), POLLIN, 0}};
        const nfds_t count = status_fd ? 2 : 1;
        if (::poll(pfds, count, -1) < 0) continue;
        if (pfds[0].revents & POLLIN) {
          if (TakeSignal(child_exited, child, status) && !stop_requested) {
            stop_requested = true;
            state.state = ServiceState::StopPending;
            Write();
            ::kill(child, SIGTERM);
          }
        }
        if (count == 2 && (pfds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
          if (!ReadStatus(status_fd.Get(), pending, reported, code)) status_fd = UniqueFd();
        }
      }
      // Lines written just before the exit may still wait in the pipe.
      if (status_fd) {
        ::fcntl(status_fd.Get(), F_SETFL, O_NONBLOCK);
        while (ReadStatus(status_fd.Get(), pending, reported, code)) {
        }
      }
      const bool clean = reported == ServiceState::Stopped;
      state.pid = 0;
      state.exit_code = clean ? code : static_cast<std::uint32_t>(Win32Err::ProcessAborted);
      std::fprintf(stderr, "service manager: %s ended (%s %d)%s\n", name.c_str(),
                   WIFEXITED(status) ? "exit status" : "signal",
                   WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status),
                   clean ? "" : " without reporting SERVICE_STOPPED");
      if (clean || stop_requested) break;

      const auto now = std::chrono::steady_clock::now();
      if (actions.reset_period_s > 0 &&
          now - last_failure > std::chrono::seconds(actions.reset_period_s))
        failures = 0;
      ++failures;
      last_failure = now;
      const ServiceAction* action =
          actions.actions.empty()
              ? nullptr
              : &actions.actions[std::min<std::size_t>(failures, actions.actions.size()) - 1];
      if (action == nullptr || action->type != ServiceActionType::Restart) {
        // Said in the log, or an administrator finds a stopped service and no reason.
        std::fprintf(stderr,
                     "service manager: %s failed %u time(s) within the reset period; no "
                     "restart: its failure actions are used up\n",
                     name.c_str(), failures);
        break;
      }
      // Waiting to restart counts as starting, so nobody starts a second supervisor meanwhile;
      // a stop request ends the wait.
      state.state = ServiceState::StartPending;
      Write();
      const auto until = now + std::chrono::milliseconds(action->delay_ms);
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{signal_fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) > 0) {
          bool ignored = false;
          int ignored_status = 0;
          if (TakeSignal(ignored, -1, ignored_status)) stop_requested = true;
          if (stop_requested) break;
        }
      }
      if (stop_requested) break;
    }
    state.state = ServiceState::Stopped;
    Write();
  }
};

result<void> RunSupervisor(const char* program, std::string name) {
  StateRecord initial;
  initial.state = ServiceState::StartPending;
  initial.supervisor_pid = ::getpid();
  initial.supervisor_start = ProcessStartTicks(::getpid());
  initial.boot_id = BootId();
  Supervisor sup{std::move(name), program, {}, initial, -1};
  if (auto cfg = QueryServiceConfig(sup.name)) sup.actions = cfg->failure_actions;

  sigset_t set;
  ::sigemptyset(&set);
  // SIGHUP is a stop like SIGTERM; left at its default it would end the supervisor and leave
  // the service without one.
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::sigaddset(&set, sig);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  int sfd = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (sfd < 0) return LastError();
  UniqueFd signal_fd(sfd);
  sup.signal_fd = sfd;
  sup.Write();

  if (const char* ready = std::getenv(kReadyFdVar)) {
    const int fd = std::atoi(ready);
    ::unsetenv(kReadyFdVar);
    if (fd > 2) ::close(fd);  // tells StartService that the state says START_PENDING
  }
  sup.Run();
  return {};
}

// ---- the service process ----

std::atomic<int> g_status_fd{-1};
int g_signal_pipe[2] = {-1, -1};
std::mutex g_handler_mutex;
ServiceCtrlHandler g_handler;
bool g_stop_pending = false;

void OnTerm(int) {
  const int saved = errno;
  const char c = 'T';
  (void)!::write(g_signal_pipe[1], &c, 1);
  errno = saved;
}

void DeliverStop() {
  ServiceCtrlHandler handler;
  {
    std::lock_guard lock(g_handler_mutex);
    if (!g_handler) {
      g_stop_pending = true;
      return;
    }
    handler = g_handler;
  }
  handler(kServiceControlStop);
}

result<void> RunService(int status_fd, const ServiceMainFn& service_main) {
  ::fcntl(status_fd, F_SETFD, FD_CLOEXEC);
  g_status_fd = status_fd;
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return LastError();
  // A handler rather than a blocked signal: the mask would pass to every program the service
  // starts, a handler does not survive their exec.
  struct sigaction sa {};
  sa.sa_handler = OnTerm;
  ::sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);  // a hang-up is a clean stop too, never a kill

  std::thread main_thread([&] {
    try {
      service_main();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "service main failed: %s\n", e.what());
      std::_Exit(1);
    } catch (...) {
      std::fprintf(stderr, "service main failed\n");
      std::_Exit(1);
    }
    const char c = 'D';
    (void)!::write(g_signal_pipe[1], &c, 1);
  });
  for (;;) {
    char c = 0;
    ssize_t n = ::read(g_signal_pipe[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == 'D') break;
    DeliverStop();
  }
  main_thread.join();
  return {};
}

}  // namespace

fs::path ServicesDir() { return CommonAppDataDir() / "Brindle7" / "services"; }

result<void> CreateService(const ServiceConfig& config) {
  if (!ValidName(config.name)) return Win32Err::InvalidName;
  if (!config.program.is_absolute()) return error_code(EINVAL, system_category());
  std::error_code ec;
  fs::create_directories(ServicesDir(), ec);
  if (ec) return error_code(ec.value(), system_category());
  // Creating the record exclusively makes two installers race safely; it appears whole, so a
  // query meanwhile never reads an empty record.
  auto created = CreateWholeFile(RecordFile(config.name), RecordText(config));
  if (!created && created.error() == std::errc::file_exists) return Win32Err::ServiceExists;
  return created;
}

result<ServiceConfig> QueryServiceConfig(std::string_view name) {
  if (auto r = CheckInstalled(name); !r) return r.error();
  auto v = ReadJson(RecordFile(name));
  if (!v) return v.error();
  ServiceConfig c;
  c.name = std::string(name);
  if (const json::object* o = v->if_object()) {
    ReadKey(*o, "display_name", c.display_name);
    ReadKey(*o, "description", c.description);
    std::string program;
    ReadKey(*o, "program", program);
    c.program = program;
    std::uint32_t start = 3;
    ReadKey(*o, "start_type", start);
    if (start >= 2 && start <= 4) c.start_type = static_cast<ServiceStartType>(start);
    if (const json::value* fa = o->if_contains("failure_actions"))
      c.failure_actions = ActionsFromJson(*fa);
  }
  return c;
}

result<void> ChangeServiceConfig(std::string_view name, const ServiceConfigChange& change) {
  auto c = QueryServiceConfig(name);
  if (!c) return c.error();
  if (change.display_name) c->display_name = *change.display_name;
  if (change.description) c->description = *change.description;
  if (change.program) {
    if (!change.program->is_absolute()) return error_code(EINVAL, system_category());
    c->program = *change.program;
  }
  if (change.start_type) c->start_type = *change.start_type;
  if (change.failure_actions) c->failure_actions = *change.failure_actions;
  return WriteRecord(*c);
}

result<void> DeleteService(std::string_view name) {
  if (auto r = CheckInstalled(name); !r) return r.error();
  // Without its record a running service could no longer be stopped through this layer.
  if (CurrentState(name).state != ServiceState::Stopped) return Win32Err::ServiceAlreadyRunning;
  if (auto r = RemoveFile(RecordFile(name)); !r) return r.error();
  std::error_code ec;
  fs::remove(StateFile(name), ec);
  fs::remove(LogFile(name), ec);
  fs::remove(LockFile(name), ec);
  return {};
}

result<ServiceStatus> QueryServiceStatus(std::string_view name) {
  if (auto r = CheckInstalled(name); !r) return r.error();
  const StateRecord s = CurrentState(name);
  return ServiceStatus{s.state, s.exit_code, s.state == ServiceState::Stopped ? 0 : s.pid};
}

result<void> StartService(std::string_view name) {
  auto config = QueryServiceConfig(name);
  if (!config) return config.error();
  if (config->start_type == ServiceStartType::Disabled) return Win32Err::ServiceDisabled;

  // One starter at a time per service, so two starts cannot make two supervisors.
  UniqueFd lock(::open(LockFile(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return LastError();
  while (::flock(lock.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return LastError();
  }
  if (CurrentState(name).state != ServiceState::Stopped) return Win32Err::ServiceAlreadyRunning;

  UniqueFd log(::open(LogFile(name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640));
  if (!log) return LastError();
  UniqueFd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!devnull) return LastError();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return LastError();
  UniqueFd ready_read(fds[0]), ready_write(fds[1]);

  // Everything the children need is built before fork: after it only async-signal-safe calls.
  std::vector<std::string> args{config->program.string(), kServiceModeArg, std::string(name)};
  std::vector<std::string> env = ChildEnvironment();
  env.push_back(std::string(kReadyFdVar) + "=" + std::to_string(ready_write.Get()));
  auto argv = Pointers(args);
  auto envp = Pointers(env);

  pid_t pid = ::fork();
  if (pid < 0) return LastError();
  if (pid == 0) {
    // Own session, and a second fork so the supervisor is no session leader and can never
    // acquire a controlling terminal; its parent is init, not us.
    ::setsid();
    pid_t second = ::fork();
    if (second != 0) _exit(second < 0 ? 1 : 0);
    ::dup2(devnull.Get(), STDIN_FILENO);
    ::dup2(log.Get(), STDOUT_FILENO);
    ::dup2(log.Get(), STDERR_FILENO);
    // The starter's sockets and files stay with the starter, whoever opened them and how: a
    // listening socket inherited here would keep its port taken after the starter closed it.
    CloseOnExecFrom(STDERR_FILENO + 1);
    ::fcntl(ready_write.Get(), F_SETFD, 0);
    ResetSignals();
    if (::chdir("/") != 0) _exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    const int err = errno;
    (void)!::write(ready_write.Get(), &err, sizeof err);
    _exit(127);
  }
  ready_write = UniqueFd();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return error_code(EAGAIN, system_category());

  pollfd pfd{ready_read.Get(), POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + kReadyTimeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Win32Err::ServiceRequestTimeout;
    int n = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    if (n == 0) return Win32Err::ServiceRequestTimeout;
    break;
  }
  int err = 0;
  ssize_t got = ::read(ready_read.Get(), &err, sizeof err);
  if (got == sizeof err) return error_code(err, system_category());
  return {};
}

result<void> ControlService(std::string_view name, ServiceControl control) {
  if (auto r = CheckInstalled(name); !r) return r.error();
  if (control != ServiceControl::Stop) return error_code(EINVAL, system_category());
  const StateRecord s = CurrentState(name);
  if (s.state == ServiceState::Stopped) return Win32Err::ServiceNotActive;
  if (s.state == ServiceState::StopPending) return Win32Err::ServiceCannotAcceptCtrl;
  if (::kill(s.supervisor_pid, SIGTERM) != 0) return LastError();
  return {};
}

result<void> RunServiceDispatcher(int argc, char** argv, const ServiceMainFn& service_main) {
  if (argc != 3 || std::string_view(argv[1]) != kServiceModeArg || !ValidName(argv[2]))
    return Win32Err::FailedServiceControllerConnect;
  if (const char* status = std::getenv(kStatusFdVar)) {
    const int fd = std::atoi(status);
    ::unsetenv(kStatusFdVar);
    if (fd <= 2) return Win32Err::FailedServiceControllerConnect;
    return RunService(fd, service_main);
  }
  return RunSupervisor(argv[0], argv[2]);
}

void SetServiceCtrlHandler(ServiceCtrlHandler handler) {
  bool deliver = false;
  {
    std::lock_guard lock(g_handler_mutex);
    g_handler = std::move(handler);
    deliver = g_handler && std::exchange(g_stop_pending, false);
  }
  if (deliver) DeliverStop();
}

result<void> ReportServiceStatus(ServiceState state, std::uint32_t exit_code) {
  const int fd = g_status_fd;
  if (fd < 0) return error_code(EBADF, system_category());
  char line[32];
  const int n = std::snprintf(line, sizeof line, "%u %u\n", static_cast<unsigned>(state),
                              static_cast<unsigned>(exit_code));
  for (;;) {
    // One short message: the socket takes it whole or not at all.
    if (::send(fd, line, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n) return {};
    if (errno != EINTR) return LastError();
  }
}

std::filesystem::path ServiceLogFile(std::string_view name) { return LogFile(name); }

}  // namespace platform
