#!/usr/bin/python3
"""An SMTP peer that plays a script against one client, for tests of a client's
protocol handling line by line and write by write.

Listens on 127.0.0.1, prints "PORT <n>" on stdout, accepts one connection and plays
the steps of --script (a JSON list of strings):

    send <text>             writes text in one write
    send-bytewise <text>    writes text one byte at a time, with a short pause between
    send-split <n> <text>   writes text in two writes, split after n bytes, with a pause
    expect <prefix>         takes the client's next line; an error unless it starts
                            with prefix (any case)
    expect-data             takes message data up to and including the line "." (CR LF)
    expect-data-at <rate>   the same, read at no more than rate bytes a second
    answer-all <text>       answers every line the client sends with text, until it closes
    flood <bytes> <text>    writes text again and again until bytes went out or the
                            client is gone (which is no error)
    starttls                server side of a TLS handshake (as the first step: smtps)
    sleep <seconds>
    close                   closes the connection (what the client sends after it is dropped)
    wait-close [<seconds>]  waits (5 s) until the client closes the connection

In a text, \\r \\n \\t \\\\ and \\xNN stand for those bytes. The client's lines are read
from a buffer, so that commands it pipelined wait there for their "expect". What the
client sent beyond the script is an error.

The outcome is kept in --dir: result.json (rewritten after every step; "done" once
the script is over) with the client's lines, the script's errors, whether the
client closed the connection and how many bytes a flood wrote; the data of the
n-th expect-data in data-<n>.bin.
"""

import argparse
import json
import os
import socket
import ssl
import sys
import time

BYTE_PAUSE = 0.005
SPLIT_PAUSE = 0.1
FLOOD_BLOCK = 64 * 1024
# What a slow reader takes in one go, and what the system may hold for it: a small
# buffer keeps the client's data in the client's own system until it is read.
SLOW_READ = 16 * 1024


class ScriptStop(Exception):
    """The script cannot go on (client gone, nothing came in time)."""


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n in "rnt\\":
                out += {"r": b"\r", "n": b"\n", "t": b"\t", "\\": b"\\"}[n]
                i += 2
                continue
            if n == "x" and i + 4 <= len(text):
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
        out += c.encode("utf-8")
        i += 1
    return bytes(out)


def line_end(buffer, start):
    at = buffer.find(b"\n", start)
    return at + 1 if at >= 0 else -1


def data_end(buffer, start):
    """Message data ends with the line "." (CR LF), which may also be its first line."""
    if buffer.startswith(b".\r\n"):
        return 3
    at = buffer.find(b"\r\n.\r\n", start)
    return at + 5 if at >= 0 else -1


def shown(line):
    return line.rstrip(b"\r\n").decode("utf-8", "replace")


