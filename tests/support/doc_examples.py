"""Shared pieces of the tests that run the documentation's examples against the built programs.

A page's fenced code blocks are read with their language tag and with the marker that may stand
on the last non-blank line before the fence, an HTML comment that Markdown does not show:

    <!-- example: output -->             the block is what the command block before it prints
    <!-- example: output within 10 s --> the same; the command block is run again (up to that
                                         long) until its output holds these lines
    <!-- example: file NAME -->          the block is written to NAME in the test's folder
    <!-- example: feature -->            the block is a feature file: the test adds it through
                                         the API, checks that it starts without an error and
                                         that a message its filter passes reaches its peer
    <!-- example: server-config -->      the block is a part of server.config.json that the
                                         test puts into the server's configuration
    <!-- example: skip: REASON -->       the block is not run; the test lists it with REASON
    <!-- example: postgresql -->         a command block run against the test's own PostgreSQL
                                         server (skipped, with the reason, where PostgreSQL or
                                         its ODBC driver is not installed)
    <!-- example: postgresql feature --> the same for a feature file whose peer is that server

A block tagged "text output" is output as well. Blocks tagged sh, bash or shell are commands;
other blocks without a marker (JSON settings, diagrams) are not run. Use "skip" for what needs a
peer the test cannot have, saying which: "skip: needs a second machine".

Output lines must occur in the command's output in order; "…" in a line matches any text.
"""

import hashlib
import json
import os
import random
import re
import signal
import socket
import subprocess
import time

COMMAND_TAGS = ("sh", "bash", "shell")
MARKER = re.compile(r"^<!--\s*example:\s*(.*?)\s*-->$")


class Block:
    """One fenced block of a page."""

    def __init__(self, tag, text, line, marker):
        self.tag = tag          # the fence's info string, e.g. "sh" or "text output"
        self.text = text        # the lines between the fences, ending with a line break
        self.line = line        # the line number of the opening fence, from 1
        self.marker = marker    # the marker's text ("output", "skip: …") or None

    @property
    def kind(self):
        """"command", "output", "file", "feature", "server-config", "skip", "postgresql" or
        "other"."""
        if self.marker:
            word = re.split(r"[\s:]", self.marker, maxsplit=1)[0]
            if word not in ("output", "file", "feature", "server-config", "skip", "postgresql"):
                raise SystemExit(f"line {self.line}: unknown example marker '{self.marker}'")
            return word
        if self.tag == "text output":
            return "output"
        if self.tag.split(" ")[0] in COMMAND_TAGS:
            return "command"
        return "other"

    def argument(self):
        """What follows the marker's first word ("file NAME": NAME; "skip: REASON": REASON;
        "postgresql feature": feature)."""
        parts = re.split(r"[\s:]+", self.marker or "", maxsplit=1)
        return parts[1].strip() if len(parts) > 1 else ""

    def within_s(self):
        """For "output within N s": N; else 0."""
        m = re.search(r"within (\d+) s", self.marker or "")
        return int(m.group(1)) if m else 0


def fenced_blocks(page):
    """[Block] of a Markdown page, in page order. Indented code is not a fenced block."""
    blocks = []
    fence = None
    body = []
    start = 0
    last_text = ""
    for number, line in enumerate(page.splitlines(), 1):
        stripped = line.strip()
        if fence is None:
            m = re.match(r"^(\s*)```(.*)$", line)
            if m:
                fence = m.group(2).strip()
                indent = len(m.group(1))
                body = []
                start = number
                marker = MARKER.match(last_text)
                marker = marker.group(1) if marker else None
            elif stripped:
                last_text = stripped
            continue
        if stripped.startswith("```"):
            blocks.append(Block(fence, "\n".join(body) + "\n", start, marker))
            fence = None
            last_text = ""
            continue
        body.append(line[indent:] if not line[:indent].strip() else line.lstrip())
    if fence is not None:
        raise SystemExit(f"the fence of line {start} is never closed")
    return blocks


def matches(expected, actual):
    """Whether the expected lines occur in the actual lines, in order ("…" matches any text)."""
    patterns = [re.compile("^" + ".*".join(map(re.escape, e.split("…"))) + "$")
                for e in expected]
    i = 0
    for line in actual:
        if i < len(patterns) and patterns[i].match(line):
            i += 1
    return i == len(patterns)


