#pragma once
// Fails a window test on what the toolkit's libraries report as a fault of the program:
//   - a GLib critical of any domain ("Gtk-CRITICAL gtk_widget_set_size_request: assertion
//     'width >= -1' failed": GTK refused a call), through a GLib log handler, and
//   - pixman's "*** BUG ***" report ("In pixman_region32_init_rect: Invalid rectangle passed":
//     an invalid rectangle drawn or refreshed), which pixman prints to the standard error stream
//     itself. For it the process's standard error (fd 2) goes through a pipe that a thread reads,
//     passes on unchanged to the real stream and scans line by line; the criticals printed by
//     child processes (the console program a test starts) are found there too.
// RunWxTests installs the watch before wx starts. Each test then fails with one failure per line
// seen while it ran, naming the line; lines seen outside any test make the program's exit code
// 1.

#include <string>
#include <vector>

namespace brd_test {

// Installs the log handler, the pipe and its reader, and the gtest listener; once per process,
// before the first test. Later calls do nothing.
void WatchToolkitDiagnostics();

// Every toolkit fault seen since the last call (or the start of the running test), in order; they
// no longer fail the test. Waits until what was written to the standard error stream before the
// call has been read. For tests that provoke one on purpose, and for a test's own message.
std::vector<std::string> TakeToolkitDiagnostics();

// GTK's warnings of a widget sized below its least size ("Negative content width …", "for_size
// smaller than min-size …") seen on the standard error stream since the last call; they fail
// no test by themselves. Waits as TakeToolkitDiagnostics does.
std::vector<std::string> TakeToolkitSizingWarnings();

// After the tests: the faults seen outside any test, each printed; 1 when there were any, else
// `exit_code`.
int ToolkitDiagnosticsExitCode(int exit_code);

}  // namespace brd_test
