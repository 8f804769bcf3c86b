#!/usr/bin/env python3
"""Runs the fenced examples of documentation pages against the built programs.

Brd7Server (the management API on) and Brd7Collector (UDP and TCP on 127.0.0.1) run on a new
temporary data folder with free ports. The pages' blocks run in page order, the pages in the
order given, in one bash process, so that what one block sets (the API's `c` and `$API`, the
first account and its session) holds for the next ones. The blocks are read as
tests/support/doc_examples.py describes; the few addresses, ports and folders of a real
installation the examples name are replaced by the test's (SUBSTITUTIONS), in the expected
output too. docs/building.md ("Examples that run") says how to mark a block.

The hosts the examples send to are real peers of the test on 127.0.0.1: an SMTP server with
STARTTLS and a login, an HTTPS server, a TLS 1.3 syslog receiver, each with a certificate for
127.0.0.1 from a test CA that the server trusts through SSL_CERT_FILE (central-ca.pem, the CA,
is one of the files the pages' commands take as the reader's own), notify.sh, a program
that notes its arguments, and a private PostgreSQL server (brd_docs_pg_server) whose
superuser is "postgres", as a packaged one's is, and the server reads the ODBC data sources from
the test's odbc.ini (ODBCINI). Run as root on a machine with the "postgres" account of
Debian's package, "runuser -u postgres -- psql" runs as printed: the shell's PGHOST and PGPORT
point psql at that server's socket. Otherwise it becomes that server's psql over its socket.
Each feature the pages add gets a message its filter passes (severity
2, with "disk" in the text) once it has started, which must reach the feature's destination
within DELIVERY_S.

A block fails when one of its commands exits with a status other than 0 (bash's ERR trap, with
pipefail), when a reply to the page's `c` is a 4xx or 5xx, when its output lacks the lines of
the output block that follows it, or, for a feature, when the feature does not start or does
not deliver. The pages log in themselves, as a reader does: nothing logs in for them (the test's
own steps use a session of their own).
Skipped blocks are listed with their reasons.
"""

import argparse
import glob
import grp
import json
import os
import pwd
import queue
import re
import shutil
import socket
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import threading
import time

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
sys.path.insert(0, SUPPORT)
import doc_examples  # noqa: E402

BLOCK_TIMEOUT_S = 60
FEATURE_START_S = 15
DELIVERY_S = 15
# Debian's interpreter, whichever python3 runs this script: aiosmtpd is a Debian package.
PYTHON = "/usr/bin/python3"
USER, PASSWORD = "root", "first secret"

# A real installation's names in the examples, and what they are here: {work} is the test's
# folder, {brindle} the Brindle7 folder of its data folder, {api} and {syslog} the API's and the
# collector's ports, {smtp}, {https} and {tls} the peers' ports. Only loopback addresses: a
# peer's host name becomes 127.0.0.1.
SUBSTITUTIONS = [
    ("/var/lib/Brindle7", "{brindle}"),
    ("127.0.0.1:8005", "127.0.0.1:{api}"),
    ("--port 8005", "--port {api}"),
    ("-P 514 ", "-P {syslog} "),
    ("/var/log/brindle", "{work}/files"),
    ("/var/lib/logs.db", "{work}/logs.db"),
    ("/usr/local/bin/notify.sh", "{work}/notify.sh"),
    ("logs.example.com:8443", "127.0.0.1:{https}"),
    ("smtp.example.com", "127.0.0.1"),
    ('"port": 587', '"port": {smtp}'),
    ("central.example.com", "127.0.0.1"),
    ('"port": 6514', '"port": {tls}'),
    ("runuser -u postgres -- psql", "{pgpsql}"),
    ("db.example.com", "127.0.0.1"),
    ("= 5432", "= {pg}"),
    ("Port=5432", "Port={pg}"),
    # The service account: the account the test's programs run as.
    ("-o brindle7 -g brindle ", "-o {account} -g {group} "),
]
SMTP_LOGIN, SMTP_PASSWORD = "brindle", "s3cret"   # as the exporter page stores them


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=60)


