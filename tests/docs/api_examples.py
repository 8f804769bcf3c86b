#!/usr/bin/env python3
"""Runs every example of the resource index of docs/api.md against a running Brd7Server.

The server runs on a new temporary data folder with the API on a free port of 127.0.0.1; the
first account is added with sqlite3 as the page says. Each example is run with bash as written,
with `c` and `$API` as the page defines them, except that `c` also notes the status of every
reply. Placeholders of the page (ID, N, NAME, JOB, {…}) are replaced by values that exist on
this server (a feature, a viewer tab, an originator, a parser, a report, a named blob, a test
job), so the examples reach their handlers instead of failing on their arguments.

An example fails when any of its replies is a server error (5xx), or a refusal (4xx) other
than the few listed in REFUSED with the reason this server must give. An example that ends in a
comment, `… $API/x   # {"result":…}`, shows its output: what it prints must be that text ("…"
matches any text).

The table of refusals under "## Errors" runs too: each request, after the set-up its row names
(SETUPS), must be answered with its row's status and body ("none": no body).
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import doc_examples  # noqa: E402

PASSWORD = "first secret"
TIMEOUT_S = 20

# Examples that must be refused on this new server, by resource: (status, why). Each refusal
# is a 4xx whose body says what is missing.
REFUSED = {
    "collector-config": (404, "no collector has started on this data folder"),
    "installed-fd": (404, "the build's installation folder holds no field dictionary"),
    "last-view-request": (404, "the account has not stored a view request yet"),
    "preference": (404, "the account has not stored this preference"),
    "report-file": (404, "the report has not run yet"),
    "format-message": (404, "no stored message has the example's id"),
}


# What a row of the refusal table says must hold before its request, and how the test makes it
# hold: "operator" runs the request in a session of an Operator account.
SETUPS = {
    "": [],
    "as an Operator": ["operator"],
    "when the secret `db` exists": [("POST", "secret",
                                     {"name": "db", "description": "", "value": "x"})],
}

free_port = doc_examples.free_port


def examples(page):
    """[(resources, example)] of the page's resource index, the example unescaped."""
    start = page.index("## Resource index")
    rows = []
    for line in page[start:].splitlines():
        if not line.startswith("| `"):
            continue
        cells = [c.strip() for c in re.split(r"(?<!\\)\|", line)[1:-1]]
        if len(cells) != 3:
            raise SystemExit("a row of the resource index without three cells: " + line)
        resources = re.findall(r"`([^`]+)`", cells[0])
        m = re.match(r"^`(.*)`", cells[2])
        if not m:
            raise SystemExit("a row of the resource index without an example: " + line)
        rows.append((resources, m.group(1).replace("\\|", "|")))
    return rows


def refusals(page):
    """[(status, request, set-up, body or None)] of the table of refusals under "## Errors"."""
    section = page[page.index("## Errors"):]
    section = section[:section.index("\n## ", 1)]
    rows = []
    in_table = False
    for line in section.splitlines():
        if line.startswith("| status | request |"):
            in_table = True
            continue
        if not in_table or line.startswith("|---"):
            continue
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in re.split(r"(?<!\\)\|", line)[1:-1]]
        m = re.match(r"^`([^`]*)`\s*(.*)$", cells[1]) if len(cells) == 3 else None
        if not m or not cells[0].isdigit():
            raise SystemExit("a row of the refusal table without status and request: " + line)
        body = None if cells[2] == "none" else re.match(r"^`(.*)`$", cells[2])
        if body is not None and not body:
            raise SystemExit("a row of the refusal table without a body or none: " + line)
        rows.append((int(cells[0]), m.group(1).replace("\\|", "|"), m.group(2),
                     body.group(1).replace("\\|", "|") if body else None))
    if len(rows) < 3:
        raise SystemExit(f"only {len(rows)} rows found in the table of refusals")
    return rows


def run_example(command, api_base, cwd, statuses):
    """(output, reply statuses) of an example run with bash, `c` and `$API` as the page has them."""
    open(statuses, "w").close()
    script = (f"API={api_base}\nDIR={cwd}\n"
              f"c() {{ curl -sS -b jar -c jar -H 'Content-Type: application/json' "
              f"-w '%{{stderr}}@@%{{http_code}}@@' \"$@\" "
              f"2>>{statuses}; }}\n" + command + "\n")
    run = subprocess.run(["bash", "-c", script], cwd=cwd, capture_output=True,
                         text=True, errors="replace", timeout=TIMEOUT_S)
    with open(statuses) as f:
        noted = f.read()
    codes = [int(c) for c in re.findall(r"@@(\d+)@@", noted)]
    errors = re.sub(r"@@\d+@@", "", noted).strip()
    return run.stdout, codes, errors