def _binds(kind, port):
    sock = socket.socket(socket.AF_INET, kind)
    try:
        sock.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        sock.close()


def free_port():
    """A port free for both TCP and UDP on 127.0.0.1, drawn below the kernel's ephemeral range:
    ports from that range are soon the local end of some other test's client connection (as
    tests/support/free_port.h explains)."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            floor = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        floor = 32768
    draw = random.SystemRandom()
    for _ in range(200):
        port = draw.randint(10000, floor - 1) if floor - 10000 >= 1000 else 0
        if port == 0:
            tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            tcp.bind(("127.0.0.1", 0))
            port = tcp.getsockname()[1]
            tcp.close()
        if _binds(socket.SOCK_STREAM, port) and _binds(socket.SOCK_DGRAM, port):
            return port
    raise SystemExit("no free port")


def start_program(path, data, log_path, env=None):
    """Starts `path run` on the data folder, in a process group of its own, with env added to
    the environment."""
    env = dict(os.environ, BRINDLE_PROGRAMDATA=data, **(env or {}))
    log = open(log_path, "w")
    try:
        return subprocess.Popen([path, "run"], env=env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True)
    finally:
        log.close()


def stop_program(proc):
    """SIGTERM to the program's group, SIGKILL when it has not ended after 30 s."""
    if proc.poll() is not None:
        return
    os.killpg(proc.pid, signal.SIGTERM)
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def start_server(path, data, port, log_path, server_config=None, env=None):
    """Brd7Server on a new data folder with the API on 127.0.0.1:port; returns once the API
    answers (401, as nobody is logged in) and the users database exists."""
    brindle = os.path.join(data, "Brindle7")
    os.makedirs(os.path.join(brindle, "server", "config"), exist_ok=True)
    config = {"version": "7", "ui": {"active": True, "local_ip": "127.0.0.1", "port": port}}
    config.update(server_config or {})
    with open(os.path.join(brindle, "server", "config", "server.config.json"), "w") as f:
        json.dump(config, f)
    server = start_program(path, data, log_path, env)
    users_db = os.path.join(brindle, "users", "users.db")
    deadline = time.monotonic() + 60
    while True:
        probe = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                f"http://127.0.0.1:{port}/api/general"],
                               capture_output=True, text=True)
        if probe.stdout == "401" and os.path.exists(users_db):
            return server
        if time.monotonic() > deadline or server.poll() is not None:
            stop_program(server)
            raise SystemExit("the server's API did not come up")
        time.sleep(0.2)


def add_first_account(data, username, password, role="Admin"):
    """The first account, written into users.db as the API page's "The first account" says."""
    salt = os.urandom(16).hex()
    key = hashlib.pbkdf2_hmac("sha256", password.encode(), bytes.fromhex(salt), 600000).hex()
    subprocess.run(["sqlite3", os.path.join(data, "Brindle7", "users", "users.db"),
                    "INSERT INTO Users(Username,Password,FullName,RoleName) VALUES("
                    f"'{username}','pbkdf2_sha256$600000${salt}${key}','First Admin','{role}');"],
                   check=True, timeout=60)


class Api:
    """curl with a cookie jar, for a test's own steps; a step that is not answered 2xx ends the
    test with the reply."""

    def __init__(self, base, jar, timeout_s=20):
        self.base = base
        self.jar = jar
        self.timeout_s = timeout_s

    def call(self, method, target, body=None):
        args = ["curl", "-sS", "-b", self.jar, "-c", self.jar, "-X", method,
                "-w", "\n%{http_code}", self.base + "/" + target]
        if body is not None:
            args[1:1] = ["-H", "Content-Type: application/json", "--data-binary",
                         body if isinstance(body, str) else json.dumps(body)]
        out = subprocess.run(args, capture_output=True, text=True,
                             timeout=self.timeout_s).stdout
        text, _, status = out.rpartition("\n")
        if not status.startswith("2"):
            raise SystemExit(f"set-up step {method} {target} answered {status}: {text}")
        return json.loads(text) if text else None

    def login(self, username, password):
        self.call("POST", "login", {"username": username, "password": password})


def tail(path, chars):
    """The last characters of a text file, or "" when it cannot be read."""
    try:
        with open(path, errors="replace") as f:
            return f.read()[-chars:]
    except OSError:
        return ""
