#!/usr/bin/env python3
"""Runs bench/ingest_collector.sh as performance.md prints it, with few messages: the script
sets up and starts a collector of its own with UDP, TCP and TLS listeners and must bring every
case's messages into its storage (TLS checked against the script's own CA), then leave nothing
running and no folder behind."""

import argparse
import glob
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from doc_examples import free_port  # noqa: E402

CASES = ["udp x1", "tcp-lf x1", "tcp-octet x1", "tls x1"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()

    before = set(glob.glob("/tmp/brd-ingest.*"))
    ports = ",".join(str(free_port()) for _ in range(3))
    run = subprocess.run(
        ["bash", args.script, "--build", args.build, "--ports", ports, "--messages", "2000",
         "--connections", "1", "--udp-rate", "5000", "--quiet-ms", "3000",
         "--bare-rows", "20000"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=240)
    out = run.stdout
    failures = []
    if run.returncode != 0:
        failures.append(f"the script ended with {run.returncode}")
    for case in CASES:
        m = re.search(rf"^{re.escape(case)}\s+sent 2000 .* lost (\d+)$", out, re.M)
        if not m:
            failures.append(f"no result for {case}")
        elif int(m.group(1)) > (100 if case.startswith("udp") else 0):
            # A datagram may be lost on a busy machine; a stream message never.
            failures.append(f"{case} lost {m.group(1)}")
    if "collector memory:" not in out:
        failures.append("the collector's memory was not printed (--pid)")
    left = set(glob.glob("/tmp/brd-ingest.*")) - before
    if left:
        failures.append("the script left " + ", ".join(sorted(left)))
    if failures:
        print("\n".join(failures) + "\n\nwhole output:\n" + out)
        return 1
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
