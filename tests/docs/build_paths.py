#!/usr/bin/env python3
"""Checks the pages' paths into the build folder against a real build: every "build/…" path of
README.md and docs/*.md exists in the build folder, and every benchmark program the build makes
is named in the program table of docs/performance.md (a program missing there cannot be found
by a reader)."""

import argparse
import glob
import os
import re
import sys

PATH = re.compile(r"(?<![\w/.-])build/([A-Za-z0-9_./-]+)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()

    failures = []
    pages = [os.path.join(args.source, "README.md")]
    pages += sorted(glob.glob(os.path.join(args.source, "docs", "*.md")))
    for page in pages:
        name = os.path.relpath(page, args.source)
        with open(page, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                for m in PATH.finditer(line):
                    rest = m.group(1).rstrip(".")
                    if not os.path.exists(os.path.join(args.build, rest)):
                        failures.append(f"{name}:{number}: build/{rest} does not exist")

    with open(os.path.join(args.source, "bench", "CMakeLists.txt"), encoding="utf-8") as f:
        programs = re.findall(r"add_executable\((brd_\w+_bench)\b", f.read())
    with open(os.path.join(args.source, "docs", "performance.md"), encoding="utf-8") as f:
        text = f.read()
    start = text.find("## Benchmark programs")
    table = text[start:text.find("\n## ", start + 1)] if start >= 0 else ""
    for program in programs:
        if f"`{program}" not in table and f" {program} " not in table:
            failures.append(f"docs/performance.md: {program} is missing from the program table")
    if not programs:
        failures.append("bench/CMakeLists.txt names no benchmark program")

    print("\n".join(failures) if failures else f"{len(pages)} pages, {len(programs)} programs")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
