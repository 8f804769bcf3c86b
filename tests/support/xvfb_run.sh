#!/bin/sh
# Runs a window test program under its own virtual X server (24-bit colour, so screenshots
# keep their colours) without an accessibility bus, which no test needs.
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
