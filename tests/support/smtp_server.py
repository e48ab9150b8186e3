#!/usr/bin/python3
"""A small SMTP server for the tests: stores every accepted message as a raw
.eml file (plus its envelope as .json) in a folder, on a loopback address only
(127.0.0.1 unless --host names another of 127.0.0.0/8), and
notes each connection, HELO/EHLO, AUTH, MAIL FROM (and its refusal), RSET, NOOP,
QUIT, close and close for idleness as one line of the file "events", and "pipelined" for each
read of the connection that held MAIL FROM, RCPT TO and DATA together.
A fault can be chosen that a provider's server may show, the limits a provider sets
on one account or one connection (refused at MAIL FROM), replies per recipient, and
replies that stand in for the normal answer at each stage of the dialogue.

Prints "PORT <n>" on stdout once it accepts connections.
"""

import argparse
import asyncio
import ipaddress
import json
import os
import ssl
import sys
import time

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


STAGES = ("greeting", "EHLO", "AUTH", "MAIL", "RCPT", "DATA", "END")


class StageReplies:
    """Replies that stand in for the normal answer to the commands of one stage,
    counted over the server's life (all connections)."""

    def __init__(self, rows):
        self.rows = [(stage, int(skip), int(count), reply) for stage, skip, count, reply in rows]
        self.seen = dict.fromkeys(STAGES, 0)

    def take(self, stage):
        """Counts one command of stage; the reply to give instead of the normal one, or None."""
        index = self.seen[stage]
        self.seen[stage] += 1
        for row_stage, skip, count, reply in self.rows:
            if row_stage == stage and index >= skip and (count < 0 or index < skip + count):
                return reply
        return None


class ProviderLimits:
    """What a provider allows one account, answered at MAIL FROM; shared by all
    connections, as a provider counts per account and not per connection."""

    def __init__(self, args):
        self.window_count = args.window_count
        self.window_seconds = args.window_seconds
        self.later_window_count = args.later_window_count
        self.change_after = args.limit_change_after
        self.window_began = None
        self.in_window = 0
        self.throttle_after = args.throttle_after
        self.throttle_seconds = args.throttle_seconds
        self.pause_after = args.pause_after
        self.pause_seconds = args.pause_seconds
        self.paused_until = 0.0
        self.bucket_per_minute = args.bucket_per_minute
        self.bucket_burst = max(1, args.bucket_burst)
        self.daily_quota = args.daily_quota
        self.alternate = args.alternate_refusal
        self.accepted = 0
        self.alternations = 0
        self.throttled_until = 0.0
        self.tokens = float(self.bucket_burst)
        self.refilled_at = time.monotonic()

    def refill(self, now):
        if self.bucket_per_minute > 0:
            self.tokens = min(self.bucket_burst,
                              self.tokens + (now - self.refilled_at) * self.bucket_per_minute / 60.0)
        self.refilled_at = now

    def refusal(self):
        """The reply refusing a MAIL FROM now, or None when it may go ahead."""
        now = time.monotonic()
        if self.daily_quota > 0 and self.accepted >= self.daily_quota:
            return "550 5.4.5 Daily user sending quota exceeded."
        if now < self.throttled_until:
            return "451 4.7.1 Too many messages in a short time; sending is paused, try again later"
        if now < self.paused_until:
            return "451 4.7.1 Sending rate limit exceeded, try again later"
        if self.window_count > 0:
            if self.window_began is None or now >= self.window_began + self.window_seconds:
                # A window begins with the first MAIL FROM after the last one ended.
                self.window_began = now
                self.in_window = 0
            if self.in_window >= self.current_window_count():
                return "451 4.7.1 Message limit for this period reached, try again later"
        if self.bucket_per_minute > 0:
            self.refill(now)
            if self.tokens < 1:
                return "451 4.7.1 Message rate limit exceeded for this account, try again later"
        if self.alternate:
            self.alternations += 1
            if self.alternations % 2 == 1:
                return "451 4.7.1 Try again later"
        return None

    def current_window_count(self):
        if self.change_after > 0 and self.accepted >= self.change_after:
            return self.later_window_count
        return self.window_count

    def message_accepted(self):
        now = time.monotonic()
        self.accepted += 1
        self.in_window += 1
        if self.bucket_per_minute > 0:
            self.refill(now)
            self.tokens -= 1
        if self.throttle_after > 0 and self.accepted % self.throttle_after == 0:
            self.throttled_until = now + self.throttle_seconds
        if self.pause_after > 0 and self.accepted == self.pause_after:
            self.paused_until = now + self.pause_seconds


