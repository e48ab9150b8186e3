#!/usr/bin/python3
"""A small OAuth 2 token issuer for the tests, on 127.0.0.1 only, that plays a
provider's part in a sign-in with the authorization code flow and PKCE:

  GET  /authorize   redirects to redirect_uri with a code and the state, or with
                    error=access_denied (--deny, or while the file DIR/deny exists);
  POST /token       authorization_code: checks client, code, redirect_uri and the PKCE
                    verifier (S256); refresh_token: a new access token, or
                    invalid_grant while the file DIR/revoked exists; 503 for
                    either while the file DIR/down exists;
  GET|POST /introspect
                    RFC 7662 token introspection as Dovecot's oauth2 passdb asks it
                    (introspection_mode get: the token appended to the address,
                    e.g. ".../introspect?token="; post: "token=" in the body; auth: an
                    Authorization: Bearer header). While the file
                    DIR/refuse-next exists, the next good token is called
                    inactive, once.

Access tokens live --lifetime seconds. A code exchange or a renewal can be made to
answer wrongly (--fault, --refresh-fault). Every event is one line of the file
DIR/events: authorize, denied, signin, pkce-refused, token-refused, refresh,
refresh-refused, introspect, introspect-active, down.

Prints "PORT <n>" on stdout once it accepts connections, and ends when its
standard input ends.
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import secrets
import sys
import threading
import time
import urllib.parse

FAULTS = ("not-json", "no-access-token", "no-expires-in", "no-refresh-token", "error-500", "stall")
CODE_LIFETIME = 120.0


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


class Issuer:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.codes = {}          # code -> dict(client_id, redirect_uri, challenge, scope, expires)
        self.access_tokens = {}  # token -> dict(scope, expires)
        self.refresh_tokens = {} # token -> scope

    def note(self, event):
        with self.lock:
            with open(os.path.join(self.args.dir, "events"), "a") as events:
                events.write(event + "\n")

    def switched_on(self, name):
        return os.path.exists(os.path.join(self.args.dir, name))

    def id_token(self, scope):
        now = int(time.time())
        header = {"alg": "RS256", "typ": "JWT"}
        claims = {"iss": "http://127.0.0.1", "sub": "sub-" + self.args.mailbox, "aud": self.args.client_id,
                  "iat": now, "exp": now + 3600, "email": self.args.mailbox,
                  "preferred_username": self.args.mailbox}
        parts = [b64url(json.dumps(part).encode()) for part in (header, claims)]
        return ".".join(parts + [b64url(b"not checked")])

    def issue(self, scope, with_refresh):
        # Google's refresh tokens hold "/"; a "+" as well makes a form encoding that
        # leaves it as it is (a blank to the reader) fail.
        access = "at-" + secrets.token_urlsafe(32)
        answer = {"access_token": access, "token_type": "Bearer",
                  "expires_in": self.args.lifetime, "scope": scope}
        with self.lock:
            self.access_tokens[access] = {"scope": scope, "expires": time.monotonic() + self.args.lifetime}
            if with_refresh:
                refresh = "1//rt+" + secrets.token_urlsafe(32)
                self.refresh_tokens[refresh] = scope
                answer["refresh_token"] = refresh
        if self.args.id_token and "openid" in scope.split():
            answer["id_token"] = self.id_token(scope)
        return answer


class Handler(http.server.BaseHTTPRequestHandler):
    issuer = None

    def log_message(self, format, *args):
        pass

    def send(self, status, body, content_type="application/json", headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def send_json(self, status, obj):
        self.send(status, json.dumps(obj))

    def form(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        return {key: values[0] for key, values in urllib.parse.parse_qs(body, keep_blank_values=True).items()}

    def client_ok(self, form):
        args = self.issuer.args
        client_id, secret = form.get("client_id", ""), form.get("client_secret", "")
        basic = self.headers.get("Authorization", "")
        if basic.startswith("Basic "):
            client_id, _, secret = base64.b64decode(basic[6:]).decode().partition(":")
            client_id, secret = urllib.parse.unquote(client_id), urllib.parse.unquote(secret)
        return client_id == args.client_id and (not args.client_secret or secret == args.client_secret)

    # --- authorize ---------------------------------------------------------------

    def authorize(self, query):
        issuer = self.issuer
        issuer.note("authorize")
        redirect_uri = query.get("redirect_uri", "")
        target = urllib.parse.urlsplit(redirect_uri)
        # A provider never redirects to an address it does not know: it shows an error page.
        if (query.get("client_id") != issuer.args.client_id or target.scheme != "http"
                or target.hostname not in ("127.0.0.1", "localhost", "::1")):
            return self.send(400, "<html><body>Unknown client or redirect</body></html>", "text/html")
        answer = {}
        if issuer.args.deny or issuer.switched_on("deny"):
            issuer.note("denied")
            answer["error"] = "access_denied"
            answer["error_description"] = "The user declined."
        elif query.get("response_type") != "code":
            answer["error"] = "unsupported_response_type"
        elif not query.get("code_challenge") or query.get("code_challenge_method") != "S256":
            answer["error"] = "invalid_request"
            answer["error_description"] = "PKCE S256 is required."
        else:
            # Like Google's codes, with a "/" that the redirect percent-encodes.
            code = "4/" + secrets.token_urlsafe(24)
            with issuer.lock:
                issuer.codes[code] = {"redirect_uri": redirect_uri, "challenge": query["code_challenge"],
                                      "scope": query.get("scope", ""),
                                      "expires": time.monotonic() + CODE_LIFETIME}
            answer["code"] = code
        if "state" in query:
            answer["state"] = query["state"]
        separator = "&" if target.query else "?"
        location = redirect_uri + separator + urllib.parse.urlencode(answer)
        self.send(302, "", "text/plain", [("Location", location)])

    # --- token -------------------------------------------------------------------

    def faulty(self, fault, answer):
        """Answers as fault says; False when there is no fault."""
        if not fault:
            return False
        if fault == "stall":
            time.sleep(3600)
        elif fault == "error-500":
            self.send(500, "<html><body>Internal Server Error</body></html>", "text/html")
        elif fault == "not-json":
            self.send(200, "<html><body>Signed in</body></html>", "text/html")
        else:
            key = {"no-access-token": "access_token", "no-expires-in": "expires_in",
                   "no-refresh-token": "refresh_token"}[fault]
            answer.pop(key, None)
            self.send_json(200, answer)
        return True

    def token(self):
        issuer = self.issuer
        form = self.form()
        if issuer.switched_on("down"):
            issuer.note("down")
            return self.send(503, "<html><body>Service Unavailable</body></html>", "text/html")
        if not self.client_ok(form):
            issuer.note("token-refused")
            return self.send_json(401, {"error": "invalid_client"})
        grant = form.get("grant_type")
        if grant == "authorization_code":
            return self.code_grant(form)
        if grant == "refresh_token":
            return self.refresh_grant(form)
        issuer.note("token-refused")
        self.send_json(400, {"error": "unsupported_grant_type"})

    def code_grant(self, form):
        issuer = self.issuer
        with issuer.lock:
            grant = issuer.codes.pop(form.get("code", ""), None)
        if grant is None or grant["expires"] < time.monotonic() or grant["redirect_uri"] != form.get("redirect_uri"):
            issuer.note("token-refused")
            return self.send_json(400, {"error": "invalid_grant", "error_description": "Unknown code."})
        verifier = form.get("code_verifier", "")
        if b64url(hashlib.sha256(verifier.encode("ascii", "replace")).digest()) != grant["challenge"]:
            issuer.note("pkce-refused")
            return self.send_json(400, {"error": "invalid_grant", "error_description": "PKCE verification failed."})
        answer = issuer.issue(grant["scope"], with_refresh=True)
        if not self.faulty(issuer.args.fault, answer):
            issuer.note("signin")
            self.send_json(200, answer)

    def refresh_grant(self, form):
        issuer = self.issuer
        refresh = form.get("refresh_token", "")
        with issuer.lock:
            scope = issuer.refresh_tokens.get(refresh)
        if scope is None or issuer.switched_on("revoked"):
            issuer.note("refresh-refused")
            return self.send_json(400, {"error": "invalid_grant",
                                        "error_description": "The refresh token has been revoked."})
        answer = issuer.issue(scope, with_refresh=issuer.args.rotate)
        if issuer.args.rotate:
            with issuer.lock:
                issuer.refresh_tokens.pop(refresh, None)
        if not self.faulty(issuer.args.refresh_fault, answer):
            issuer.note("refresh")
            self.send_json(200, answer)

    # --- introspection -----------------------------------------------------------

    def introspect(self, token):
        issuer = self.issuer
        issuer.note("introspect")
        with issuer.lock:
            entry = issuer.access_tokens.get(token)
        active = entry is not None and entry["expires"] > time.monotonic()
        if active and issuer.switched_on("refuse-next"):
            # Revoked by the provider before its time, this once.
            os.remove(os.path.join(issuer.args.dir, "refuse-next"))
            active = False
        # Dovecot 2.3 checks the user name before the active attribute and takes a
        # missing one for an internal (temporary) failure: an inactive answer names
        # one too, so that the login is refused for good.
        answer = {"active": active, "username": issuer.args.mailbox if entry else ""}
        if active:
            issuer.note("introspect-active")
            answer.update({"email": issuer.args.mailbox, "scope": entry["scope"], "token_type": "Bearer",
                           "client_id": issuer.args.client_id, "sub": "sub-" + issuer.args.mailbox,
                           "exp": int(time.time() + entry["expires"] - time.monotonic())})
        self.send_json(200, answer)

    def bearer(self):
        header = self.headers.get("Authorization", "")
        return header[7:].strip() if header.lower().startswith("bearer ") else ""

    # --- dispatch ----------------------------------------------------------------

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = {key: values[0] for key, values in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        if url.path == "/authorize":
            return self.authorize(query)
        if url.path.startswith("/introspect"):
            token = query.get("token") or urllib.parse.unquote(url.path[len("/introspect/"):]) or self.bearer()
            return self.introspect(token)
        self.send(404, "not found", "text/plain")

    def do_HEAD(self):
        # What the program asks first to see whether the service answers at all.
        self.send_response(405)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/token":
            return self.token()
        if url.path.startswith("/introspect"):
            form = self.form()
            return self.introspect(form.get("token") or self.bearer())
        self.send(404, "not found", "text/plain")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--client-id", default="quorvel-test")
    parser.add_argument("--client-secret", default="")
    parser.add_argument("--mailbox", default="anna@example.org")
    parser.add_argument("--lifetime", type=float, default=3600.0)
    parser.add_argument("--deny", action="store_true")
    parser.add_argument("--no-id-token", dest="id_token", action="store_false")
    parser.add_argument("--rotate", action="store_true", help="a new refresh token with every renewal")
    parser.add_argument("--fault", choices=FAULTS, help="how the code exchange answers wrongly")
    parser.add_argument("--refresh-fault", choices=FAULTS, help="how a renewal answers wrongly")
    args = parser.parse_args()
    # expires_in as the providers send it: a whole number of seconds.
    args.lifetime = max(1, int(round(args.lifetime)))

    Handler.issuer = Issuer(args)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)

    def watch_input():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_input, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
