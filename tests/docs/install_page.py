#!/usr/bin/env python3
"""Runs the commands of docs/installing-and-running.md that touch only the installation folder,
against a real build, in a temporary folder instead of /opt/brindle7:

- the manual install (the block that starts with "install -d /opt/brindle7/bin"), from the
  source folder, with the page's build/ paths in the build folder;
- the version read from the installed server (the "objcopy" block): the numbers its comment
  shows, with the machine's /dev/stdout, /dev/stderr and /dev/stdin links as they were (a
  command run as root that names one of them as an output file replaces it);
- the migration tool as the upgrade section names it (its `…brd7-migrate --dry-run` command)
  on a new data folder: the installed program must run and end its dry run;
- the `groupadd` commands of the service account's and the console users' sections, in page
  order, into a scratch /etc: each must succeed after the ones before it.

The other blocks change the machine itself (accounts, firewall rules, systemd units, a whole
build) and are listed, not run.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import doc_examples  # noqa: E402

PREFIX = "/opt/brindle7"
BUILD_PATH = re.compile(r"(?<![\w/.-])build/")
TIMEOUT_S = 120
STD_LINKS = ("/dev/stdout", "/dev/stderr", "/dev/stdin")


def section(page, heading):
    start = page.index(heading + "\n")
    end = page.find("\n## ", start + 1)
    return page[start:end if end >= 0 else len(page)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    source, build = os.path.abspath(args.source), os.path.abspath(args.build)
    with open(os.path.join(source, "docs", "installing-and-running.md"), encoding="utf-8") as f:
        page = f.read()

    work = tempfile.mkdtemp(prefix="brd-install-page-")
    prefix = os.path.join(work, "opt", "brindle7")
    failures = []

    def command(text):
        return BUILD_PATH.sub(build + "/", text.replace(PREFIX, prefix))

    def run(where, text, env=None):
        done = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", command(text)], cwd=source,
                              capture_output=True, text=True, errors="replace",
                              timeout=TIMEOUT_S, env=dict(os.environ, **(env or {})))
        print(f"--- {where}: exit {done.returncode}\n{done.stdout}{done.stderr}")
        return done

    links_before = {p: os.path.islink(p) for p in STD_LINKS}
    try:
        blocks = [b for b in doc_examples.fenced_blocks(page) if b.kind == "command"]
        install = [b for b in blocks if b.text.startswith("install -d " + PREFIX + "/bin")]
        version = [b for b in blocks if "objcopy " in b.text]
        if len(install) != 1 or len(version) != 1:
            raise SystemExit("the page has no manual install block or no objcopy block")
        done = run(f"line {install[0].line}", install[0].text)
        if done.returncode != 0:
            failures.append(f"line {install[0].line}: the manual install failed")
        for program in ("Brd7Server", "Brd7Collector", "Brd7Manager", "brd7-migrate",
                        "brd7-apicli"):
            if not os.access(os.path.join(prefix, "bin", program), os.X_OK):
                failures.append(f"line {install[0].line}: bin/{program} was not installed")
        if not os.path.isdir(os.path.join(prefix, "Installation")):
            failures.append(f"line {install[0].line}: Installation/ was not installed")

        shown = re.search(r"#\s*(\d+\.\d+\.\d+)\s*$", version[0].text.strip())
        done = run(f"line {version[0].line}", version[0].text)
        if not shown or done.returncode != 0 or done.stdout.split() != [shown.group(1)]:
            failures.append(f"line {version[0].line}: the installed server's version is "
                            f"{done.stdout.strip()!r}, the page shows "
                            f"{shown.group(1) if shown else 'none'}")

        # The migration tool where the upgrade section says to run it from.
        upgrading = section(page, "## Upgrading")
        dry_runs = [c for c in re.findall(r"`([^`]*brd7-migrate --dry-run)`", upgrading)]
        if not dry_runs:
            failures.append("## Upgrading: no `…brd7-migrate --dry-run` command")
        for dry_run in dry_runs:
            data = tempfile.mkdtemp(prefix="data-", dir=work)
            done = run(f"## Upgrading: {dry_run}", dry_run, {"BRINDLE_PROGRAMDATA": data})
            # An empty data folder has nothing to migrate: the dry run says so and ends.
            if done.returncode not in (0, 1) or "Dry run" not in done.stdout:
                failures.append(f"## Upgrading: `{dry_run}` did not run the installed tool "
                                f"(exit {done.returncode})")
        # The group the service account and the console users share: every `groupadd` of the
        # two sections that create it, in page order, into a scratch /etc (groupadd --prefix),
        # must succeed whichever section was followed first.
        scratch = os.path.join(work, "accounts")
        os.makedirs(os.path.join(scratch, "etc"))
        for name in ("group", "gshadow", "passwd", "shadow"):
            open(os.path.join(scratch, "etc", name), "w", encoding="utf-8").close()
        group_sections = [section(page, "## The service account"),
                          section(page, "## File modes and the console users' group")]
        group_commands = []
        for block in blocks:
            if not any(block.text in text for text in group_sections):
                continue
            for line in block.text.splitlines():
                line = line.split("#", 1)[0].strip()
                if line.startswith("groupadd "):
                    group_commands.append((block.line, line))
        if len(group_commands) < 2:
            failures.append("the account sections have fewer than two groupadd commands")
        for line, text in group_commands:
            done = run(f"line {line}", "groupadd --prefix " + scratch + text[len("groupadd"):])
            if done.returncode != 0:
                failures.append(f"line {line}: `{text}` failed after the page's earlier "
                                f"commands (exit {done.returncode})")
        for link, was_link in links_before.items():
            if was_link and not os.path.islink(link):
                failures.append(f"the page's commands replaced the link {link}")
        print("not run (they change the machine): " + ", ".join(
            f"line {b.line}" for b in blocks if b not in install + version))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("\nfailed:\n" + "\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
