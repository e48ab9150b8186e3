#!/usr/bin/python3
"""A private Dovecot instance for the tests, run from --dir (a fresh temporary
folder) with the configuration of tests/support/dovecot/: IMAP with STARTTLS, IMAPS,
LMTP and a login service for Postfix's SASL, each on a free port of 127.0.0.1, one
passwd-file user whose mailbox is a maildir. Nothing of the system's own Dovecot is
touched or started.

Every Dovecot process runs as one unprivileged user: the caller's, or "nobody" when
the caller is root (Dovecot gives no mail to root). The mailbox belongs to that user.

Writes the ports to --dir/ports.json and prints "PORT <imaps port>" on stdout once
Dovecot greets on all of them, then runs until its standard input ends (also when
the test process dies) or it is terminated, stops the instance and removes --dir.

Layout of --dir: conf/ (dovecot.conf, users, oauth2.conf, certificate), run/,
state/, home/Maildir/ (the user's INBOX), dovecot.log, ports.json.
"""

import argparse
import base64
import json
import os
import pwd
import grp
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import time

TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dovecot", "dovecot.conf.in")
DOVECOT = "/usr/sbin/dovecot"
PORT_NAMES = ("imap", "imaps", "lmtp", "auth")


class StartError(Exception):
    pass


def free_ports(count):
    probes = []
    try:
        for _ in range(count):
            probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            probe.bind(("127.0.0.1", 0))
            probes.append(probe)
        return [probe.getsockname()[1] for probe in probes]
    finally:
        for probe in probes:
            probe.close()


def listening(port):
    """Whether something listens on 127.0.0.1:port, seen without connecting."""
    wanted = "0100007F:%04X" % port
    with open("/proc/net/tcp", encoding="ascii") as f:
        return any(fields[1] == wanted and fields[3] == "0A"
                   for fields in (line.split() for line in f.readlines()[1:]))


def run_user():
    if os.geteuid() != 0:
        entry = pwd.getpwuid(os.geteuid())
        return entry.pw_name, grp.getgrgid(os.getegid()).gr_name, entry.pw_uid, os.getegid()
    entry = pwd.getpwnam("nobody")
    return entry.pw_name, grp.getgrgid(entry.pw_gid).gr_name, entry.pw_uid, entry.pw_gid


