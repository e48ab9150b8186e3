#!/usr/bin/python3
"""A small SMTP server for the tests: stores every accepted message as a raw
.eml file (plus its envelope as .json) in a folder, on 127.0.0.1 only, and
notes each connection, AUTH, QUIT, close and close for idleness as one line of the file "events".
A fault can be chosen that a provider's server may show.

Prints "PORT <n>" on stdout once it accepts connections.
"""

import argparse
import asyncio
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Handler:
    def __init__(self, folder, reject, defer):
        self.folder = folder
        self.reject = {r.lower() for r in reject}
        self.defer = {r.lower() for r in defer}
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.reject:
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        if address.lower() in self.defer:
            return "450 4.2.0 <%s>: Recipient address rejected: Greylisted" % address
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 OK"

    async def handle_DATA(self, server, session, envelope):
        if server.fault == "no-reply-after-data":
            await asyncio.sleep(3600)
        self.count += 1
        base = os.path.join(self.folder, "%06d" % self.count)
        content = envelope.original_content
        if isinstance(content, str):
            content = content.encode("utf-8", "surrogateescape")
        with open(base + ".eml.part", "wb") as f:
            f.write(content)
        with open(base + ".json.part", "w", encoding="utf-8") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                       "auth": session.authenticated}, f)
        # Renamed last so that a reader never sees half a message.
        os.replace(base + ".json.part", base + ".json")
        os.replace(base + ".eml.part", base + ".eml")
        return "250 2.0.0 OK: queued as %d" % self.count


class SlowSMTP(SMTP):
    delay = 0.0
    events = None
    fault = None

    def record(self, what):
        with open(self.events, "a", encoding="ascii") as f:
            f.write(what + "\n")

    def connection_made(self, transport):
        # Called once more with the TLS transport after STARTTLS.
        if self.transport is None:
            self.record("connect")
            self.mail_count = 0
        super().connection_made(transport)

    def _timeout_cb(self):
        self.record("idle-close")
        super()._timeout_cb()

    def connection_lost(self, error):
        self.record("close")
        super().connection_lost(error)

    async def push(self, status):
        if self.delay > 0:
            await asyncio.sleep(self.delay)
        await super().push(status)

    async def smtp_AUTH(self, arg):
        self.record("auth")
        await super().smtp_AUTH(arg)

    async def smtp_QUIT(self, arg):
        self.record("quit")
        await super().smtp_QUIT(arg)

    async def smtp_MAIL(self, arg):
        self.mail_count += 1
        if self.mail_count > 1 and self.fault == "421-reused-mail":
            await self.push("421 4.4.2 testsmtp.localhost Error: timeout exceeded")
            self.transport.close()
            return
        if self.mail_count > 1 and self.fault == "close-reused-mail":
            self.transport.close()
            return
        if self.mail_count > 1 and self.fault == "stall-reused-mail":
            await asyncio.sleep(3600)
            return
        await super().smtp_MAIL(arg)

    async def smtp_DATA(self, arg):
        if self.fault == "close-during-data" and self.envelope.rcpt_tos:
            await self.push("354 End data with <CR><LF>.<CR><LF>")
            await self._reader.read(1)
            self.transport.close()
            return
        await super().smtp_DATA(arg)


def tls_context(cert, key):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return context


async def mute_client(reader, writer):
    # Accepts and then says nothing at all.
    try:
        await reader.read()
    finally:
        writer.close()


async def main(args):
    loop = asyncio.get_running_loop()
    if args.mode == "mute":
        server = await asyncio.start_server(mute_client, "127.0.0.1", args.port)
    else:
        handler = Handler(args.dir, args.reject, args.defer)
        kwargs = {"hostname": "testsmtp.localhost", "data_size_limit": 512 * 1024 * 1024,
                  "enable_SMTPUTF8": args.smtputf8}
        if args.idle_timeout > 0:
            kwargs.update(timeout=args.idle_timeout)
        if args.user:
            expected = LoginPassword(args.user.encode(), args.password.encode())

            def authenticator(server, session, envelope, mechanism, auth_data):
                if isinstance(auth_data, LoginPassword) and auth_data == expected:
                    return AuthResult(success=True)
                return AuthResult(success=False, handled=False)

            kwargs.update(authenticator=authenticator, auth_required=True)
            if args.login_only:
                kwargs.update(auth_exclude_mechanism=["PLAIN"])
        else:
            kwargs.update(authenticator=None)
        ssl_context = None
        if args.mode == "starttls":
            kwargs.update(tls_context=tls_context(args.cert, args.key), auth_require_tls=True)
        elif args.mode == "implicit":
            ssl_context = tls_context(args.cert, args.key)
            kwargs.update(auth_require_tls=False)
        else:
            kwargs.update(auth_require_tls=False)
        SlowSMTP.delay = args.delay
        SlowSMTP.events = os.path.join(args.dir, "events")
        SlowSMTP.fault = args.fault

        def factory():
            return SlowSMTP(handler, loop=loop, **kwargs)

        server = await loop.create_server(factory, "127.0.0.1", args.port, ssl=ssl_context)
    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--mode", choices=["plain", "starttls", "implicit", "mute"], default="plain")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--reject", action="append", default=[])
    parser.add_argument("--defer", action="append", default=[])
    parser.add_argument("--login-only", action="store_true")
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--idle-timeout", type=float, default=0.0)
    parser.add_argument("--smtputf8", action="store_true")
    parser.add_argument("--fault", choices=["421-reused-mail", "close-reused-mail", "stall-reused-mail",
                                            "close-during-data", "no-reply-after-data"])
    try:
        asyncio.run(main(parser.parse_args()))
    except KeyboardInterrupt:
        sys.exit(0)
