#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs the server and the collector in console
# mode on their default configuration until Enter is pressed (or, without a terminal, until the
# script gets SIGINT or SIGTERM). The data folder is $BRINDLE_PROGRAMDATA/Brindle7 (default
# here: ./run-data/Brindle7); the default storage is $BRINDLE_PROGRAMDATA/SyslogStorage7. The
# collector's default listener is UDP 0.0.0.0:514, which needs root (or CAP_NET_BIND_SERVICE).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export BRINDLE_PROGRAMDATA="${BRINDLE_PROGRAMDATA:-$PWD/run-data}"
mkdir -p "$BRINDLE_PROGRAMDATA"

# The server first: it writes the default storage configuration and creates the storage, which
# the collector looks for when it starts.
programs=()
[ -x build/BrdService/Brd7Server ] && programs+=(build/BrdService/Brd7Server)
[ -x build/BrdCollector/Brd7Collector ] && programs+=(build/BrdCollector/Brd7Collector)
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
storage_ready() {
  local config="$BRINDLE_PROGRAMDATA/Brindle7/storage/config/storage.config.json"
  [ -f "$config" ] || return 1
  local dir
  dir="$(sed -n 's/.*"dir":"\([^"]*\)".*/\1/p' "$config")"
  [ -n "$dir" ] && [ -f "$dir/storage7.index" ] || return 1
  # The server fills a new index in steps; the preset view is its last row.
  local presets
  presets="$(sqlite3 -cmd '.timeout 2000' "$dir/storage7.index" \
    'SELECT COUNT(*) FROM ViewPresets;' 2>/dev/null)" || return 1
  [ "${presets:-0}" -gt 0 ]
}
for p in "${programs[@]}"; do
  if [ "$(basename "$p")" = Brd7Collector ] && [ ${#pids[@]} -gt 0 ]; then
    for _ in $(seq 150); do storage_ready && break; sleep 0.2; done
    storage_ready || echo "The server has not created the storage yet; the collector starts without it."
  fi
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
