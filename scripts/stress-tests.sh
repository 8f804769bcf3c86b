#!/usr/bin/env bash
# Runs the test suite on a busy machine: ctest on N cores (taskset) with -jJOBS, beside M busy
# loops pinned to the same cores, then prints the tests that failed. A test that passes only on
# an idle machine fails here. Kills only the busy loops it started, whatever way it ends.
#
#   scripts/stress-tests.sh [-n CORES] [-c FIRST] [-m LOOPS] [-j JOBS] [-B BUILD_DIR] [-- CTEST_ARGS...]
#
#   -n CORES   the cores to run on: CORES of them from FIRST on (default 2: cores 0-1)
#   -c FIRST   the first of those cores (default 0), so that runs in separate build folders
#              can go side by side on cores of their own
#   -m LOOPS   busy loops beside the suite (default: CORES)
#   -j JOBS    tests run at once (default: CORES)
#   -B DIR     the build folder (default: build)
#   CTEST_ARGS passed to ctest as they stand, e.g. -R TcpListenerTest --repeat until-fail:20
#
# Examples: the suite on 2 cores beside 2 busy loops; on all 8 cores with -j8 beside 8 loops;
# one test, 20 times, on 2 cores beside 4 loops:
#   scripts/stress-tests.sh -n 2 -m 2
#   scripts/stress-tests.sh -n 8 -m 8 -j 8
#   scripts/stress-tests.sh -n 2 -m 4 -- -R 'StopDelivers' --repeat until-fail:20
set -euo pipefail
cd "$(dirname "$0")/.."

cores=2
first=0
loops=""
jobs=""
build=build
while getopts "n:c:m:j:B:h" opt; do
  case $opt in
    n) cores=$OPTARG ;;
    c) first=$OPTARG ;;
    m) loops=$OPTARG ;;
    j) jobs=$OPTARG ;;
    B) build=$OPTARG ;;
    *) sed -n '2,20p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
loops=${loops:-$cores}
jobs=${jobs:-$cores}

available=$(nproc --all)
if (( cores < 1 || first < 0 || first + cores > available )); then
  echo "stress-tests: -n $cores -c $first: this machine has $available core(s)" >&2
  exit 2
fi
cpus="$first-$((first + cores - 1))"
[[ -f $build/CTestTestfile.cmake ]] || { echo "stress-tests: no tests in $build: build first" >&2; exit 2; }

loop_pids=()
ctest_pid=""
stop_loops() {
  local pid
  for pid in "${loop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${loop_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  loop_pids=()
}
# On an interrupt the ctest it started ends too (ctest ends the tests it runs).
stop_all() {
  [[ -n $ctest_pid ]] && kill "$ctest_pid" 2>/dev/null
  stop_loops
}
trap stop_all EXIT
trap 'exit 130' INT TERM

for ((i = 0; i < loops; ++i)); do
  taskset -c "$cpus" bash -c 'while :; do :; done' &
  loop_pids+=($!)
done

log=$(mktemp "${TMPDIR:-/tmp}/stress-tests.XXXXXX.log")
echo "stress-tests: ctest -j$jobs on cores $cpus beside $loops busy loop(s); log: $log"
start=$SECONDS
status=0
# In the background, so that a signal to this script is handled at once, not after ctest.
taskset -c "$cpus" ctest --test-dir "$build" -j "$jobs" --timeout 300 --output-on-failure "$@" \
  >"$log" 2>&1 &
ctest_pid=$!
wait "$ctest_pid" || status=$?
ctest_pid=""
took=$((SECONDS - start))
stop_loops

grep -E '^[0-9]+% tests passed' "$log" || true
echo "stress-tests: $took s, ctest -j$jobs on cores $cpus beside $loops busy loop(s)"
if (( status != 0 )); then
  echo "Failed:"
  # ctest's own list, one test a line ("  12 - Name (Failed)").
  sed -n '/^The following tests FAILED:/,$p' "$log" | sed -n 's/^[[:space:]]*[0-9]* - /  /p'
fi
exit "$status"
