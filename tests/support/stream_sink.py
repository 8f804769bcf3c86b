#!/usr/bin/env python3
"""A syslog receiver process for tests that stop or kill their receiver (SIGSTOP, SIGKILL).

Usage: stream_sink.py PORT OUT_DIR [CERT KEY]

Listens on 127.0.0.1:PORT (TLS with CERT and KEY), takes connections one after another on
threads of its own and appends every byte received on a connection to OUT_DIR/PID-N (N counts
the connections), each piece written before the next is read: a process stopped or killed
loses what its system held unread and at most the one piece (4 KiB) it was handling. The
receive buffer of its connections is fixed at 1 MiB. Prints "ready" once it listens, and
"closed OUT_DIR/PID-N" once a connection has ended and all it held is written.
"""

import os
import socket
import ssl
import sys
import threading


def serve(conn, path):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    try:
        while True:
            try:
                data = conn.recv(4096)
            except (OSError, ssl.SSLError):
                return
            if not data:
                return
            os.write(fd, data)
    finally:
        os.close(fd)
        try:
            conn.close()
        except OSError:
            pass
        print("closed " + path, flush=True)


def main():
    port, out_dir = int(sys.argv[1]), sys.argv[2]
    context = None
    if len(sys.argv) >= 5:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024 * 1024)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    print("ready", flush=True)
    count = 0
    while True:
        conn, _ = listener.accept()
        count += 1
        path = os.path.join(out_dir, "%d-%d" % (os.getpid(), count))
        if context is not None:
            try:
                conn.settimeout(10)
                conn = context.wrap_socket(conn, server_side=True)
                conn.settimeout(None)
            except (OSError, ssl.SSLError):
                conn.close()
                continue
        threading.Thread(target=serve, args=(conn, path), daemon=True).start()


if __name__ == "__main__":
    main()