class Instance:
    def __init__(self, args):
        self.args = args
        self.dir = os.path.abspath(args.dir)
        self.conf = os.path.join(self.dir, "conf")
        self.user, self.group, self.uid, self.gid = run_user()
        self.ports = {}
        self.process = None

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def set_up(self):
        os.chmod(self.dir, 0o755)
        for sub in ("conf", "run", "state", "home/Maildir/cur", "home/Maildir/new", "home/Maildir/tmp"):
            os.makedirs(self.path(sub), exist_ok=True)
        # The certificate of the test process lies in a folder only it can read.
        shutil.copyfile(self.args.cert, self.path("conf", "cert.pem"))
        shutil.copyfile(self.args.key, self.path("conf", "key.pem"))
        os.chmod(self.path("conf", "key.pem"), 0o600)
        password = base64.b64encode(self.args.password.encode("utf-8")).decode("ascii")
        # user:password:uid:gid:gecos:home:shell; the password base64-encoded, so that
        # no character of it can end a field.
        with open(self.path("conf", "users"), "w", encoding="utf-8") as f:
            f.write("%s:{PLAIN.b64}%s::::%s::\n" % (self.args.user, password, self.path("home")))
        if self.args.oauth2_introspection_url:
            with open(self.path("conf", "oauth2.conf"), "w", encoding="utf-8") as f:
                f.write("introspection_url = %s\n" % self.args.oauth2_introspection_url)
                f.write("introspection_mode = %s\n" % self.args.oauth2_introspection_mode)
                f.write("username_attribute = username\n")
                f.write("active_attribute = active\n")
                f.write("active_value = true\n")
        open(self.path("dovecot.log"), "a").close()
        for root, folders, files in os.walk(self.dir):
            for name in folders + files:
                os.chown(os.path.join(root, name), self.uid, self.gid)
        os.chown(self.dir, self.uid, self.gid)

    def config(self):
        mechanisms = " ".join(self.args.mechanism)
        password_mechanisms = ""
        oauth2 = ""
        if self.args.oauth2_introspection_url:
            token_mechanisms = " ".join(self.args.oauth2_mechanism)
            mechanisms += " " + token_mechanisms
            password_mechanisms = "  mechanisms = %s" % " ".join(self.args.mechanism)
            oauth2 = ("passdb {\n  driver = oauth2\n  mechanisms = %s\n"
                      "  args = %s\n}" % (token_mechanisms, self.path("conf", "oauth2.conf")))
        fields = {"DIR": self.dir, "INSTANCE": "quorvel-test-%d" % self.ports["imaps"],
                  "USER": self.user, "GROUP": self.group, "MECHANISMS": mechanisms,
                  "PASSWORD_MECHANISMS": password_mechanisms, "OAUTH2_PASSDB": oauth2}
        for name, port in self.ports.items():
            fields[name.upper() + "_PORT"] = port
        with open(TEMPLATE, encoding="utf-8") as f:
            text = f.read()
        for name, value in fields.items():
            text = text.replace("@%s@" % name, str(value))
        return text

    def start(self):
        for _ in range(3):
            self.ports = dict(zip(PORT_NAMES, free_ports(len(PORT_NAMES))))
            conf = self.path("conf", "dovecot.conf")
            with open(conf, "w", encoding="utf-8") as f:
                f.write(self.config())
            os.chown(conf, self.uid, self.gid)
            # As root the master starts as the unprivileged user already.
            identity = {"user": self.uid, "group": self.gid, "extra_groups": []} if os.geteuid() == 0 else {}
            self.process = subprocess.Popen(
                [DOVECOT, "-F", "-c", conf], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT, start_new_session=True, cwd=self.dir, **identity)
            if self.wait_until_ready(15):
                with open(self.path("ports.json"), "w", encoding="ascii") as f:
                    json.dump(self.ports, f)
                return
            output = self.stop()
            if "Address already in use" not in output + self.log_tail():
                raise StartError("Dovecot did not start within 15 s:\n%s\n%s" % (output, self.log_tail()))
        raise StartError("no free ports for Dovecot:\n" + self.log_tail())

    def wait_until_ready(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            if all(listening(port) for port in self.ports.values()) and self.greets(deadline):
                return True
            time.sleep(0.02)
        return False

    def greets(self, deadline):
        """Whether IMAPS greets with its capabilities, which it does only once its
        login service answers: a client that comes earlier is told to wait first."""
        context = ssl.create_default_context(cafile=self.path("conf", "cert.pem"))
        try:
            with socket.create_connection(("127.0.0.1", self.ports["imaps"]), timeout=5) as raw:
                with context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
                    greeting = b""
                    while b"[CAPABILITY" not in greeting and time.monotonic() < deadline:
                        chunk = tls.recv(4096)
                        if not chunk:
                            return False
                        greeting += chunk
                    tls.sendall(b"a LOGOUT\r\n")
                    return b"[CAPABILITY" in greeting
        except (OSError, ssl.SSLError):
            return False

    def log_tail(self, lines=20):
        try:
            with open(self.path("dovecot.log"), encoding="utf-8", errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return "(no log)"

    def stop(self):
        """Ends the master and whatever it started; returns what it printed."""
        if self.process is None:
            return ""
        process, self.process = self.process, None
        if process.poll() is None:
            process.terminate()
            # The master takes a second to end its processes one by one; a test's
            # instance has nothing to keep, so what has not ended by then is killed.
            try:
                process.wait(0.1)
            except subprocess.TimeoutExpired:
                pass
        try:
            os.killpg(process.pid, signal.SIGKILL)  # any child the master left behind
        except OSError:
            pass
        process.wait()
        ready, _, _ = select.select([process.stdout], [], [], 0)
        return process.stdout.read().decode("utf-8", "replace") if ready else ""


def terminate(signum, frame):
    raise SystemExit(0)


def main(args):
    instance = Instance(args)
    signal.signal(signal.SIGTERM, terminate)
    try:
        instance.set_up()
        instance.start()
        print("PORT %d" % instance.ports["imaps"], flush=True)
        sys.stdin.buffer.read()
        return 0
    except StartError as error:
        print(str(error), file=sys.stderr, flush=True)
        return 1
    finally:
        instance.stop()
        shutil.rmtree(instance.dir, ignore_errors=True)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--mechanism", action="append", default=[])
    parser.add_argument("--oauth2-introspection-url", default="")
    parser.add_argument("--oauth2-introspection-mode", default="post")
    parser.add_argument("--oauth2-mechanism", action="append", default=[])
    arguments = parser.parse_args()
    arguments.oauth2_mechanism = arguments.oauth2_mechanism or ["xoauth2", "oauthbearer"]
    arguments.mechanism = arguments.mechanism or ["plain", "login"]
    try:
        sys.exit(main(arguments))
    except KeyboardInterrupt:
        sys.exit(0)
