// Detached start: the program is the grandchild of this process, so it is adopted by init and
// never becomes a zombie of ours. The grandchild reports a failed exec through a pipe that
// closes on a successful one.

#include "platform/launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/descriptors.h"

extern char** environ;

namespace platform {
namespace {

boost::system::error_code SysErr(int e) { return {e, boost::system::system_category()}; }

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The path to execute: a name with "/" as it is, else the first executable match on PATH.
std::string ResolveProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    const std::string_view part = dirs.substr(0, colon);
    const std::string_view dir = part.empty() ? std::string_view(".") : part;
    std::string candidate(dir);
    candidate += '/';
    candidate += name;
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return {};
}

}  // namespace

boost::system::result<void> LaunchDetached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return SysErr(EINVAL);
  const std::string program = ResolveProgram(argv[0]);
  if (program.empty()) return SysErr(ENOENT);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return SysErr(errno);
  const pid_t child = ::fork();
  if (child < 0) {
    const int e = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return SysErr(e);
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    ::close(pipe_fds[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild < 0) {
      const int e = errno;
      (void)!::write(pipe_fds[1], &e, sizeof e);
      ::_exit(127);
    }
    if (grandchild == 0) {
      const int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
      CloseOnExecFrom(STDERR_FILENO + 1);  // the report pipe is close-on-exec already
      ::execve(program.c_str(), args.data(), environ);
      const int e = errno;
      (void)!::write(pipe_fds[1], &e, sizeof e);
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_errno = 0;
  ssize_t got = 0;
  do {
    got = ::read(pipe_fds[0], &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  ::close(pipe_fds[0]);
  if (got == static_cast<ssize_t>(sizeof exec_errno)) return SysErr(exec_errno);
  return {};
}

}  // namespace platform
