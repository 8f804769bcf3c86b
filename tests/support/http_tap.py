#!/usr/bin/env python3
# A recording tap between an HTTP client and a server on 127.0.0.1: each connection it accepts
# goes on to the server's port unchanged, and the request line of the connection's first request
# ("GET /api/general HTTP/1.1") is appended to DIR/requests.txt before the request is passed on,
# so it is there before any reply. A client that sends one request per connection (as the
# console's API client does) has every request recorded.
# Prints "PORT <n>" once it listens on 127.0.0.1 (any free port).
import argparse
import os
import socket
import threading


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--upstream", type=int, required=True)
    args = parser.parse_args()
    records = os.path.join(args.dir, "requests.txt")
    lock = threading.Lock()

    def pipe(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def serve(client):
        with client:
            head = b""
            while b"\r\n" not in head:
                data = client.recv(65536)
                if not data:
                    return
                head += data
            line = head.split(b"\r\n", 1)[0].decode("latin-1")
            with lock:
                with open(records, "a", encoding="utf-8") as f:
                    f.write(line + "\n")
            try:
                upstream = socket.create_connection(("127.0.0.1", args.upstream))
            except OSError:
                return
            with upstream:
                upstream.sendall(head)
                back = threading.Thread(target=pipe, args=(upstream, client), daemon=True)
                back.start()
                pipe(client, upstream)
                back.join()

    server = socket.create_server(("127.0.0.1", 0))
    print("PORT %d" % server.getsockname()[1], flush=True)
    while True:
        client, _ = server.accept()
        threading.Thread(target=serve, args=(client,), daemon=True).start()


if __name__ == "__main__":
    main()