class Handler:
    def __init__(self, folder, args):
        self.folder = folder
        self.reject = {r.lower() for r in args.reject}
        self.defer = {r.lower() for r in args.defer}
        self.recipient_replies = {address.lower(): reply for address, reply in args.recipient_reply}
        self.pipelining = args.pipelining
        self.stages = StageReplies(args.stage_reply)
        self.limits = ProviderLimits(args)
        self.count = 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        # aiosmtpd takes pipelined commands in order but does not say so.
        session.host_name = hostname
        if self.pipelining:
            responses.insert(len(responses) - 1, "250-PIPELINING")
        return responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        refusal = self.limits.refusal()
        if refusal:
            return refusal
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 2.1.0 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        reply = self.recipient_replies.get(address.lower())
        if reply is not None:
            if reply.startswith("2"):
                envelope.rcpt_tos.append(address)
            return reply
        if address.lower() in self.reject:
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        if address.lower() in self.defer:
            return "450 4.2.0 <%s>: Recipient address rejected: Greylisted" % address
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 OK"

    async def handle_DATA(self, server, session, envelope):
        if server.fault == "no-reply-after-data":
            await asyncio.sleep(3600)
        reply = self.stages.take("END")
        if reply is not None:
            return reply
        self.count += 1
        self.limits.message_accepted()
        server.accepted_here += 1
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
    connection_limit = 0
    connection_limit_reply = None

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        for command, method in list(self._smtp_methods.items()):
            self._smtp_methods[command] = self.guarded(command, method)

    def guarded(self, command, method):
        async def call(arg):
            if self.closing:
                return  # after "421" the connection is over, whatever the client pipelined
            if self.refused_at_greeting and command != "QUIT":
                # After a refusing greeting a server takes nothing but QUIT.
                await self.push("503 5.5.1 Error: no service, send QUIT")
                return
            await method(arg)
        return call

    def record(self, what):
        with open(self.events, "a", encoding="ascii") as f:
            f.write(what + "\n")

    @property
    def stages(self):
        return self.event_handler.stages

    def connection_made(self, transport):
        # Called once more with the TLS transport after STARTTLS.
        if self.transport is None:
            self.record("connect")
            self.mail_count = 0
            self.greeted = False
            self.refused_at_greeting = False
            self.closing = False
            self.answering_mail = False
            self.accepted_here = 0
        self.unread_line = b""
        super().connection_made(transport)

    def data_received(self, data):
        self.note_pipelining(data)
        super().data_received(data)

    def note_pipelining(self, data):
        # Which commands ended in this one read; a line begun in an earlier read does not count.
        lines = (self.unread_line + data).split(b"\n")
        complete = lines[1:-1] if self.unread_line else lines[:-1]
        self.unread_line = lines[-1][-1000:]
        if {b"MAIL", b"RCPT", b"DATA"} <= {line[:4].upper() for line in complete}:
            self.record("pipelined")

    def _timeout_cb(self):
        self.record("idle-close")
        super()._timeout_cb()

    def connection_lost(self, error):
        self.record("close")
        super().connection_lost(error)

    async def push(self, status):
        if self.closing:
            return  # nothing more after a 421, pipelined commands or not
        if not self.greeted:
            self.greeted = True
            status = self.stages.take("greeting") or status
            self.refused_at_greeting = not status.startswith("2")
        if self.delay > 0:
            await asyncio.sleep(self.delay)
        # aiosmtpd itself pushes bytes for AUTH challenges.
        reply = status.decode("utf-8", "replace") if isinstance(status, bytes) else status
        if self.answering_mail and not reply.startswith("2"):
            self.record("mail-refused")  # before the client can read the reply and look
        await super().push(status)
        if reply.startswith("421"):
            # As real servers do: "421" is the last word of the connection.
            self.closing = True
            self.transport.close()

    async def stage_reply(self, stage):
        """Answers a command of stage with a configured reply instead; True if it did."""
        reply = self.stages.take(stage)
        if reply is None:
            return False
        await self.push(reply)
        return True

    async def smtp_HELO(self, arg):
        self.record("helo")
        if not await self.stage_reply("EHLO"):
            await super().smtp_HELO(arg)

    async def smtp_EHLO(self, arg):
        self.record("ehlo")
        if not await self.stage_reply("EHLO"):
            await super().smtp_EHLO(arg)

    async def smtp_AUTH(self, arg):
        self.record("auth")
        if not await self.stage_reply("AUTH"):
            await super().smtp_AUTH(arg)

    async def smtp_RSET(self, arg):
        self.record("rset")
        await super().smtp_RSET(arg)

    async def smtp_NOOP(self, arg):
        self.record("noop")
        await super().smtp_NOOP(arg)

    async def smtp_RCPT(self, arg):
        if not await self.stage_reply("RCPT"):
            await super().smtp_RCPT(arg)

    async def smtp_QUIT(self, arg):
        self.record("quit")
        await super().smtp_QUIT(arg)

    async def smtp_MAIL(self, arg):
        self.record("mail")
        self.answering_mail = True
        try:
            await self.answer_MAIL(arg)
        finally:
            self.answering_mail = False

    async def answer_MAIL(self, arg):
        if await self.stage_reply("MAIL"):
            return
        if 0 < self.connection_limit <= self.accepted_here:
            await self.push(self.connection_limit_reply)
            return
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
        if await self.stage_reply("DATA"):
            return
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
        server = await asyncio.start_server(mute_client, args.host, args.port)
    else:
        handler = Handler(args.dir, args)
        kwargs = {"hostname": "testsmtp.localhost", "data_size_limit": args.size_limit or 512 * 1024 * 1024,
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
        SlowSMTP.connection_limit = args.connection_limit
        SlowSMTP.connection_limit_reply = args.connection_limit_reply

        def factory():
            return SlowSMTP(handler, loop=loop, **kwargs)

        server = await loop.create_server(factory, args.host, args.port, ssl=ssl_context)
    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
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
    parser.add_argument("--pipelining", action="store_true")
    parser.add_argument("--size-limit", type=int, default=0)
    parser.add_argument("--throttle-after", type=int, default=0)
    parser.add_argument("--throttle-seconds", type=float, default=0.0)
    parser.add_argument("--window-count", type=int, default=0)
    parser.add_argument("--window-seconds", type=float, default=60.0)
    parser.add_argument("--later-window-count", type=int, default=0)
    parser.add_argument("--limit-change-after", type=int, default=0)
    parser.add_argument("--bucket-per-minute", type=float, default=0.0)
    parser.add_argument("--bucket-burst", type=int, default=1)
    parser.add_argument("--pause-after", type=int, default=0)
    parser.add_argument("--pause-seconds", type=float, default=0.0)
    parser.add_argument("--connection-limit", type=int, default=0)
    parser.add_argument("--connection-limit-reply", default="451 4.7.0 Too many messages on this connection")
    parser.add_argument("--daily-quota", type=int, default=0)
    parser.add_argument("--alternate-refusal", action="store_true")
    parser.add_argument("--recipient-reply", nargs=2, action="append", default=[],
                        metavar=("ADDRESS", "REPLY"))
    parser.add_argument("--stage-reply", nargs=4, action="append", default=[],
                        metavar=("STAGE", "SKIP", "COUNT", "REPLY"))
    arguments = parser.parse_args()
    if not ipaddress.ip_address(arguments.host).is_loopback:
        parser.error("--host %s: the tests listen on loopback addresses only" % arguments.host)
    for stage, skip, count, _ in arguments.stage_reply:
        if stage not in STAGES or not skip.isdigit() or not count.lstrip("-").isdigit():
            parser.error("--stage-reply %s %s %s: the stage is one of %s, skip and count are numbers"
                         % (stage, skip, count, ", ".join(STAGES)))
    try:
        asyncio.run(main(arguments))
    except KeyboardInterrupt:
        sys.exit(0)
