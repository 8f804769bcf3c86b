#!/usr/bin/env python3
"""The pages' certificate steps as an administrator runs them: as root, on a data folder that the
service account owns and its programs made. Brd7Server runs first as the account (it makes the
folders, certificates/ca among them, and the storage); then the certificate blocks of
receiving.md (the TLS listener's file) and exporters.md (the relay's certificates and CA files)
run as root; then Brd7Collector, run as the account, must serve TLS with the certificate the
steps put there. The account is "nobody" (group "nogroup"), standing in for the pages' brindle7
and brindle. Not run as root, there is no account to switch to: the test says so and passes.
"""

import argparse
import grp
import json
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
sys.path.insert(0, SUPPORT)
import doc_examples  # noqa: E402

ACCOUNT, GROUP = "nobody", "nogroup"


def page_blocks(path, *needles):
    """The command blocks of the page that hold every one of `needles`, in page order."""
    with open(path) as f:
        blocks = doc_examples.fenced_blocks(f.read())
    return [b for b in blocks if b.kind == "command" and all(n in b.text for n in needles)]


def start_as_account(program, data, log_path):
    log = open(log_path, "w")
    try:
        return subprocess.Popen([program, "run"], user=ACCOUNT, group=GROUP, extra_groups=[],
                                env=dict(os.environ, BRINDLE_PROGRAMDATA=data),
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True, cwd="/")
    finally:
        log.close()


def wait_for(what, condition, limit_s=60):
    deadline = time.monotonic() + limit_s
    while not condition():
        if time.monotonic() > deadline:
            raise SystemExit(f"timed out waiting for {what}")
        time.sleep(0.2)


def run_block(block, cwd, subs):
    text = block.text
    for old, new in subs:
        text = text.replace(old, new)
    done = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", text], cwd=cwd,
                          capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise SystemExit(f"line {block.line}: the block failed ({done.returncode}):\n{text}\n"
                         f"{done.stdout}{done.stderr}")


def listener_open(status_file, name):
    try:
        with open(status_file) as f:
            status = json.load(f)
    except (OSError, ValueError):
        return False
    return any(r.get("n") == name and r.get("a") == 1 for r in status.get("i", []))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("not run as root: no service account to run the programs as; nothing tested")
        return 0
    build = os.path.abspath(args.build)
    server = os.path.join(build, "BrdService", "Brd7Server")
    collector = os.path.join(build, "BrdCollector", "Brd7Collector")
    uid, gid = pwd.getpwnam(ACCOUNT).pw_uid, grp.getgrnam(GROUP).gr_gid

    top = tempfile.mkdtemp(prefix="brd-certsteps-")
    try:
        os.chmod(top, 0o755)  # the account reaches its data folder through it
        data = os.path.join(top, "programdata")
        work = os.path.join(top, "work")  # root's own folder, as an administrator's
        os.makedirs(data)
        os.makedirs(work)
        os.chown(data, uid, gid)
        brindle = os.path.join(data, "Brindle7")
        # The programs as the account can run them: the build may lie below a folder that only
        # root may enter (a checkout in a private temporary folder).
        bin_dir = os.path.join(top, "bin")
        os.makedirs(bin_dir)
        server = shutil.copy2(server, bin_dir)
        collector = shutil.copy2(collector, bin_dir)

        # The server's first start as the account makes the folders and the storage.
        proc = start_as_account(server, data, os.path.join(top, "server.out"))
        try:
            wait_for("the server's folders and storage", lambda: os.path.isdir(
                os.path.join(brindle, "certificates", "ca")) and os.path.exists(
                os.path.join(data, "SyslogStorage7", "storage7.index")))
        finally:
            doc_examples.stop_program(proc)

        # A certificate for 127.0.0.1, as server.crt and server.key in root's folder.
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-days", "2", "-noenc", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", "server.key", "-out", "server.crt"],
                       cwd=work, check=True, capture_output=True, timeout=60)
        subs = [("/var/lib/Brindle7", brindle),
                ("-o brindle7 -g brindle ", f"-o {ACCOUNT} -g {GROUP} ")]
        receiving = os.path.join(args.source, "docs", "receiving.md")
        exporters = os.path.join(args.source, "docs", "exporters.md")
        blocks = (page_blocks(receiving, "collector.pem", "install -o") +
                  page_blocks(exporters, "relay-ca.key", "-out relay-ca.pem") +
                  page_blocks(exporters, "/ca/edges.pem"))
        if len(blocks) != 3:
            raise SystemExit(f"expected 3 certificate blocks in the pages, found {len(blocks)}")
        for block in blocks:
            run_block(block, work, subs)
        for name in ("collector.pem", "central.pem", "edge1.pem", "ca/edges.pem",
                     "ca/central-ca.pem"):
            st = os.stat(os.path.join(brindle, "certificates", name))
            if (st.st_uid, st.st_gid, st.st_mode & 0o777) != (uid, gid, 0o600):
                raise SystemExit(f"certificates/{name}: owner {st.st_uid}:{st.st_gid} mode "
                                 f"{st.st_mode & 0o777:o}, not the account's with 600")

        # The collector as the account, with a TLS listener on the page's certificate.
        port = doc_examples.free_port()
        config_dir = os.path.join(brindle, "collector", "config")
        os.makedirs(config_dir, exist_ok=True)
        with open(os.path.join(config_dir, "collector.config.json"), "w") as f:
            json.dump({"version": "7", "network": [
                {"type": "tls", "addr": "127.0.0.1", "port": port,
                 "tls": {"certificate": "collector"}}]}, f)
        for root, dirs, files in os.walk(os.path.join(brindle, "collector")):
            for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.chown(name, uid, gid)
        log_path = os.path.join(top, "collector.out")
        proc = start_as_account(collector, data, log_path)
        try:
            status = os.path.join(brindle, "collector", "status", "collector.status.json")
            name = f"TLS/127.0.0.1/{port}"
            try:
                wait_for(f"{name} open", lambda: listener_open(status, name) or
                         proc.poll() is not None)
            except SystemExit:
                raise SystemExit(f"the listener did not open:\n{doc_examples.tail(log_path, 3000)}")
            if proc.poll() is not None:
                raise SystemExit(f"the collector ended:\n{doc_examples.tail(log_path, 3000)}")
            hello = subprocess.run(
                ["openssl", "s_client", "-brief", "-verify_return_error", "-CAfile",
                 os.path.join(work, "server.crt"), "-connect", f"127.0.0.1:{port}"],
                input="<13>certificate steps\n", capture_output=True, text=True, timeout=60)
            if hello.returncode != 0:
                raise SystemExit(f"the TLS handshake failed:\n{hello.stdout}{hello.stderr}")
        finally:
            doc_examples.stop_program(proc)
        print("certificate steps: 3 blocks run as root; the collector, run as "
              f"{ACCOUNT}, served TLS with the page's certificate")
        return 0
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
