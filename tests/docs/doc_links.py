#!/usr/bin/env python3
"""Checks the links between README.md and the pages of docs/: every linked file exists and
every "#anchor" names a heading of its page (GitHub's rule: lower case, punctuation other
than "-" and "_" dropped, spaces become "-")."""

import argparse
import os
import re
import sys


def anchors(path):
    found = set()
    in_code = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("```"):
                in_code = not in_code
            m = None if in_code else re.match(r"^#+ (.*)$", line)
            if m:
                text = m.group(1).strip().lower()
                found.add(re.sub(r"[^\w\- ]", "", text).replace(" ", "-"))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    pages = [os.path.join(args.source, "README.md")]
    docs = os.path.join(args.source, "docs")
    pages += [os.path.join(docs, n) for n in sorted(os.listdir(docs)) if n.endswith(".md")]
    bad = []
    for page in pages:
        with open(page, encoding="utf-8") as f:
            text = re.sub(r"```.*?```", "", f.read(), flags=re.S)
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"^[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(linked):
                bad.append(f"{os.path.relpath(page, args.source)}: {target}: no such file")
            elif anchor and linked.endswith(".md") and anchor not in anchors(linked):
                bad.append(f"{os.path.relpath(page, args.source)}: {target}: no such heading")
    print("\n".join(bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
