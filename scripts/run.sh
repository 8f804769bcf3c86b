#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs the collector and the server in console
# mode on their default configuration. The data folder is $BRINDLE_PROGRAMDATA/Brindle7
# (default here: ./run-data/Brindle7, so no root rights are needed).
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

pids=()
for p in "${programs[@]}"; do
  "$p" run </dev/null &
  pids+=($!)
done
trap 'kill "${pids[@]}" 2>/dev/null || true' INT TERM EXIT
wait
