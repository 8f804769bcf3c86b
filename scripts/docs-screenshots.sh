#!/usr/bin/env bash
# Renews the pictures of the console guide (docs/console.md) from the window tests that take
# them, so the pictures show the console as it is built now.
#
#   bash scripts/docs-screenshots.sh [BUILD_DIR]        (default: build)
#
# docs/images/console/screenshots.txt lists each picture: the name a window test saves it under
# and that test. The script builds the window tests, runs the listed tests with
# BRD_SCREENSHOT_DIR set to a temporary folder, and copies each listed picture into
# docs/images/console/, reduced to a palette of 256 colours (pngquant) so the repository stays
# small. It fails when a listed test fails or does not save its picture. Review the pictures
# (git diff shows which changed) before committing them; the ConsoleScreenshots test checks the
# list against the page and the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
list=docs/images/console/screenshots.txt
out=docs/images/console

if ! command -v pngquant >/dev/null; then
  echo "pngquant is missing: apt-get install pngquant" >&2
  exit 1
fi

names=()
tests=()
while read -r name test _; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  names+=("$name")
  tests+=("$test")
done <"$list"

shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT

ninja -C "$build" -j3 brd_manager_ui_tests
regex="^($(printf '%s|' "${tests[@]}" | sed 's/|$//; s/\./\\./g'))\$"
BRD_SCREENSHOT_DIR="$shots" ctest --test-dir "$build" -R "$regex" -j3 --output-on-failure

for name in "${names[@]}"; do
  if [[ ! -s "$shots/$name.png" ]]; then
    echo "no picture $name.png: did its test save it under another name?" >&2
    exit 1
  fi
  pngquant --force --strip --speed 1 --quality 0-95 --output "$out/$name.png" "$shots/$name.png"
done
echo "pictures renewed in $out:"
ls -l "$out"/*.png
