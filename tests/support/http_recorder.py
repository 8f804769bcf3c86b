#!/usr/bin/env python3
# A recording HTTP(S) peer for tests: every request's method, target, headers (in order, as
# sent), body and the status it is answered with go as one JSON line into DIR/requests.jsonl
# before the reply is sent; the reply is taken from DIR/reply.json at each request
# ({"status": 200, "body": ""} when missing). DIR/script.json ({"generation": n, "replies": [...]})
# holds replies that the next requests take in order before reply.json applies again; a reply may
# also carry "headers" ([[name, value], ...]), "fill" (a body of that many "x"), "chunked" (sent
# without Content-Length), "content_length" (announced in place of the real length), "pieces"
# (the body goes in that many parts, each chunk of a chunked body being one part; otherwise
# chunks of 1 MiB and one write) and "pause_ms" (the pause before each part after the first).
# Prints "PORT <n>" once it listens on 127.0.0.1 (port 0: any free port).
import argparse
import http.server
import json
import os
import ssl
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    records = os.path.join(args.dir, "requests.jsonl")
    reply_file = os.path.join(args.dir, "reply.json")
    lock = threading.Lock()
    script_file = os.path.join(args.dir, "script.json")
    script_state = {"generation": None, "pos": 0}

    def scripted_reply():
        try:
            with open(script_file, encoding="utf-8") as f:
                script = json.load(f)
        except (OSError, ValueError):
            return None
        if script.get("generation") != script_state["generation"]:
            script_state["generation"] = script.get("generation")
            script_state["pos"] = 0
        replies = script.get("replies", [])
        if script_state["pos"] >= len(replies):
            return None
        script_state["pos"] += 1
        return replies[script_state["pos"] - 1]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def answer(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            reply = {"status": 200, "body": ""}
            with lock:
                scripted = scripted_reply()
            if scripted is not None:
                reply.update(scripted)
            else:
                try:
                    with open(reply_file, encoding="utf-8") as f:
                        reply.update(json.load(f))
                except (OSError, ValueError):
                    pass
            record = {
                "method": self.command,
                "target": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("latin-1"),
                "status": int(reply["status"]),
            }
            with lock:
                with open(records, "a", encoding="utf-8") as f:
                    f.write(json.dumps(record) + "\n")
            data = reply["body"].encode("latin-1")
            if reply.get("fill"):
                data = b"x" * int(reply["fill"])
            status = int(reply["status"])
            self.send_response(status)
            for name, value in reply.get("headers", []):
                self.send_header(name, value)
            if status in (204, 304) or status < 200:
                self.end_headers()
                return
            chunked = bool(reply.get("chunked"))
            pieces = max(1, int(reply.get("pieces", 1)))
            pause = int(reply.get("pause_ms", 0)) / 1000.0
            if pieces > 1:
                step = max(1, -(-len(data) // pieces))
            else:
                step = (1 << 20) if chunked else max(1, len(data))
            parts = [data[at:at + step] for at in range(0, len(data), step)]

            def write_parts():
                for i, part in enumerate(parts):
                    if i and pause:
                        time.sleep(pause)
                    if chunked:
                        part = b"%x\r\n" % len(part) + part + b"\r\n"
                    self.wfile.write(part)

            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                try:
                    write_parts()
                    self.wfile.write(b"0\r\n\r\n")
                except OSError:
                    self.close_connection = True
                return
            if "content_length" in reply:
                self.send_header("Content-Length", str(int(reply["content_length"])))
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            try:
                write_parts()
            except OSError:
                self.close_connection = True

        do_POST = do_PUT = do_GET = do_DELETE = do_OPTIONS = answer

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
