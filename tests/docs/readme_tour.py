#!/usr/bin/env python3
"""Runs the tour of README.md and compares its output with the README's.

The tour is the README's code blocks fenced as "sh tour", run in order in one bash process, so
that variables and background jobs carry from block to block. A block fenced as
"text tour-output" right after a tour block holds lines its output must contain, in order; "…"
in such a line matches any text.

Only one line is changed: the tour's first block sets the data folder and the two ports
("export BRINDLE_PROGRAMDATA=… SYSLOG_PORT=… API_PORT=…"), and the test sets a new temporary
folder and free ports there, in the expected output too. The commands run in a temporary
folder in which "build" is the build folder, as they would in the repository folder, and the
tour must leave nothing else there.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from doc_examples import fenced_blocks, free_port, matches  # noqa: E402

SETTINGS = re.compile(
    r"^export BRINDLE_PROGRAMDATA=(\S+) SYSLOG_PORT=(\d+) API_PORT=(\d+)$", re.M)
MARK = "@@TOUR-BLOCK {}@@"
TIMEOUT_S = 180


def blocks(readme):
    """[(commands, expected lines or None)] of the tour, in README order."""
    tour = []
    for block in fenced_blocks(readme):
        if block.tag == "sh tour":
            tour.append([block.text, None])
        elif block.tag == "text tour-output":
            if not tour or tour[-1][1] is not None:
                raise SystemExit("a tour-output block must follow a tour block")
            tour[-1][1] = [l for l in block.text.splitlines() if l.strip()]
    return tour


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()

    with open(args.readme, encoding="utf-8") as f:
        tour = blocks(f.read())
    if not tour:
        raise SystemExit("README.md has no tour blocks")
    found = SETTINGS.findall(tour[0][0])
    if len(found) != 1:
        raise SystemExit("the first tour block must set BRINDLE_PROGRAMDATA, SYSLOG_PORT and "
                         "API_PORT on one export line")
    _, old_syslog, old_api = found[0]

    work = tempfile.mkdtemp(prefix="brd-tour-")
    data = os.path.join(work, "data")
    os.symlink(os.path.abspath(args.build), os.path.join(work, "build"))
    syslog_port = str(free_port())
    api_port = str(free_port())
    tour[0][0] = SETTINGS.sub(
        f"export BRINDLE_PROGRAMDATA={data} SYSLOG_PORT={syslog_port} API_PORT={api_port}",
        tour[0][0])

    def ports(text):
        return text.replace(old_syslog, syslog_port).replace(old_api, api_port)

    # A tour that fails half-way still stops what it started: its background jobs.
    script = ["trap 'kill $(jobs -p) 2>/dev/null; wait' EXIT", "trap 'exit 1' TERM INT"]
    for n, (commands, _) in enumerate(tour):
        script.append(f"echo; echo '{MARK.format(n)}'")
        script.append(commands)
    script.append(f"echo; echo '{MARK.format(len(tour))}'")

    env = dict(os.environ)
    env.pop("BRINDLE_PROGRAMDATA", None)
    proc = subprocess.Popen(["bash", "-c", "\n".join(script)], cwd=work, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            encoding="utf-8", errors="replace",
                            start_new_session=True)
    try:
        out, _ = proc.communicate(timeout=TIMEOUT_S)
        timed_out = False
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            out, _ = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, _ = proc.communicate()
        timed_out = True

    parts = {}
    current = None
    for line in out.splitlines():
        m = re.match(r"^@@TOUR-BLOCK (\d+)@@$", line)
        if m:
            current = int(m.group(1))
            parts[current] = []
        elif current is not None:
            parts[current].append(line)

    failures = []
    if timed_out:
        failures.append(f"the tour did not end within {TIMEOUT_S} s")
    if len(tour) not in parts:
        failures.append("the tour did not reach its end")
    for n, (commands, expected) in enumerate(tour):
        if expected is None:
            continue
        got = parts.get(n, [])
        want = [ports(e) for e in expected]
        if not matches(want, got):
            failures.append(f"block {n + 1}:\n{commands}\nexpected:\n  " + "\n  ".join(want) +
                            "\ngot:\n  " + "\n  ".join(got))

    # The tour runs from the repository folder: whatever it writes belongs in its own data
    # folder, not beside the sources (a cookie jar left there ends up in a commit).
    left = sorted(set(os.listdir(work)) - {"build", "data"})
    if left:
        failures.append("the tour left files in the repository folder: " + ", ".join(left))

    if failures:
        print("\n\n".join(failures))
        print("\nwhole output:\n" + out)
        for name in ("server.out", "collector.out"):
            path = os.path.join(data, name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    print(f"\n{name}:\n" + f.read()[-4000:])
        for logs in ("Brindle7/server/logs", "Brindle7/collector/logs"):
            folder = os.path.join(data, logs)
            if os.path.isdir(folder):
                for name in sorted(os.listdir(folder)):
                    with open(os.path.join(folder, name), errors="replace") as f:
                        print(f"\n{logs}/{name}:\n" + f.read()[-6000:])
    # A program that ended a moment ago may still be closing its files: try a few times.
    for _ in range(20):
        shutil.rmtree(work, ignore_errors=True)
        if not os.path.exists(work):
            break
        time.sleep(0.25)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
