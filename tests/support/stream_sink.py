#!/usr/bin/env python3
"""A syslog receiver process for tests that stop, close or kill their receiver.

Usage: stream_sink.py PORT OUT_DIR [CERT KEY]

Listens on 127.0.0.1:PORT (TLS with CERT and KEY) and serves every connection on a thread of
its own, the TLS handshake included (bounded by HANDSHAKE_SECONDS): a client that stalls or
goes away in its handshake holds up no other connection, and the listener accepts on. Appends
every byte received on a connection to OUT_DIR/PID-N (N counts the connections), each piece
written before the next is read: a process stopped or killed loses what its system held unread
and at most the one piece (4 KiB) it was handling. The receive buffer of its connections is
fixed at 1 MiB. Prints "ready" once it listens, "closed OUT_DIR/PID-N" once a connection has
ended and all it held is written, and a line for every handshake that failed.

Signals, from the process that started it (the test) only: another sender's (a process of some
other test that signals a number it once knew, now ours) is logged and ignored.
SIGTERM closes the receiver cleanly: its listener goes, every connection is shut down (its end
of stream sent), read to its end and written, and the process exits with 0.
SIGUSR1 resets every connection (an abortive close: what its system held unread is dropped and
the peer gets a reset) and the process exits with 0 at once.
"""

import os
import signal
import socket
import ssl
import struct
import sys
import threading

HANDSHAKE_SECONDS = 10

connections = []  # the open connections, under `lock`
lock = threading.Lock()
closing = []  # non-empty once the clean close has begun, under `lock`


def serve(conn, path, context):
    if context is not None:
        raw = conn
        try:
            raw.settimeout(HANDSHAKE_SECONDS)
            conn = context.wrap_socket(raw, server_side=True)
            conn.settimeout(None)
        except (OSError, ssl.SSLError) as e:
            print("handshake failed (%s): %s" % (path, e), flush=True)
            with lock:
                if raw in connections:
                    connections.remove(raw)
            raw.close()
            return
        with lock:
            if raw in connections:
                connections.remove(raw)
            if closing:
                conn.close()
                return
            connections.append(conn)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    try:
        while True:
            try:
                data = conn.recv(4096)
            except (OSError, ssl.SSLError, ValueError):
                return
            if not data:
                return
            os.write(fd, data)
    finally:
        os.close(fd)
        with lock:
            if conn in connections:
                connections.remove(conn)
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
    # Taken by the signal thread alone; every thread started later inherits the mask.
    controls = {signal.SIGTERM, signal.SIGUSR1}
    signal.pthread_sigmask(signal.SIG_BLOCK, controls)
    test = os.getppid()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024 * 1024)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)

    def close_cleanly():
        with lock:
            closing.append(True)
            try:
                # Wakes the accept below; connections on their way in are refused from here.
                listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            for conn in connections:
                try:
                    # The plain socket's shutdown: a TLS socket's own drops its TLS state, and
                    # what is read after it would be written undecrypted.
                    socket.socket.shutdown(conn, socket.SHUT_RDWR)
                except OSError:
                    pass

    def reset():
        with lock:
            for conn in connections:
                try:
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                except OSError:
                    pass
        os._exit(0)

    def take_signals():
        while True:
            info = signal.sigwaitinfo(controls)
            if info.si_pid != test:
                print("ignored signal %d from process %d (the test is %d)" %
                      (info.si_signo, info.si_pid, test), flush=True)
            elif info.si_signo == signal.SIGTERM:
                close_cleanly()
            else:
                reset()

    threading.Thread(target=take_signals, daemon=True).start()
    print("ready", flush=True)
    count = 0
    threads = []
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            with lock:
                if closing:
                    break
            continue
        count += 1
        path = os.path.join(out_dir, "%d-%d" % (os.getpid(), count))
        with lock:
            if closing:
                conn.close()
                break
            connections.append(conn)
        thread = threading.Thread(target=serve, args=(conn, path, context), daemon=True)
        thread.start()
        threads.append(thread)
    listener.close()
    for thread in threads:
        thread.join()


if __name__ == "__main__":
    main()
