#!/usr/bin/env python3
"""Keeps the pictures of the console guide true to the window tests that take them.

docs/images/console/screenshots.txt lists each picture as "NAME TEST": the name the window
test saves it under (NAME.png) and the test (Suite.Name) that saves it.
scripts/docs-screenshots.sh runs those tests and copies their pictures into the folder. This
check fails when:
  - docs/console.md shows a picture that is not in the folder or not in the list;
  - a picture of the folder, or a listed one, is not shown by the page (a stale picture);
  - a listed file is not a PNG, or is larger than the size limit (pictures are reduced);
  - a listed test no longer exists in the window tests, or no window test saves a screenshot
    under the listed name (a renamed or removed screenshot)."""

import argparse
import os
import re
import sys

LIST = "docs/images/console/screenshots.txt"
FOLDER = "docs/images/console"
PAGE = "docs/console.md"
TESTS = "tests/Manager/app"
MAX_BYTES = 400 * 1024
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read_list(path):
    shots = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split()
            if len(parts) != 2 or not re.fullmatch(r"\w+\.\w+", parts[1]):
                raise SystemExit(f"{LIST}:{number}: expected 'NAME Suite.Test', got: {line}")
            shots[parts[0]] = parts[1]
    return shots


def test_sources(source):
    folder = os.path.join(source, TESTS)
    text = ""
    for name in sorted(os.listdir(folder)):
        if name.endswith((".cpp", ".h")):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                text += f.read()
    return text


def problems(source):
    shots = read_list(os.path.join(source, LIST))
    with open(os.path.join(source, PAGE), encoding="utf-8") as f:
        page = f.read()
    shown = set(re.findall(r"\]\(images/console/([^)\s]+)\.png\)", page))
    in_folder = {n[:-4] for n in os.listdir(os.path.join(source, FOLDER)) if n.endswith(".png")}
    tests = test_sources(source)
    defined = set(re.findall(r"\bTEST(?:_F)?\(\s*(\w+)\s*,\s*(\w+)\s*\)", tests))

    bad = []
    for name in sorted(shown - set(shots)):
        bad.append(f"{PAGE} shows {name}.png, which {LIST} does not list")
    for name in sorted(shown - in_folder):
        bad.append(f"{PAGE} shows {name}.png, which is not in {FOLDER}")
    for name in sorted((in_folder | set(shots)) - shown):
        bad.append(f"{name}.png is not shown in {PAGE}: remove it or show it")
    for name, test in sorted(shots.items()):
        if tuple(test.split(".")) not in defined:
            bad.append(f"{LIST}: {name}: no window test {test} in {TESTS}")
        if f'"{name}"' not in tests:
            bad.append(f"{LIST}: {name}: no window test in {TESTS} saves a screenshot so named")
        path = os.path.join(source, FOLDER, name + ".png")
        if os.path.exists(path):
            with open(path, "rb") as f:
                head = f.read(len(PNG_SIGNATURE))
            if head != PNG_SIGNATURE:
                bad.append(f"{path}: not a PNG file")
            if os.path.getsize(path) > MAX_BYTES:
                bad.append(f"{path}: {os.path.getsize(path)} bytes, more than {MAX_BYTES}: "
                           "run scripts/docs-screenshots.sh, which reduces the pictures")
    return bad


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    bad = problems(args.source)
    print("\n".join(bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