def expected_output(example):
    """The text after an example's "   # ", or None."""
    m = re.search(r"\s#\s(.*)$", example)
    return m.group(1).strip() if m else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--server", required=True)
    args = parser.parse_args()
    with open(args.page, encoding="utf-8") as f:
        page = f.read()
    rows = examples(page)
    if len(rows) < 50:
        raise SystemExit(f"only {len(rows)} examples found in the resource index")

    work = tempfile.mkdtemp(prefix="brd-api-examples-")
    data = os.path.join(work, "data")
    brindle = os.path.join(data, "Brindle7")
    port = free_port()
    server = doc_examples.start_server(args.server, data, port, os.path.join(work, "server.out"))
    failures = []
    try:
        api_base = f"http://127.0.0.1:{port}/api"
        doc_examples.add_first_account(data, "root", PASSWORD)
        api = doc_examples.Api(api_base, os.path.join(work, "jar"), TIMEOUT_S)
        api.login("root", PASSWORD)

        # What the placeholders stand for.
        shutil.copy(os.path.join(brindle, "server", "config", "server.config.json"), work)
        with open(os.path.join(work, "feature.json"), "w") as f:
            json.dump({"version": "7", "name": "example", "kind": "WF", "active": False,
                       "suspended": True},
                      f)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                        "2", "-subj", "/CN=web", "-keyout", os.path.join(work, "web.key"),
                        "-out", os.path.join(work, "web.crt")],
                       check=True, capture_output=True, timeout=60)
        # The storage folder the server uses already: a move elsewhere would leave the records
        # made here behind.
        storage = api.call("GET", "storage-dir")
        feature_id = api.call("POST", "feature",
                              {"name": "state example", "kind": "WF", "suspended": True})
        tab_id = api.call("POST", "viewer-tab", {"name": "example"})["id"]
        # The group example lists the originators 1 and 2.
        api.call("POST", "originator", {"enabled": True, "id": "10.0.0.1", "name": "example"})
        api.call("POST", "originator", {"enabled": True, "id": "10.0.0.2", "name": "second"})
        originators = api.call("GET", "originators?ch=-1")["originators"]
        parsers = api.call("GET", "parsers?ch=-1")["parsers"]
        parser_id = parsers[0]["id"]
        api.call("POST", "report-template", {"name": "Daily summary"})
        api.call("POST", "fl", {"name": "NAME", "description": "", "count": 0, "content": ""})
        # Far in the future: the report engine runs (no "reports" section is its defaults) and
        # would run a report due now before the examples read its file.
        report = api.call("POST", "report", {"template": "Daily summary", "type": 1,
                                              "at": "2099-01-01T00:00:00"})
        job = api.call("POST", "send-test-http-request",
                       {"endpoint": {"name": "example",
                                     "server": f"http://127.0.0.1:{free_port()}/"}})["id"]
        subs = {
            "feature-state": [("ID", str(feature_id["id"]))],
            "viewer-tab": [("ID", str(tab_id))],
            "originator": [("=N", "=" + str(originators[0]["index"]))],
            "parser": [("=N", "=" + str(parser_id))],
            "default-parser": [("N", str(parser_id))],
            "format-message": [("N", "1")],
            "report": [("=N", "=" + str(report["tm"]))],
            "report-file": [("=N", "=" + str(report["tm"]))],
            "test-result": [("JOB", job)],
            "storage-dir": [("/srv/syslog", storage)],
            "server-log": [("20260507", time.strftime("%Y%m%d", time.gmtime()))],
            "send-test-email": [
                ('{…}', '{"name":"example","server":"127.0.0.1","port":%d}' % free_port())],
            "send-test-http-request": [
                ('{…}', '{"name":"example","server":"http://127.0.0.1:%d/"}' % free_port())],
            "installed-fd": [("NAME", "missing")],
        }

        statuses = os.path.join(work, "statuses")
        for resources, example in rows:
            command = example
            for resource in resources:
                for old, new in subs.get(resource, []):
                    command = command.replace(old, new)
            out, codes, _ = run_example(command, api_base, work, statuses)
            refused = REFUSED.get(resources[0])
            allowed = {refused[0]} if refused else set()
            bad = [c for c in codes if c >= 500 or (c >= 400 and c not in allowed)]
            shown = expected_output(example)
            if not codes or bad or (shown is not None
                                    and not doc_examples.matches([shown], [out.strip()])):
                failures.append(f"{' '.join(resources)}: {command}\n  statuses {codes}\n"
                                f"  output: {out[-400:]}"
                                + (f"\n  the page shows: {shown}" if shown is not None else ""))
            print(f"{codes} {command}")

        # The table of refusals, each row after its set-up.
        operator = os.path.join(work, "operator")
        os.makedirs(operator)
        api.call("POST", "user", {"user": {"username": "operator", "full_name": "Operator",
                                           "role": "Operator"}, "password": PASSWORD})
        doc_examples.Api(api_base, os.path.join(operator, "jar"), TIMEOUT_S).login(
            "operator", PASSWORD)
        for status, request, condition, body in refusals(page):
            if condition not in SETUPS:
                failures.append(f"refusal {status}: {request}: the test has no set-up for "
                                f"'{condition}' (SETUPS)")
                continue
            cwd = work
            for step in SETUPS[condition]:
                if step == "operator":
                    cwd = operator
                else:
                    api.call(*step)
            out, codes, errors = run_example(request, api_base, cwd, statuses)
            body_ok = (out == "") if body is None else doc_examples.matches([body], [out])
            if codes != [status] or not body_ok:
                failures.append(f"refusal {status}: {request} {condition}\n  statuses {codes}"
                                f"\n  body: {out[-400:]}\n  the page shows: {body or 'none'}"
                                + (f"\n  curl: {errors}" if errors else ""))
            print(f"{codes} {request} {condition}")
    finally:
        doc_examples.stop_program(server)
        if failures:
            print("\nserver output:\n" + doc_examples.tail(os.path.join(work, "server.out"), 3000))
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("\n\nexamples that failed:\n" + "\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
