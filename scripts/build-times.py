#!/usr/bin/env python3
"""Where the compile time of a build folder went, from its .ninja_log.

usage: scripts/build-times.py [BUILD_DIR] [--top N]

Prints the summed seconds per top-level source folder (tests apart), the slowest
translation units and the link steps. Run it after a build without a warm compiler
cache: cached units take milliseconds and tell nothing.
"""
import collections
import pathlib
import sys


def main() -> int:
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    top = 15
    if "--top" in sys.argv:
        top = int(sys.argv[sys.argv.index("--top") + 1])
        args = [a for a in args if a != str(top)]
    build = pathlib.Path(args[0] if args else "build")
    lines = (build / ".ninja_log").read_text().splitlines()[1:]
    latest = {}
    for line in lines:
        start, end, _mtime, output, _hash = line.split("\t")
        latest[output] = (int(end) - int(start)) / 1000.0  # the last run of each output counts
    units = {o: t for o, t in latest.items() if o.endswith(".o") and "cmake_pch" not in o}
    pchs = {o: t for o, t in latest.items() if "cmake_pch" in o}
    links = {o: t for o, t in latest.items() if not o.endswith(".o") and "cmake_pch" not in o}
    per_area = collections.Counter()
    for o, t in units.items():
        parts = pathlib.PurePath(o).parts
        area = "/".join(parts[:2]) if parts[0] == "tests" else parts[0]
        per_area[area] += t
    total = sum(units.values())
    print(f"compile: {total / 60:.1f} CPU-min in {len(units)} units; "
          f"precompiled headers {sum(pchs.values()) / 60:.1f}; links {sum(links.values()) / 60:.1f}")
    print("\nper folder (s):")
    for area, t in per_area.most_common():
        print(f"  {t:8.0f}  {100 * t / total:5.1f}%  {area}")
    print(f"\nslowest {top} units (s):")
    for o, t in sorted(units.items(), key=lambda kv: -kv[1])[:top]:
        print(f"  {t:8.1f}  {o}")
    print(f"\nslowest {top} other steps (s):")
    for o, t in sorted({**pchs, **links}.items(), key=lambda kv: -kv[1])[:top]:
        print(f"  {t:8.1f}  {o}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
