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
