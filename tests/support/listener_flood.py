#!/usr/bin/python3
"""A local program that presses on the sign-in's listener while a sign-in is open:
it opens --idle connections that never send a byte, then sends one request line
of up to --flood bytes that never ends, as fast as the listener takes it.

Prints one line, "FLOODED <bytes that went out> OPEN <idle connections the
listener still holds>", and keeps its connections until its standard input ends.
"""

import argparse
import select
import socket
import sys
import time

CHUNK = 64 * 1024


def still_open(connection):
    """Whether the listener still holds the connection: no end and no reset has come."""
    readable, _, _ = select.select([connection], [], [], 0)
    if not readable:
        return True
    try:
        return connection.recv(1, socket.MSG_PEEK) != b""
    except OSError:
        return False


def flood(port, total):
    connection = socket.create_connection(("127.0.0.1", port))
    connection.settimeout(10)
    sent = 0
    try:
        connection.sendall(b"GET /anmeldung?state=")
        chunk = b"a" * CHUNK
        while sent < total:
            connection.sendall(chunk)
            sent += len(chunk)
    except OSError:
        pass
    connection.close()
    return sent


def main(args):
    idle = [socket.create_connection(("127.0.0.1", args.port)) for _ in range(args.idle)]
    sent = flood(args.port, args.flood)
    # What the listener ends, it ends at once; a moment for the resets to arrive.
    time.sleep(0.5)
    held = sum(1 for connection in idle if still_open(connection))
    print("FLOODED %d OPEN %d" % (sent, held), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--idle", type=int, default=200)
    parser.add_argument("--flood", type=int, default=64 * 1024 * 1024)
    main(parser.parse_args())