def make_pki(folder):
    """A test CA (ca.pem) and a certificate for 127.0.0.1 that it signed (peer.pem, peer.key)."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-days", "2", "-subj", "/CN=Test CA", "-keyout", "ca.key",
            "-out", "ca.pem", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    openssl("req", *ec, "-subj", "/CN=127.0.0.1", "-keyout", "peer.key", "-out", "peer.csr",
            cwd=folder)
    with open(os.path.join(folder, "peer.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "peer.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "peer.ext", "-out", "peer.pem",
            cwd=folder)


class TlsSink:
    """A TLS 1.3 receiver on 127.0.0.1 that keeps every byte its clients send."""

    def __init__(self, cert, key):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.minimum_version = ssl.TLSVersion.TLSv1_3
        self.context.load_cert_chain(cert, key)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.received = bytearray()
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._read, args=(conn,), daemon=True).start()

    def _read(self, conn):
        try:
            with self.context.wrap_socket(conn, server_side=True) as tls:
                while True:
                    data = tls.recv(65536)
                    if not data:
                        return
                    with self.lock:
                        self.received += data
        except (OSError, ssl.SSLError):
            return

    def text(self):
        with self.lock:
            return self.received.decode("utf-8", "replace")

# Set once per run: after a block that defines `c`, it also notes the status of every reply.
PRELUDE = r"""
set -o pipefail
__failed() { local cmd=$2; echo "@@FAILED $1 ${cmd//$'\n'/ }@@"; }
trap '__failed $? "$BASH_COMMAND"' ERR
__wrap_c() {
  if declare -F c >/dev/null && ! declare -f c | grep -q __page_c; then
    eval "$(declare -f c | sed '1s/^c /__page_c /')"
    c() { __page_c -w '%{stderr}@@HTTP %{http_code}@@\n' "$@" 2>>"$__statuses"; }
  fi
}
"""


class Shell:
    """One bash process that runs block after block, so that variables and functions carry."""

    def __init__(self, cwd, env):
        self.cwd = cwd
        self.statuses = os.path.join(cwd, ".statuses")
        self.proc = subprocess.Popen(["bash", "--noprofile", "--norc"], cwd=cwd, env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, encoding="utf-8",
                                     errors="replace", start_new_session=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.count = 0
        self._send(f"__statuses={self.statuses}\n" + PRELUDE)

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def _send(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def run(self, text):
        """(output lines, reply statuses, failed commands, curl's error lines) of one block."""
        self.count += 1
        path = os.path.join(self.cwd, f".block-{self.count}.sh")
        with open(path, "w") as f:
            f.write(text)
        open(self.statuses, "w").close()
        end = f"@@END {self.count}@@"
        self._send(f"source {path} </dev/null; __wrap_c; echo; echo '{end}'")
        out = []
        deadline = time.monotonic() + BLOCK_TIMEOUT_S
        while True:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                return out, [], [f"no end within {BLOCK_TIMEOUT_S} s"], []
            if line is None:
                return out, [], ["the shell ended"], []
            if line == end:
                break
            out.append(line)
        failed = []
        lines = []
        for line in out:
            m = re.match(r"^(.*)@@FAILED (\d+) (.*)@@$", line)
            if m:
                if not m.group(3).startswith("source "):
                    failed.append(f"exit status {m.group(2)}: {m.group(3)}")
                if m.group(1):
                    lines.append(m.group(1))
            else:
                lines.append(line)
        with open(self.statuses, errors="replace") as f:
            noted = f.read()
        codes = [int(c) for c in re.findall(r"@@HTTP (\d+)@@", noted)]
        errors = [l for l in re.sub(r"@@HTTP \d+@@", "", noted).splitlines() if l.strip()]
        if lines and lines[-1] == "":
            lines.pop()
        return lines, codes, failed, errors

    def close(self):
        try:
            self._send("exit 0")
            self.proc.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            os.killpg(self.proc.pid, 9)
            self.proc.wait()


class Run:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="brd-page-examples-")
        self.data = os.path.join(self.work, "data")
        self.brindle = os.path.join(self.data, "Brindle7")
        os.symlink(os.path.abspath(args.build), os.path.join(self.work, "build"))
        self.api_port = doc_examples.free_port()
        self.syslog_port = doc_examples.free_port()
        self.peers = []
        self.tls_sink = None
        self.subs = []
        self.api = doc_examples.Api(f"http://127.0.0.1:{self.api_port}/api",
                                    os.path.join(self.work, "jar"))
        self.logged_in = False
        self.failures = []
        self.skipped = []
        self.feature = None   # (id, name) of the feature a feature block added
        self.pg = None        # the PostgreSQL server's process, once it is ready
        self.pg_values = {"pg": 0, "pgsocket": "/nonexistent", "pgbin": "/nonexistent",
                          "pgpsql": "false"}
        self.pg_missing = "the PostgreSQL server did not start"

    def own_api(self):
        """The test's own session, for its own steps (adding a feature, merging a section); made
        at its first use, once the page has created the account."""
        if not self.logged_in:
            self.api.login(USER, PASSWORD)
            self.logged_in = True
        return self.api

    def substitute(self, text):
        for old, new in self.subs:
            text = text.replace(old, new)
        return text

    def start_peers(self):
        pki = os.path.join(self.work, "pki")
        os.makedirs(pki)
        make_pki(pki)
        self.ca = os.path.join(pki, "ca.pem")
        cert, key = os.path.join(pki, "peer.pem"), os.path.join(pki, "peer.key")
        self.mail_dir = os.path.join(self.work, "mail")
        smtp_log = os.path.join(self.work, "smtp.out")
        with open(smtp_log, "w") as log:
            self.peers.append(subprocess.Popen(
                [PYTHON, os.path.join(SUPPORT, "smtp_sink.py"), "serve", self.mail_dir,
                 "--port", "0", "--tls", "starttls", "--cert", cert, "--key", key,
                 "--login", SMTP_LOGIN, "--password", SMTP_PASSWORD],
                stdout=log, stderr=subprocess.STDOUT))
        self.http_dir = os.path.join(self.work, "http")
        os.makedirs(self.http_dir)
        recorder = subprocess.Popen(
            [PYTHON, os.path.join(SUPPORT, "http_recorder.py"), "--dir", self.http_dir,
             "--cert", cert, "--key", key],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.peers.append(recorder)
        line = recorder.stdout.readline()
        if not line.startswith("PORT "):
            raise SystemExit("the HTTPS peer did not start")
        self.https_port = int(line.split()[1])
        self.tls_sink = TlsSink(cert, key)
        deadline = time.monotonic() + 30
        port_file = os.path.join(self.mail_dir, "port")
        while not os.path.exists(port_file):
            if time.monotonic() > deadline or self.peers[0].poll() is not None:
                raise SystemExit("the SMTP peer did not start:\n" +
                                 doc_examples.tail(smtp_log, 2000))
            time.sleep(0.1)
        with open(port_file) as f:
            self.smtp_port = int(f.read())

    def start_pg(self):
        """The private PostgreSQL server; without it, its blocks are skipped with the reason."""
        program = os.path.join(self.args.build, "tests", "docs", "brd_docs_pg_server")
        if not os.path.exists(program):
            self.pg_missing = f"{program} is not built"
            return
        proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        values = {}
        for line in proc.stdout:
            word, _, rest = line.rstrip("\n").partition(" ")
            if word in ("UNAVAILABLE", "FAILED"):
                self.pg_missing = rest
                proc.stdin.close()
                proc.wait()
                if word == "FAILED":
                    raise SystemExit("the PostgreSQL server did not start: " + rest)
                return
            if word == "READY":
                break
            values[{"PORT": "pg", "SOCKET": "pgsocket", "BIN": "pgbin"}.get(word, word)] = rest
        else:
            raise SystemExit("the PostgreSQL server ended at its start")
        self.pg = proc
        self.pg_values = values
        # Commands that run psql as the "postgres" account run as printed where they can.
        values["pgpsql"] = ("runuser -u postgres -- psql" if self.runs_as_postgres() else
                            "{pgbin}/psql -X -h {pgsocket} -p {pg} -U postgres".format(**values))

    @staticmethod
    def runs_as_postgres():
        """Whether this process may run programs as the "postgres" account with runuser."""
        try:
            pwd.getpwnam("postgres")
        except KeyError:
            return False
        return os.geteuid() == 0 and shutil.which("runuser") and shutil.which("psql")

    def pg_query(self, database, sql):
        """psql as the superuser: the rows (unaligned, "|" between columns)."""
        out = subprocess.run(
            [os.path.join(self.pg_values["pgbin"], "psql"), "-X", "-A", "-t", "-F", "|",
             "-h", self.pg_values["pgsocket"], "-p", str(self.pg_values["pg"]), "-U", "postgres",
             "-d", database, "-v", "ON_ERROR_STOP=1", "-c", sql],
            capture_output=True, text=True, timeout=60)
        return out.stdout.splitlines() if out.returncode == 0 else []

    def in_pg(self, text):
        """Whether a row of a table of any database of the PostgreSQL server holds text."""
        if not self.pg:
            return False
        for database in self.pg_query("postgres", "SELECT datname FROM pg_database "
                                                  "WHERE NOT datistemplate"):
            for table in self.pg_query(database, "SELECT quote_ident(table_name) FROM "
                                                 "information_schema.tables WHERE "
                                                 "table_schema = 'public'"):
                if any(text in row for row in self.pg_query(database,
                                                             f"SELECT t::text FROM {table} t")):
                    return True
        return False

    def delivered(self, kind, exp, text):
        """Whether a feature of this kind and "exp" has delivered a message holding text."""
        def in_files(pattern):
            for path in glob.glob(pattern, recursive=True):
                if not os.path.isfile(path):
                    continue
                with open(path, errors="replace") as f:
                    if text in f.read():
                        return True
            return False

        if kind == "WF":
            return in_files(os.path.join(exp.get("dir", "/nonexistent"), "**", "*"))
        if kind == "SE":
            return in_files(os.path.join(self.mail_dir, "mail-*.eml"))
        if kind == "SH":
            return in_files(os.path.join(self.http_dir, "requests.jsonl"))
        if kind == "EC":
            return in_files(os.path.join(self.work, "notified"))
        if kind == "FS":
            return text in self.tls_sink.text()
        if kind == "EO":
            m = re.search(r"Database=([^;]+)", exp.get("connection_string", ""))
            if not m or not os.path.exists(m.group(1)):
                return self.in_pg(text)
            with sqlite3.connect(m.group(1)) as db:
                for (table,) in db.execute("SELECT name FROM sqlite_master WHERE type='table'"):
                    for row in db.execute(f'SELECT * FROM "{table}"'):
                        if any(text in str(v) for v in row):
                            return True
            return False
        return True

    def given_files(self):
        """What the pages' commands take as the reader's own files."""
        with open(os.path.join(self.work, "feature.json"), "w") as f:
            json.dump({"version": "7", "name": "my feature", "kind": "WF", "active": False,
                       "suspended": True}, f)
        script = os.path.join(self.work, "notify.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\necho "$@" >> "$(dirname "$0")/notified"\n')
        os.chmod(script, 0o755)
        shutil.copy(self.ca, os.path.join(self.work, "central-ca.pem"))

    def start(self):
        self.start_peers()
        self.start_pg()
        values = {"work": self.work, "brindle": self.brindle, "api": self.api_port,
                  "syslog": self.syslog_port, "smtp": self.smtp_port,
                  "https": self.https_port, "tls": self.tls_sink.port,
                  "account": pwd.getpwuid(os.geteuid()).pw_name,
                  "group": grp.getgrgid(os.getegid()).gr_name, **self.pg_values}
        self.subs = [(old, new.format(**values)) for old, new in SUBSTITUTIONS]
        self.given_files()
        self.server = doc_examples.start_server(
            self.args.server, self.data, self.api_port, os.path.join(self.work, "server.out"),
            # The status record, which tells whether a feature started, every 100 ms.
            server_config={"server": {"status": {"update_interval": 100}}},
            env={"SSL_CERT_FILE": self.ca, "ODBCINI": os.path.join(self.work, "odbc.ini")})
        collector_config = os.path.join(self.brindle, "collector", "config")
        os.makedirs(collector_config, exist_ok=True)
        with open(os.path.join(collector_config, "collector.config.json"), "w") as f:
            json.dump({"version": "7", "network": [
                {"type": "udp", "addr": "127.0.0.1", "port": self.syslog_port},
                {"type": "tcp", "addr": "127.0.0.1", "port": self.syslog_port}]}, f)
        self.collector = doc_examples.start_program(
            self.args.collector, self.data, os.path.join(self.work, "collector.out"))
        status = os.path.join(self.brindle, "collector", "status", "collector.status.json")
        deadline = time.monotonic() + 60
        while True:
            try:
                with open(status) as f:
                    if sum(1 for i in json.load(f).get("i", []) if i.get("a") == 1) == 2:
                        break
            except (OSError, ValueError):
                pass
            if time.monotonic() > deadline or self.collector.poll() is not None:
                raise SystemExit("the collector's listeners did not open")
            time.sleep(0.2)
        env = dict(os.environ)
        env.pop("BRINDLE_PROGRAMDATA", None)
        if self.pg:
            # Where the pages' psql finds the server, as a packaged one's is found by default.
            env["PGHOST"] = self.pg_values["pgsocket"]
            env["PGPORT"] = str(self.pg_values["pg"])
        self.shell = Shell(self.work, env)

    def stop(self):
        if getattr(self, "shell", None):
            self.shell.close()
        for program in ("collector", "server"):
            if getattr(self, program, None):
                doc_examples.stop_program(getattr(self, program))
        for peer in self.peers:
            peer.terminate()
            peer.wait()
        if self.tls_sink:
            self.tls_sink.listener.close()
        if self.pg:
            self.pg.stdin.close()
            self.pg.wait()

    def fail(self, where, text, why):
        self.failures.append(f"{where}:\n{text.rstrip()}\n  {why}")

    def feature_status(self, name):
        try:
            with open(os.path.join(self.brindle, "server", "status",
                                   "server.status.json")) as f:
                entries = json.load(f).get("f", [])
        except (OSError, ValueError):
            return None
        found = [e for e in entries if isinstance(e, dict) and e.get("n") == name]
        return found[-1] if found else None

    def end_feature(self):
        if self.feature:
            self.own_api().call("DELETE", f"feature?id={self.feature[0]}")
            self.feature = None

    def add_feature(self, where, text):
        self.end_feature()
        try:
            config = json.loads(text)
        except ValueError as e:
            self.fail(where, text, f"not a JSON object: {e}")
            return
        added = self.own_api().call("POST", "feature", config)
        self.feature = (added["id"], config.get("name", ""))
        deadline = time.monotonic() + FEATURE_START_S
        state = None
        while time.monotonic() < deadline:
            state = self.feature_status(self.feature[1])
            if state and state.get("em"):
                break
            if state and state.get("s") is False:
                self.check_delivery(where, text, config)
                return
            time.sleep(0.2)
        self.fail(where, text, f"the feature did not start: {json.dumps(state)}")

    def check_delivery(self, where, text, config):
        probe = f"disk probe {len(self.failures)}-{time.monotonic_ns()}"
        subprocess.run(["logger", "-n", "127.0.0.1", "-P", str(self.syslog_port), "-p",
                        "user.crit", probe], check=True, timeout=20)
        kind, exp = config.get("kind"), config.get("exp", {})
        deadline = time.monotonic() + DELIVERY_S
        while not self.delivered(kind, exp, probe):
            if time.monotonic() > deadline:
                state = self.feature_status(self.feature[1])
                self.fail(where, text, f"the message '{probe}' did not arrive within "
                                       f"{DELIVERY_S} s; the feature's status: {json.dumps(state)}")
                return
            time.sleep(0.2)

    def merge_server_config(self, where, text):
        try:
            part = json.loads("{" + text + "}")
        except ValueError as e:
            self.fail(where, text, f"not a part of a JSON object: {e}")
            return
        config = self.own_api().call("GET", "server-config")
        config.update(part)
        self.own_api().call("PUT", "server-config", config)
        # Applied when the lists of names the API answers hold the new ones.
        lists = {"email_accounts": "email-accounts", "http_endpoints": "http-endpoints"}
        deadline = time.monotonic() + FEATURE_START_S
        for key, resource in lists.items():
            names = {e.get("name") for e in part.get(key, [])}
            while names and not names <= set(json.dumps(self.own_api().call("GET", resource))
                                             .split('"')):
                if time.monotonic() > deadline:
                    self.fail(where, text, f"the server did not apply the {key}")
                    return
                time.sleep(0.2)

    def run_page(self, path):
        name = os.path.basename(path)
        with open(path, encoding="utf-8") as f:
            blocks = doc_examples.fenced_blocks(f.read())
        ran = 0
        other = []
        for n, block in enumerate(blocks):
            where = f"{name}:{block.line}"
            kind = block.kind
            text = self.substitute(block.text)
            if kind == "postgresql" and not self.pg:
                self.skipped.append(f"{where}: needs PostgreSQL: {self.pg_missing}")
                continue
            if kind == "postgresql":
                kind = "feature" if block.argument() == "feature" else "command"
            if kind == "skip":
                self.skipped.append(f"{where}: {block.argument()}")
            elif kind == "file":
                with open(os.path.join(self.work, block.argument()), "w") as f:
                    f.write(text)
            elif kind == "feature":
                self.add_feature(where, text)
                ran += 1
            elif kind == "server-config":
                self.merge_server_config(where, text)
                ran += 1
            elif kind == "command":
                expected = None
                within = 0
                if n + 1 < len(blocks) and blocks[n + 1].kind == "output":
                    expected = [self.substitute(l) for l in blocks[n + 1].text.splitlines()
                                if l.strip()]
                    within = blocks[n + 1].within_s()
                self.run_command(where, text, expected, within)
                ran += 1
            elif kind == "output" and (n == 0 or blocks[n - 1].kind not in ("command",
                                                                             "postgresql")):
                raise SystemExit(f"{where}: an output block must follow a command block")
            elif kind == "other":
                other.append(str(block.line))
        self.end_feature()
        print(f"{name}: {ran} blocks run; blocks that are not commands, not run, at lines: "
              + (", ".join(other) or "none"))
        return ran

    def run_command(self, where, text, expected, within):
        deadline = time.monotonic() + within
        while True:
            lines, codes, failed, errors = self.shell.run(text)
            why = []
            if failed:
                why.append("; ".join(failed))
            bad = [c for c in codes if c >= 400]
            if bad:
                why.append(f"replies {codes}")
            if errors:
                why.append("curl: " + " ".join(errors))
            if expected is not None and not doc_examples.matches(expected, lines):
                why.append("expected:\n    " + "\n    ".join(expected))
            if not why or time.monotonic() >= deadline:
                break
            time.sleep(0.2)
        if self.args.verbose:
            print(f"--- {where}\n{text.rstrip()}\n>>> codes {codes}\n" + "\n".join(lines))
        if why:
            self.fail(where, text, "\n  ".join(why) + "\n  output:\n    " + "\n    ".join(lines))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", action="append", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--verbose", action="store_true",
                        help="print every command block's output")
    args = parser.parse_args()
    args.server = os.path.join(args.build, "BrdService", "Brd7Server")
    args.collector = os.path.join(args.build, "BrdCollector", "Brd7Collector")

    run = Run(args)
    try:
        run.start()
        for page in args.page:
            if run.run_page(page) == 0:
                run.failures.append(f"{page}: no block was run")
    finally:
        run.stop()
        print("skipped:\n  " + ("\n  ".join(run.skipped) if run.skipped else "none"))
        if run.failures:
            print("\nexamples that failed:\n\n" + "\n\n".join(run.failures))
            for log in ("server.out", "collector.out"):
                print(f"\n{log}:\n" + doc_examples.tail(os.path.join(run.work, log), 3000))
            logs = os.path.join(run.brindle, "server", "logs")
            for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
                print(f"\nserver/logs/{name}:\n" +
                      doc_examples.tail(os.path.join(logs, name), 6000))
        # A program that ended a moment ago may still be closing its files: try a few times.
        for _ in range(20):
            shutil.rmtree(run.work, ignore_errors=True)
            if not os.path.exists(run.work):
                break
            time.sleep(0.25)
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
