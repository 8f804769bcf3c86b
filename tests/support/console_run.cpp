/*
 * Starts a program with posix_spawn and follows it by its process id until it has been reaped. The
 * constructor prepares standard input, sends both output streams to one file and spawns; when a
 * step fails it returns early and pid_ stays -1, which the other methods read as not running.
 * Exited and Kill are where the process is reaped, and both set pid_ back to -1, so a number the
 * system may have reused is neither signalled nor waited for.
 */
#include "tests/support/console_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "tests/support/files.h"
#include "tests/support/processes.h"

extern char** environ;

namespace brd_test {

ConsoleRun::ConsoleRun(const std::string& program, std::filesystem::path output, Input input,
                       std::vector<std::string> args)
    : output_(std::move(output)) {
  int child_in = -1;
  std::string terminal_name;
  if (input == Input::Pipe) {
    int fds[2];
    // Close-on-exec keeps the writing end out of the child; if it held a copy, CloseInput would
    // not bring it end of input. The dup2 onto standard input clears the flag for the child's own
    // end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    child_in = fds[0];
    input_fd_ = fds[1];
  } else if (input == Input::DevNull) {
    child_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  } else {
    input_fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (input_fd_ < 0 || ::grantpt(input_fd_) != 0 || ::unlockpt(input_fd_) != 0) return;
    char name[128];
    if (::ptsname_r(input_fd_, name, sizeof name) != 0) return;
    terminal_name = name;
  }
  // Reached without input only when /dev/null did not open, as the other branches have returned on
  // failure.
  if (child_in < 0 && terminal_name.empty()) return;

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (child_in >= 0)
    ::posix_spawn_file_actions_adddup2(&actions, child_in, STDIN_FILENO);
  else
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, terminal_name.c_str(), O_RDWR, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // Its own process group: signals meant for the test (a terminal's Ctrl+C) stay away.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), environ) != 0)
    pid_ = -1;
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  // The child has its own copy; keeping this one would hold the pipe readable after the child is
  // gone.
  if (child_in >= 0) ::close(child_in);
}

ConsoleRun::~ConsoleRun() {
  if (pid_ > 0) Kill();
  if (input_fd_ >= 0) ::close(input_fd_);
}

std::string ConsoleRun::Output() const { return ReadText(output_); }

bool ConsoleRun::Type(const std::string& text) {
  if (input_fd_ < 0) return false;
  return ::write(input_fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ConsoleRun::CloseInput() {
  // The exchange leaves -1, so the destructor does not close the descriptor twice.
  if (input_fd_ >= 0) ::close(std::exchange(input_fd_, -1));
}

bool ConsoleRun::Signal(int sig) const { return pid_ > 0 && ::kill(pid_, sig) == 0; }

// Polls without blocking. A program ended by SIGKILL (9) gives 137; one that never started counts
// as exited with code -1.
bool ConsoleRun::Exited() {
  if (pid_ <= 0) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  pid_ = -1;
  return true;
}

int ConsoleRun::WaitExit(std::chrono::milliseconds limit) {
  if (!WaitUntil([&] { return Exited(); }, limit)) return -1;
  return exit_code_;
}

// The line goes first, since nothing can be written once the input is closed. With /dev/null both
// steps do nothing and this only waits.
int ConsoleRun::Stop(std::chrono::milliseconds limit) {
  Type("\n");
  CloseInput();
  return WaitExit(limit);
}

void ConsoleRun::Kill() {
  // After a kill here exit_code_ keeps its -1, because the status is dropped.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace brd_test
