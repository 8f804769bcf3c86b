#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs the server and the collector in console
# mode on their default configuration until Ctrl+C, SIGTERM or SIGHUP reaches this script: it
# passes the stop on to both programs (which store what they received, write their final
# status and zip their history), waits for them and returns. The data folder is
# $BRINDLE_PROGRAMDATA/Brindle7 (default here: ./run-data/Brindle7); the default storage is
# $BRINDLE_PROGRAMDATA/SyslogStorage7. The collector's default listener is UDP 0.0.0.0:514,
# which needs root (or CAP_NET_BIND_SERVICE).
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

# Each program runs with /dev/null as standard input: without a terminal its end is no stop
# request, so only the signals below stop them.
pids=()
stopping=0
stop_all() {
  stopping=1
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
}
trap stop_all INT TERM HUP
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
started=()
for p in "${programs[@]}"; do
  [ "$stopping" -eq 0 ] || break
  if [ "$(basename "$p")" = Brd7Collector ] && [ ${#pids[@]} -gt 0 ]; then
    for _ in $(seq 150); do
      { storage_ready || [ "$stopping" -ne 0 ]; } && break
      sleep 0.2
    done
    [ "$stopping" -eq 0 ] || break
    storage_ready || echo "The server has not created the storage yet; the collector starts without it."
  fi
  "$p" run </dev/null &
  pids+=($!)
  started+=("$p")
done

[ "$stopping" -ne 0 ] || echo "Running ${started[*]}; press Ctrl+C (or send SIGTERM to $$) to stop."
status=0
for i in "${!pids[@]}"; do
  while :; do
    code=0
    wait "${pids[$i]}" || code=$?
    # A trapped signal ends `wait` early (status above 128) while the program is still stopping.
    if [ "$code" -gt 128 ] && kill -0 "${pids[$i]}" 2>/dev/null; then continue; fi
    break
  done
  echo "$(basename "${started[$i]}") ended with exit code $code"
  [ "$code" -eq 0 ] || status=$code
done
exit "$status"
