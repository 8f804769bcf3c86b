#include "platform/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/descriptors.h"
#include "platform/win32_errors.h"

extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;
using boost::system::error_code;
using boost::system::result;

constexpr char kPamService[] = "brindle7";
constexpr char kDefaultPath[] = "/usr/local/bin:/usr/bin:/bin";

error_code SysErr(int e) { return {e, boost::system::system_category()}; }
error_code LastErr() { return SysErr(errno); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { Reset(); }
  int Get() const noexcept { return fd_; }
  // Never retried on EINTR: the descriptor is gone either way.
  void Reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

void WaitForExit(pid_t pid) noexcept {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// ---- accounts and PAM ----

class PamErrCatImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "pam"; }
  std::string message(int ev) const override {
    // Linux-PAM's texts do not depend on the handle.
    const char* text = ::pam_strerror(nullptr, ev);
    return text != nullptr ? text : "PAM error " + std::to_string(ev);
  }
};

error_code PamError(int rc) {
  switch (rc) {
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
    case PAM_MAXTRIES:
      return Win32Err::LogonFailure;
    case PAM_BUF_ERR:
      return SysErr(ENOMEM);
    default:
      return {rc, PamErrCat()};
  }
}

void FreeReplies(pam_response* replies, int count) noexcept {
  for (int i = 0; i < count; ++i) {
    if (replies[i].resp == nullptr) continue;
    ::explicit_bzero(replies[i].resp, std::strlen(replies[i].resp));
    std::free(replies[i].resp);
  }
  std::free(replies);
}

// Answers PAM's hidden prompt with the password. PAM frees the replies, so they come from
// malloc. Any visible prompt is refused: we were given a password and nothing else to say.
int Converse(int count, const pam_message** messages, pam_response** out, void* data) noexcept {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* replies = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
  if (replies == nullptr) return PAM_BUF_ERR;
  const std::string_view password = *static_cast<const std::string_view*>(data);
  for (int i = 0; i < count; ++i) {
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF: {
        char* copy = static_cast<char*>(std::malloc(password.size() + 1));
        if (copy == nullptr) {
          FreeReplies(replies, count);
          return PAM_BUF_ERR;
        }
        std::memcpy(copy, password.data(), password.size());
        copy[password.size()] = '\0';
        replies[i].resp = copy;
        break;
      }
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        break;
      default:
        FreeReplies(replies, count);
        return PAM_CONV_ERR;
    }
  }
  *out = replies;
  return PAM_SUCCESS;
}

// ---- starting a program ----

// A name without "/" is looked up on PATH here, before fork, as execvp would; a relative
// result is made absolute so that the child's chdir does not change which file runs.
result<std::string> ResolveProgram(const std::string& name) {
  std::error_code ec;
  if (name.empty()) return SysErr(ENOENT);
  if (name.find('/') != std::string::npos) {
    fs::path absolute = fs::absolute(name, ec);
    if (ec) return SysErr(ec.value());
    return absolute.string();
  }
  const char* path_var = std::getenv("PATH");
  std::string_view path = path_var != nullptr ? path_var : kDefaultPath;
  int error = ENOENT;
  for (;;) {
    const std::size_t colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) {
        fs::path absolute = fs::absolute(candidate, ec);
        if (ec) return SysErr(ec.value());
        return absolute.string();
      }
      error = EACCES;  // keep looking, as execvp does, but report this if nothing else runs
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return SysErr(error);
}

std::vector<std::string> BuildEnvironment(const Account* run_as) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (run_as != nullptr && (name == "HOME" || name == "USER" || name == "LOGNAME")) continue;
    env.emplace_back(text);
  }
  if (run_as != nullptr) {
    env.push_back("HOME=" + run_as->home);
    env.push_back("USER=" + run_as->name);
    env.push_back("LOGNAME=" + run_as->name);
  }
  return env;
}

std::vector<char*> CStrings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// Everything the child needs, built before fork: the child may not allocate.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_dir;  // nullptr: stay
  const Account* run_as;
  int report_fd;
};

