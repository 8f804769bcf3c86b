#include "tests/support/run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace brd_test {

ToolResult RunTool(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                   std::optional<std::string_view> input, bool with_stderr) {
  ToolResult result;
  int pipe_fds[2];
  if (argv.empty() || ::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  // The input goes through a socket rather than a pipe: send() with MSG_NOSIGNAL reports a
  // tool that stopped reading as an error instead of killing the test with SIGPIPE.
  int in_fds[2] = {-1, -1};
  if (input && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_fds) != 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return result;
  }

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  if (with_stderr) ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  if (input) ::posix_spawn_file_actions_adddup2(&actions, in_fds[1], STDIN_FILENO);
  // Nothing else of the test process goes along: a listening socket of a server under test
  // would otherwise stay open in the tool and keep its port busy after the server closed it.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (input) ::close(in_fds[1]);
  int in_fd = input ? in_fds[0] : -1;
  if (rc != 0) {
    ::close(pipe_fds[0]);
    if (in_fd >= 0) ::close(in_fd);
    return result;
  }
  std::string_view to_send = input.value_or(std::string_view{});
  auto finish_input = [&in_fd] {
    if (in_fd < 0) return;
    ::close(in_fd);  // end of file for the tool
    in_fd = -1;
  };
  if (to_send.empty()) finish_input();

  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd pfds[2] = {{pipe_fds[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    int n = ::poll(pfds, in_fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    if (in_fd >= 0 && pfds[1].revents != 0) {
      ssize_t sent = ::send(in_fd, to_send.data(), to_send.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) to_send.remove_prefix(static_cast<std::size_t>(sent));
      if ((sent < 0 && errno != EINTR && errno != EAGAIN) || to_send.empty()) finish_input();
    }
    if (pfds[0].revents == 0) continue;
    ssize_t got = ::read(pipe_fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.out.append(buf, static_cast<std::size_t>(got));
  }
  finish_input();
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

ToolResult RunSqlite(const std::filesystem::path& db, std::string_view script,
                     std::chrono::milliseconds limit) {
  // The programs under test write the same file: wait for their locks as they wait for each
  // other's, instead of failing at once with "database is locked".
  return RunTool({"sqlite3", "-batch", "-cmd", ".timeout 10000", db.string()}, limit, script);
}

}  // namespace brd_test
