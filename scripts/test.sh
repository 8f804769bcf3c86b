#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs every test. Prints how long the set-up and
# the build took before the tests start (ctest prints its own total at the end), so a slow run
# shows where its time went.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$SECONDS
bash scripts/install-deps.sh
deps=$((SECONDS - start))

start=$SECONDS
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
cmake --build build
build=$((SECONDS - start))

echo "Times: dependencies ${deps} s, configure and build ${build} s"
exec ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300
