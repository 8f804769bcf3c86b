#pragma once
// A program run in console mode ("PROGRAM run") as an administrator would start it: standard
// output and error into a file, standard input from a pipe this object holds (a line written
// to it is the key press that stops the program), from /dev/null as under an init system, or
// from a pseudo-terminal. The destructor kills a program that is still running.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace brd_test {

class ConsoleRun {
 public:
  enum class Input { Pipe, DevNull, Terminal };

  ConsoleRun(const std::string& program, std::filesystem::path output, Input input = Input::Pipe,
             std::vector<std::string> args = {"run"});
  ~ConsoleRun();
  ConsoleRun(const ConsoleRun&) = delete;
  ConsoleRun& operator=(const ConsoleRun&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  std::string Output() const;

  // Writes to the program's standard input (the pipe or the terminal); false when it cannot.
  bool Type(const std::string& text);
  // Closes the pipe's writing end (end of input without a key press).
  void CloseInput();
  // Sends the signal to the program.
  bool Signal(int sig) const;

  // Whether the program has exited (then ExitCode() holds its code).
  bool Exited();
  // Waits for the exit: the exit code, 128 + the signal for a killed program, -1 when it did
  // not end within `limit`.
  int WaitExit(std::chrono::milliseconds limit);

  // A line on standard input (the key press), then the wait for the exit code; -1 when it did
  // not exit in time.
  int Stop(std::chrono::milliseconds limit = std::chrono::seconds(60));

  void Kill();

 private:
  std::filesystem::path output_;
  pid_t pid_ = -1;
  int input_fd_ = -1;  // the pipe's writing end or the terminal's master side
  int exit_code_ = -1;
};

}  // namespace brd_test