class Peer:
    def __init__(self, connection, args):
        self.connection = connection
        self.args = args
        self.buffer = b""
        self.eof = False
        self.closed_by_script = False
        self.received = []
        self.errors = []
        self.data_count = 0
        self.client_closed = False
        self.flooded = 0
        self.rate = None
        self.rate_start = 0.0
        self.rate_bytes = 0

    def save(self, done=False):
        result = {"received": self.received, "errors": self.errors, "data": self.data_count,
                  "client_closed": self.client_closed, "flooded": self.flooded, "done": done}
        path = os.path.join(self.args.dir, "result.json")
        with open(path + ".part", "w", encoding="utf-8") as f:
            json.dump(result, f)
        os.replace(path + ".part", path)

    def fill(self, timeout):
        """Reads what the client sent next into the buffer; False on timeout or close."""
        if self.eof or self.closed_by_script:
            return False
        self.connection.settimeout(max(timeout, 0.001))
        try:
            chunk = self.connection.recv(SLOW_READ if self.rate else 65536)
        except (socket.timeout, ssl.SSLWantReadError):
            return False
        except (OSError, ssl.SSLError):
            chunk = b""
        if not chunk:
            self.eof = True
            self.client_closed = True
            return False
        self.buffer += chunk
        if self.rate:
            self.rate_bytes += len(chunk)
            ahead = self.rate_bytes / self.rate - (time.monotonic() - self.rate_start)
            if ahead > 0:
                time.sleep(ahead)
        return True

    def read_until(self, find_end, timeout, what):
        """Takes the buffer up to the end find_end(buffer, start) finds, reading on as needed."""
        deadline = time.monotonic() + timeout
        start = 0
        while True:
            end = find_end(self.buffer, start)
            if end >= 0:
                break
            start = max(0, len(self.buffer) - 4)
            if not self.fill(deadline - time.monotonic()):
                if self.eof:
                    raise ScriptStop("%s: the client closed the connection" % what)
                if self.closed_by_script:
                    raise ScriptStop("%s: the script closed the connection" % what)
                if time.monotonic() >= deadline:
                    raise ScriptStop("%s: nothing came within %g s" % (what, timeout))
        taken, self.buffer = self.buffer[:end], self.buffer[end:]
        return taken

    def take_line(self, line):
        self.received.append(shown(line))
        if not line.endswith(b"\r\n"):
            self.errors.append("line without CR LF: %r" % line)

    def write(self, data, what):
        try:
            self.connection.sendall(data)
        except (OSError, ssl.SSLError) as error:
            raise ScriptStop("%s: %s" % (what, error))

    def step(self, step):
        verb, _, rest = step.partition(" ")
        if verb == "send":
            self.write(unescape(rest), step)
        elif verb == "send-bytewise":
            for byte in unescape(rest):
                self.write(bytes([byte]), step)
                time.sleep(BYTE_PAUSE)
        elif verb == "send-split":
            count, _, text = rest.partition(" ")
            data = unescape(text)
            self.write(data[:int(count)], step)
            time.sleep(SPLIT_PAUSE)
            self.write(data[int(count):], step)
        elif verb == "expect":
            line = self.read_until(line_end, self.args.timeout, step)
            self.take_line(line)
            if not shown(line).upper().startswith(rest.upper()):
                self.errors.append("%s: got %r" % (step, shown(line)))
        elif verb == "expect-data":
            self.take_data(step)
        elif verb == "expect-data-at":
            self.rate = float(rest)
            self.rate_start = time.monotonic()
            self.rate_bytes = 0
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SLOW_READ)
            try:
                self.take_data(step)
            finally:
                self.rate = None
        elif verb == "answer-all":
            self.answer_all(unescape(rest), step)
        elif verb == "flood":
            count, _, text = rest.partition(" ")
            self.flood(int(count), unescape(text))
        elif verb == "starttls":
            self.start_tls(step)
        elif verb == "sleep":
            time.sleep(float(rest))
        elif verb == "close":
            self.close()
        elif verb == "wait-close":
            self.wait_close(float(rest) if rest else 5.0)
        else:
            raise ScriptStop("unknown step %r" % step)

    def take_data(self, step):
        data = self.read_until(data_end, self.args.timeout, step)
        self.data_count += 1
        with open(os.path.join(self.args.dir, "data-%d.bin" % self.data_count), "wb") as f:
            f.write(data)

    def answer_all(self, reply, step):
        while True:
            try:
                line = self.read_until(line_end, self.args.timeout, step)
            except ScriptStop:
                if self.eof:
                    return
                raise
            self.take_line(line)
            try:
                self.connection.sendall(reply)
            except (OSError, ssl.SSLError):
                return

    def flood(self, count, text):
        block = text * max(1, FLOOD_BLOCK // max(1, len(text)))
        # A client that stops reading without closing holds the flood no longer
        # than an expect would wait.
        self.connection.settimeout(self.args.timeout)
        while self.flooded < count:
            try:
                self.connection.sendall(block)
            except (OSError, ssl.SSLError):
                return
            self.flooded += len(block)

    def start_tls(self, step):
        if self.buffer:
            self.errors.append("%s: the client sent %r before the handshake" % (step, self.buffer))
            self.buffer = b""
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(self.args.cert, self.args.key)
        self.connection.settimeout(self.args.timeout)
        try:
            self.connection = context.wrap_socket(self.connection, server_side=True)
        except (OSError, ssl.SSLError) as error:
            raise ScriptStop("%s: the handshake failed: %s" % (step, error))

    def wait_close(self, seconds):
        deadline = time.monotonic() + seconds
        while not self.eof and not self.closed_by_script and time.monotonic() < deadline:
            self.fill(deadline - time.monotonic())
        self.unexpected_input()
        if not self.eof:
            self.errors.append("wait-close: the client did not close the connection within %g s" % seconds)

    def unexpected_input(self):
        while b"\n" in self.buffer:
            line, _, self.buffer = self.buffer.partition(b"\n")
            self.received.append(shown(line))
            self.errors.append("unexpected input: %r" % shown(line))
        if self.buffer:
            self.errors.append("unexpected input: %r" % self.buffer)
            self.buffer = b""

    def close(self):
        """Closes with FIN, not RST: what the client sends meanwhile is read and dropped,
        so that it still gets every reply the script sent before."""
        if self.closed_by_script or self.connection is None:
            return
        self.closed_by_script = True
        try:
            self.connection.shutdown(socket.SHUT_WR)
            self.connection.settimeout(0.5)
            while self.connection.recv(65536):
                pass
        except (OSError, ssl.SSLError):
            pass
        self.connection.close()

    def play(self, steps):
        try:
            for step in steps:
                self.step(step)
                self.save()
            # What came after the last step, had the client sent more.
            while self.fill(0.05):
                pass
        except ScriptStop as stop:
            self.errors.append(str(stop))
        except ValueError as error:
            self.errors.append("a step of the script is wrong: %s" % error)
        self.unexpected_input()
        self.close()
        self.save(done=True)


def main(args):
    with open(args.script, encoding="utf-8") as f:
        steps = json.load(f)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    listener.settimeout(args.accept_timeout)
    try:
        connection, _ = listener.accept()
    except socket.timeout:
        peer = Peer(None, args)
        peer.errors.append("no client connected within %g s" % args.accept_timeout)
        peer.save(done=True)
        return
    listener.close()
    Peer(connection, args).play(steps)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--timeout", type=float, default=10.0, help="for each expect and the handshake")
    parser.add_argument("--accept-timeout", type=float, default=120.0)
    try:
        main(parser.parse_args())
    except KeyboardInterrupt:
        sys.exit(0)
