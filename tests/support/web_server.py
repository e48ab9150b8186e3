#!/usr/bin/python3
"""A small web server for the tests: serves the files of a folder, one subfolder per
host name (the request's Host header, without a port), over https with the given
certificate or, with --plain, over http; on a loopback address only. A file
"<path>.redirect" answers its path with a 301 to the address it holds. Every request
is noted as one line "<host> <path and query>" in the file "requests" of the folder.

Prints "PORT <n>" on stdout once it accepts connections.
"""

import argparse
import http.server
import ipaddress
import os
import ssl
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        host = (self.headers.get("Host") or "").split(":")[0].lower()
        with self.server.lock, open(os.path.join(self.server.root, "requests"), "a") as log:
            log.write("%s %s\n" % (host, self.path))
        path = self.path.split("?")[0]
        local = os.path.normpath(os.path.join(self.server.root, host, path.lstrip("/")))
        if not local.startswith(os.path.join(self.server.root, host) + os.sep):
            return self.answer(404, b"")
        if os.path.isfile(local + ".redirect"):
            with open(local + ".redirect") as target:
                location = target.read().strip()
            self.send_response(301)
            self.send_header("Location", location)
            self.end_headers()
            return
        if not os.path.isfile(local):
            return self.answer(404, b"")
        with open(local, "rb") as body:
            self.answer(200, body.read())

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--plain", action="store_true")
    args = parser.parse_args()
    if not ipaddress.ip_address(args.host).is_loopback:
        parser.error("--host %s: the tests listen on loopback addresses only" % args.host)
    server = http.server.ThreadingHTTPServer((args.host, args.port), Handler)
    server.root = os.path.abspath(args.dir)
    server.lock = threading.Lock()
    if not args.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    # Ends with the test, which closes standard input or dies.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
