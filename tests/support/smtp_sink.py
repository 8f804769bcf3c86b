#!/usr/bin/python3
"""A real SMTP server for tests, on 127.0.0.1, built on aiosmtpd.

  smtp_sink.py serve DIR [--port N] [--tls none|starttls|implicit] [--cert F --key F]
               [--login USER --password PASS]
    Listens (port 0: a free one), writes the port to DIR/port once it accepts connections,
    and stores every accepted message as DIR/mail-N.eml with its envelope in DIR/mail-N.json
    ({"mail_from", "rcpt_tos", "login"}), the JSON written last. With --login, AUTH (also
    without TLS) accepts only that login and password; without it, no AUTH is offered.
    Ends on SIGTERM.

  smtp_sink.py parse FILE
    Prints what Python's e-mail parser reads of a stored message, as JSON: "from", "to",
    "subject" (decoded), "body" (decoded text), "content_type", "charset", "cte", and
    "max_line" (the longest raw line in bytes, CR LF not counted).
"""
import argparse
import asyncio
import email
import email.policy
import json
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Store:
    def __init__(self, folder):
        self.folder = folder
        # A restarted server goes on numbering after the mails already kept.
        self.count = len([n for n in os.listdir(folder) if n.endswith(".json")])

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "mail-%d" % self.count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        login = ""
        if session.auth_data is not None and isinstance(session.auth_data, LoginPassword):
            login = session.auth_data.login.decode("utf-8", "replace")
        meta = {"mail_from": envelope.mail_from, "rcpt_tos": list(envelope.rcpt_tos),
                "login": login}
        with open(base + ".json.tmp", "w") as f:
            json.dump(meta, f)
        os.rename(base + ".json.tmp", base + ".json")
        return "250 OK"


def serve(args):
    os.makedirs(args.dir, exist_ok=True)
    context = None
    if args.tls != "none":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == args.login.encode()
              and auth_data.password == args.password.encode())
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    store = Store(args.dir)

    def factory():
        kwargs = {"hostname": "sink.test", "auth_require_tls": False}
        if args.login is not None:
            kwargs["authenticator"] = authenticate
        if args.tls == "starttls":
            kwargs["tls_context"] = context
            kwargs["require_starttls"] = True
        return SMTP(store, **kwargs)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        factory, host="127.0.0.1", port=args.port,
        ssl=context if args.tls == "implicit" else None, reuse_address=True))
    port = server.sockets[0].getsockname()[1]
    with open(os.path.join(args.dir, "port.tmp"), "w") as f:
        f.write(str(port))
    os.rename(os.path.join(args.dir, "port.tmp"), os.path.join(args.dir, "port"))
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.run_forever()
    server.close()


def parse(args):
    with open(args.file, "rb") as f:
        raw = f.read()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    body = msg.get_content() if not msg.is_multipart() else ""
    print(json.dumps({
        "from": str(msg["From"] or ""),
        "to": str(msg["To"] or ""),
        "subject": str(msg["Subject"] or ""),
        "body": body,
        "content_type": msg.get_content_type(),
        "charset": msg.get_content_charset() or "",
        "cte": str(msg["Content-Transfer-Encoding"] or ""),
        "max_line": max(len(line) for line in raw.split(b"\r\n")),
    }))


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    s = sub.add_parser("serve")
    s.add_argument("dir")
    s.add_argument("--port", type=int, default=0)
    s.add_argument("--tls", choices=["none", "starttls", "implicit"], default="none")
    s.add_argument("--cert")
    s.add_argument("--key")
    s.add_argument("--login")
    s.add_argument("--password", default="")
    p = sub.add_parser("parse")
    p.add_argument("file")
    args = parser.parse_args()
    if args.command == "serve":
        serve(args)
    else:
        parse(args)


if __name__ == "__main__":
    sys.exit(main())
