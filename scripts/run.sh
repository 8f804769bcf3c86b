#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs the collector and the server in console
# mode on their default configuration until Enter is pressed (or, without a terminal, until the
# script gets SIGINT or SIGTERM). The data folder is $BRINDLE_PROGRAMDATA/Brindle7 (default
# here: ./run-data/Brindle7, so no root rights are needed).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export BRINDLE_PROGRAMDATA="${BRINDLE_PROGRAMDATA:-$PWD/run-data}"
mkdir -p "$BRINDLE_PROGRAMDATA"

programs=()
[ -x build/BrdCollector/Brd7Collector ] && programs+=(build/BrdCollector/Brd7Collector)
[ -x build/BrdService/Brd7Server ] && programs+=(build/BrdService/Brd7Server)
if [ ${#programs[@]} -eq 0 ]; then
  echo "Built the libraries; the Brd7Collector and Brd7Server programs are not part of this build yet."
  exit 0
fi

# A program in console mode runs until a line or the end of its standard input: each reads a
# FIFO whose writing end this script holds, and closing that end stops it cleanly (final
# status records, zipped history) where a kill would not.
fifo_dir="$(mktemp -d)"
pids=()
fds=()
for p in "${programs[@]}"; do
  fifo="$fifo_dir/$(basename "$p")"
  mkfifo "$fifo"
  "$p" run <"$fifo" &
  pids+=($!)
  exec {fd}>"$fifo"
  fds+=("$fd")
done
rm -rf "$fifo_dir"

# Ctrl+C reaches the programs too (they stop on SIGINT as on a line); the script only has to
# live on to wait for them.
trap ':' INT TERM
if [ -t 0 ]; then
  echo "Running ${programs[*]}; press Enter to stop."
  read -r _ || true
else
  echo "Running ${programs[*]}; send SIGINT or SIGTERM to stop."
  wait "${pids[@]}" || true
fi
for fd in "${fds[@]}"; do
  exec {fd}>&-
done
status=0
for i in "${!pids[@]}"; do
  code=0
  wait "${pids[$i]}" || code=$?
  echo "$(basename "${programs[$i]}") ended with exit code $code"
  [ "$code" -eq 0 ] || status=$code
done
exit "$status"
