#pragma once
// What a program we start may inherit: nothing but its standard input, output and error (and
// what the starter hands it on purpose). Sockets and files of ours left open in a child keep
// ports listening and files locked after we close them, so every descriptor we open is
// close-on-exec, and the starters also mark every descriptor above 2 in the child, which
// covers the ones a library opened without the flag.

namespace platform {

// Marks every descriptor from `lowest` up close-on-exec. Async-signal-safe: made for the
// child between fork and exec (no allocation, no lock); the caller clears the mark again on a
// descriptor the program is meant to inherit.
void CloseOnExecFrom(int lowest) noexcept;

// Marks one descriptor close-on-exec; false (errno set) when it cannot.
bool SetCloseOnExec(int fd) noexcept;

}  // namespace platform

namespace platform {

// The soft limit of open files before and after RaiseOpenFileLimit; `error` is the errno of a
// failed getrlimit/setrlimit (0 on success).
struct OpenFileLimit {
  unsigned long long before = 0;
  unsigned long long after = 0;
  int error = 0;
};

// Raises the soft limit of open files to the hard limit. The usual soft limit (1,024) is a
// default for interactive programs, far below what a server with thousands of clients needs,
// while the hard limit is what the administrator allows.
OpenFileLimit RaiseOpenFileLimit() noexcept;

}  // namespace platform
