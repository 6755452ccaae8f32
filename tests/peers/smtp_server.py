#!/usr/bin/python3
"""A real SMTP server for the tests, on loopback only (python3-aiosmtpd).

Prints "PORT <n>" once it listens (port 0 picks a free one), then serves
until its standard input reaches end of file or --lifetime seconds pass, so
it never outlives the test that started it.

Modes:
  plain     no TLS at all (STARTTLS not offered)
  starttls  STARTTLS offered (--cert/--key), AUTH only after it
  implicit  TLS from the first byte (--cert/--key)
  silent    accepts connections and never writes a byte

Into --out it writes events.jsonl (one JSON object a line: EHLO with the
TLS state, AUTH with mechanism, login and outcome, RCPT with the address,
QUIT) and one
msg-<n>.json per accepted message (mail_from, rcpt_tos, data_b64). Both are
written before the server answers, so a client that got its reply can read
them at once. The password is never written.
"""
import argparse
import asyncio
import base64
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=["plain", "starttls", "implicit", "silent"], required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user", help="the one login accepted")
    p.add_argument("--password", default="")
    p.add_argument("--only-login", action="store_true", help="offer AUTH LOGIN alone")
    p.add_argument("--auth-required", action="store_true", help="refuse mail without login")
    p.add_argument("--refuse", action="append", default=[], help="recipient refused with 550")
    p.add_argument("--delay", type=float, default=0.0, help="seconds before answering EHLO and DATA")
    p.add_argument("--smtputf8", action="store_true", help="offer SMTPUTF8")
    p.add_argument("--refuse-8bit", action="store_true",
                   help="refuse a message whose headers are not ASCII unless it came under SMTPUTF8")
    p.add_argument("--out", required=True)
    p.add_argument("--lifetime", type=float, default=120.0)
    return p.parse_args()


class Recorder:
    def __init__(self, args):
        self.args = args
        self.count = 0
        os.makedirs(args.out, exist_ok=True)

    def event(self, **kw):
        with open(os.path.join(self.args.out, "events.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(kw) + "\n")

    @staticmethod
    def tls(server):
        t = server.transport
        return t is not None and t.get_extra_info("ssl_object") is not None

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        if self.args.delay:
            await asyncio.sleep(self.args.delay)
        session.host_name = hostname  # a hook of this form must record it itself
        self.event(event="EHLO", hostname=hostname, tls=self.tls(server))
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        self.event(event="RCPT", address=address, smtputf8=bool(envelope.smtp_utf8), tls=self.tls(server))
        if address in self.args.refuse:
            return "550 5.1.1 <%s>: destinatario rechazado por la prueba" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.args.delay:
            await asyncio.sleep(self.args.delay)
        if self.args.refuse_8bit and not envelope.smtp_utf8:
            head = (envelope.original_content or b"").split(b"\r\n\r\n", 1)[0]
            if any(b >= 0x80 for b in head):
                return "554 5.6.7 cabeceras de 8 bits no admitidas"
        self.count += 1
        record = {
            "mail_from": envelope.mail_from,
            "smtputf8": bool(envelope.smtp_utf8),
            "rcpt_tos": envelope.rcpt_tos,
            "data_b64": base64.b64encode(envelope.original_content or b"").decode("ascii"),
            "tls": self.tls(server),
            "authenticated": bool(session.authenticated),
        }
        path = os.path.join(self.args.out, "msg-%d.json" % self.count)
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(record, f)
        os.replace(path + ".tmp", path)
        return "250 2.0.0 Aceptado"

    async def handle_QUIT(self, server, session, envelope):
        self.event(event="QUIT", tls=self.tls(server))
        return "221 Adios"

    def authenticate(self, server, session, envelope, mechanism, data):
        ok = (isinstance(data, LoginPassword) and self.args.user is not None
              and data.login == self.args.user.encode("utf-8")
              and data.password == self.args.password.encode("utf-8"))
        login = data.login.decode("utf-8", "replace") if isinstance(data, LoginPassword) else None
        self.event(event="AUTH", mechanism=mechanism, login=login, success=ok, tls=self.tls(server))
        return AuthResult(success=ok, handled=False)


class Silent(asyncio.Protocol):
    def connection_made(self, transport):
        self.transport = transport  # held open, never written to


def main():
    args = parse_args()
    rec = Recorder(args)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    ctx = None
    if args.mode in ("starttls", "implicit"):
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)

    if args.mode == "silent":
        factory = Silent
    else:
        kw = dict(hostname="peer.test", authenticator=rec.authenticate, auth_required=args.auth_required,
                  enable_SMTPUTF8=args.smtputf8)
        if args.only_login:
            kw["auth_exclude_mechanism"] = ["PLAIN"]
        if args.mode == "starttls":
            kw.update(tls_context=ctx, require_starttls=False, auth_require_tls=True)
        else:
            kw.update(auth_require_tls=False)

        def factory():
            return SMTP(rec, **kw)

    try:
        server = loop.run_until_complete(loop.create_server(
            factory, host=args.host, port=args.port, ssl=ctx if args.mode == "implicit" else None))
    except OSError as e:
        print("ERROR %s" % e, flush=True)
        sys.exit(3)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)

    def on_stdin():
        if not os.read(sys.stdin.fileno(), 4096):
            loop.stop()

    loop.add_reader(sys.stdin.fileno(), on_stdin)
    loop.call_later(args.lifetime, loop.stop)
    loop.run_forever()
    server.close()


if __name__ == "__main__":
    main()