[[noreturn]] void Fail(int report_fd, int error) noexcept {
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

// Runs in the child of fork. Only async-signal-safe calls: another thread of the parent may
// have held a lock (malloc's, stdio's) at the fork, and in this copy it is never released.
[[noreturn]] void RunChild(const ChildPlan& plan) noexcept {
  // Its own group, so that KillGroup() reaches whatever the program starts in turn.
  if (::setpgid(0, 0) != 0) Fail(plan.report_fd, errno);

  // Ignored signals survive execve and the mask is inherited; the program starts clean.
  // SIGKILL, SIGSTOP and the C library's own signals refuse the change, which is fine.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd < 0) Fail(plan.report_fd, errno);
  if (null_fd != STDIN_FILENO) {
    if (::dup2(null_fd, STDIN_FILENO) < 0) Fail(plan.report_fd, errno);
    ::close(null_fd);
  }

  // Descriptors other threads opened without O_CLOEXEC must not leak into the program. The
  // report pipe is close-on-exec too, so it stays usable until execve.
  CloseOnExecFrom(STDERR_FILENO + 1);

  if (plan.run_as != nullptr) {
    // Raw system calls: the libc wrappers would try to change every thread of the process,
    // and this copy has only one. Groups and gid first, while we still may change them.
    const Account& a = *plan.run_as;
    if (::syscall(SYS_setgroups, a.groups.size(), a.groups.data()) != 0)
      Fail(plan.report_fd, errno);
    if (::syscall(SYS_setgid, a.gid) != 0) Fail(plan.report_fd, errno);
    if (::syscall(SYS_setuid, a.uid) != 0) Fail(plan.report_fd, errno);
  }
  // After the switch: the account must be able to reach its working folder itself.
  if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0) Fail(plan.report_fd, errno);

  ::execve(plan.program, plan.argv, plan.envp);
  Fail(plan.report_fd, errno);
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  if (line.empty()) return args;
  const std::size_t size = line.size();
  std::size_t i = 0;

  // The program name is a file name, which cannot hold a quote: no escapes here.
  if (line[0] == '"') {
    const std::size_t close = line.find('"', 1);
    if (close == std::string_view::npos) {
      args.emplace_back(line.substr(1));
      return args;
    }
    args.emplace_back(line.substr(1, close - 1));
    i = close + 1;
  } else {
    while (i < size && !IsBlank(line[i])) ++i;
    args.emplace_back(line.substr(0, i));
  }

  bool in_quotes = false;  // an argument only ends outside quotes, so each starts outside
  for (;;) {
    while (i < size && IsBlank(line[i])) ++i;
    if (i == size) break;
    std::string arg;
    for (;;) {
      std::size_t slashes = 0;
      while (i < size && line[i] == '\\') {
        ++i;
        ++slashes;
      }
      bool copy = true;
      if (i < size && line[i] == '"') {
        if (slashes % 2 == 0) {
          if (in_quotes && i + 1 < size && line[i + 1] == '"') {
            ++i;  // "" inside quotes: one literal quote, still quoted
          } else {
            copy = false;
            in_quotes = !in_quotes;
          }
        }
        slashes /= 2;
      }
      arg.append(slashes, '\\');
      if (i == size || (!in_quotes && IsBlank(line[i]))) break;
      if (copy) arg += line[i];
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

const boost::system::error_category& PamErrCat() noexcept {
  static const PamErrCatImpl category;
  return category;
}

bool CanRunAsOtherAccounts() noexcept { return ::geteuid() == 0; }

result<Account> LookupAccount(std::string_view name) {
  if (HasNul(name)) return SysErr(EINVAL);
  if (name.empty()) return Win32Err::LogonFailure;
  const std::string key(name);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  for (;;) {
    const int rc = ::getpwnam_r(key.c_str(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (std::size_t{1} << 24)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0) return SysErr(rc);
    break;
  }
  if (found == nullptr) return Win32Err::LogonFailure;

  Account account;
  account.name = found->pw_name;
  account.uid = found->pw_uid;
  account.gid = found->pw_gid;
  account.home = found->pw_dir != nullptr ? found->pw_dir : "";
  int count = 32;
  for (;;) {
    account.groups.resize(static_cast<std::size_t>(count));
    int n = count;
    if (::getgrouplist(key.c_str(), account.gid, account.groups.data(), &n) >= 0) {
      account.groups.resize(static_cast<std::size_t>(n));
      break;
    }
    if (count >= NGROUPS_MAX) return SysErr(E2BIG);
    count = std::min(std::max(n, count * 2), NGROUPS_MAX);
  }
  return account;
}

result<void> VerifyPassword(std::string_view user, std::string_view password) {
  // A NUL would cut the password short in PAM, and a shorter password must never pass.
  if (HasNul(user) || HasNul(password)) return SysErr(EINVAL);
  if (user.empty()) return Win32Err::LogonFailure;
  const std::string name(user);
  pam_conv conversation{&Converse, &password};
  pam_handle_t* pamh = nullptr;
  int rc = ::pam_start(kPamService, name.c_str(), &conversation, &pamh);
  if (rc != PAM_SUCCESS) return PamError(rc);
  // Without PAM_DISALLOW_NULL_AUTHTOK an account with an empty password ("nullok") would
  // accept any password we pass.
  constexpr int kFlags = PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK;
  rc = ::pam_authenticate(pamh, kFlags);
  if (rc == PAM_SUCCESS) rc = ::pam_acct_mgmt(pamh, kFlags);
  ::pam_end(pamh, rc);
  if (rc != PAM_SUCCESS) return PamError(rc);
  return {};
}

result<Process> Process::Start(const std::vector<std::string>& argv,
                               const std::filesystem::path& working_dir, const Account* run_as) {
  if (argv.empty() ||
      std::any_of(argv.begin(), argv.end(), [](const std::string& a) { return HasNul(a); }))
    return SysErr(EINVAL);
  if (run_as != nullptr && !CanRunAsOtherAccounts()) return Win32Err::PrivilegeNotHeld;

  auto program = ResolveProgram(argv[0]);
  if (!program) return program.error();
  const std::vector<char*> args = CStrings(argv);
  const std::vector<std::string> env = BuildEnvironment(run_as);
  const std::vector<char*> envp = CStrings(env);
  const std::string dir = working_dir.string();

  // The child writes its errno here when a step before execve fails; a successful execve
  // closes the pipe, so the parent reads either a number or end of file.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return LastErr();
  UniqueFd read_end(report[0]);
  UniqueFd write_end(report[1]);
  if (write_end.Get() <= STDERR_FILENO) {  // stdin closed here: keep clear of the child's dup2
    const int moved = ::fcntl(write_end.Get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return LastErr();
    write_end.Reset(moved);
  }

  ChildPlan plan{};
  plan.program = program->c_str();
  plan.argv = args.data();
  plan.envp = envp.data();
  plan.working_dir = dir.empty() ? nullptr : dir.c_str();
  plan.run_as = run_as;
  plan.report_fd = write_end.Get();

  // Signals stay blocked across fork so that no handler of ours runs in the child before it
  // has reset them.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) RunChild(plan);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return SysErr(fork_error);

  write_end.Reset();
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(read_end.Get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got != 0) {
    const int error = got == sizeof child_error ? child_error : (got < 0 ? errno : EIO);
    ::kill(pid, SIGKILL);  // only needed when the read failed; the child is ours to reap
    WaitForExit(pid);
    return SysErr(error);
  }

  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    const int error = errno;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    WaitForExit(pid);
    return SysErr(error);
  }
  return Process(pid, pidfd);
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      reaped_(std::exchange(other.reaped_, true)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    reaped_ = std::exchange(other.reaped_, true);
  }
  return *this;
}

Process::~Process() { Release(); }

void Process::Release() noexcept {
  if (pid_ > 0 && !reaped_) {
    KillGroup();
    WaitForExit(pid_);
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  pid_ = -1;
  pidfd_ = -1;
  reaped_ = true;
}

result<std::uint32_t> Process::Reap() {
  if (pid_ <= 0 || reaped_) return SysErr(ECHILD);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return LastErr();
  reaped_ = true;
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return static_cast<std::uint32_t>(WEXITSTATUS(status));
}

void Process::KillGroup() noexcept {
  if (pid_ <= 0 || reaped_) return;
  ::kill(-pid_, SIGKILL);
  // The program itself too, in case it has moved to a group of its own making.
  ::kill(pid_, SIGKILL);
}

void Process::TerminateGroup() noexcept {
  if (pid_ <= 0 || reaped_) return;
  ::kill(-pid_, SIGTERM);
  ::kill(pid_, SIGTERM);
}

result<WaitStatus> WaitHandle(int fd, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  if (fd < 0) return SysErr(EBADF);
  // Anything longer than a century is treated as no limit, which keeps the deadline in range.
  const bool forever = timeout.count() < 0 || timeout > std::chrono::hours(24 * 365 * 100);
  const Clock::time_point deadline = forever ? Clock::time_point::max() : Clock::now() + timeout;
  for (;;) {
    int wait_ms = -1;
    if (!forever) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
    }
    pollfd pfd{fd, POLLIN, 0};
    const int n = ::poll(&pfd, 1, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastErr();
    }
    if (n > 0) {
      if ((pfd.revents & POLLNVAL) != 0) return SysErr(EBADF);
      return WaitStatus::Signalled;
    }
    if (!forever && Clock::now() >= deadline) return WaitStatus::TimedOut;
  }
}

std::string SystemdUnitFromControlGroups(std::string_view cgroup_text) {
  const auto unit_of = [](std::string_view path) -> std::string {
    // A service's own processes may sit in a sub-group ("/system.slice/x.service/main").
    std::string found;
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      const std::string_view element = path.substr(start, end - start);
      if (element.size() > 8 && element.ends_with(".service")) found = std::string(element);
      start = end + 1;
    }
    return found;
  };
  std::string unified, named;
  std::size_t start = 0;
  while (start < cgroup_text.size()) {
    std::size_t end = cgroup_text.find('\n', start);
    if (end == std::string_view::npos) end = cgroup_text.size();
    const std::string_view line = cgroup_text.substr(start, end - start);
    start = end + 1;
    // "ID:CONTROLLERS:PATH"
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (id == "0" && controllers.empty()) unified = unit_of(path);
    if (controllers == "name=systemd") named = unit_of(path);
  }
  return unified.empty() ? named : unified;
}

std::string SystemdUnitOf(int pid) {
  if (pid <= 0) return {};
  std::ifstream in("/proc/" + std::to_string(pid) + "/cgroup");
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return SystemdUnitFromControlGroups(text.str());
}

}  // namespace platform
