#!/bin/bash
# Runs a window test program under a virtual X server of its own (24-bit colour, so
# screenshots keep their colours) without an accessibility bus, which no test needs.
#
# The server picks a free display number itself and writes it to a pipe (-displayfd), so any
# number of these start side by side with no race for a display and no lock between them.
# Each test process therefore also has its own clipboard, selections and window stacking.
#
# GLX is off: the server would load Mesa's software renderer (LLVM) at every start, about half
# of its start-up time, and no window of the console draws through OpenGL. The details pane's
# web view then draws without compositing, as on a desktop without OpenGL (told here, so that it
# does not try GL first and warn).
#
# Keys do not repeat (-r): a test presses and releases each key it types, and on a busy machine
# the release can come later than the repeat delay, which then typed the key twice.
set -u
export NO_AT_BRIDGE=1
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export GDK_BACKEND=x11

dir=$(mktemp -d "${TMPDIR:-/tmp}/brd-xvfb.XXXXXX") || exit 1
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

mkfifo "$dir/display" || exit 1
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -extension GLX -r \
  3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
read -r display <"$dir/display"
if [ -z "$display" ]; then
  echo "xvfb_run.sh: the virtual X server did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi

# The server's process id, for tests that tell the window's own waits from those on a server
# that a busy machine keeps from running (tests/support/ui_stall_probe.h).
BRD_XVFB_PID=$xvfb_pid DISPLAY=":$display" "$@"
status=$?
exit "$status"
