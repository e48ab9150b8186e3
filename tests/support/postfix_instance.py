#!/usr/bin/python3
"""A private Postfix instance for the tests, run from --dir (a fresh temporary
folder) with the configuration of tests/support/postfix/: it listens on a free port
of 127.0.0.1 and keeps everything it has (configuration, queue, mailboxes, log) in
--dir, so that nothing of the system's own Postfix is touched or started.

Prints "PORT <n>" on stdout once Postfix accepts connections, then runs until its
standard input ends (also when the test process dies) or it is terminated, stops
the instance and removes --dir. Postfix's master runs only as root.

With --dovecot-auth-port Postfix takes its logins from a Dovecot's SASL instead of
its own sasldb; with --lmtp-port and --lmtp-recipient the mail for that address (the
sender's, to which Postfix sends its bounces) goes over LMTP into a Dovecot. Every
--fail recipient is accepted and then bounced: its next hop, a second smtpd of the
instance under another name, refuses it with "550 5.1.1 … User unknown".

Layout of --dir: conf/ (main.cf, master.cf, mailboxes, transports, sasl/), queue/,
data/, mail/inbox/new/ (one file per delivered recipient), maillog.
"""

import argparse
import grp
import os
import pty
import pwd
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import time

TEMPLATES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "postfix")
POSTFIX = "/usr/sbin/postfix"
SASLPASSWD = "/usr/sbin/saslpasswd2"


class StartError(Exception):
    pass


def fill(template, fields):
    with open(os.path.join(TEMPLATES, template), encoding="utf-8") as f:
        text = f.read()
    for name, value in fields.items():
        text = text.replace("@%s@" % name, str(value))
    return text


def write(path, text, mode=0o644):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, mode)
    # Postfix reads a table or main.cf changed within this second again and again until
    # it is older (in steps of 300 ms): a file of a moment ago would cost each start 1.5 s.
    past = time.time() - 10
    os.utime(path, (past, past))


def ere_escape(text):
    return re.sub(r"([.\[\]()*+?{}|^$\\/])", r"\\\1", text)


def mailbox_table(domains, refused):
    """Every address of the domains has the one mailbox "inbox", but the refused ones."""
    lines = ["if !/^%s$/" % ere_escape(address) for address in refused]
    lines += ["/@%s$/ inbox/" % ere_escape(domain) for domain in domains]
    lines += ["endif"] * len(refused)
    return "\n".join(lines) + "\n"


def transport_table(args, refuser_port):
    """Where mail goes other than into the mailboxes of the virtual domains."""
    lines = ["%s smtp:[127.0.0.1]:%d" % (address.lower(), refuser_port) for address in args.fail]
    if args.lmtp_port:
        lines += ["%s lmtp:inet:127.0.0.1:%d" % (address.lower(), args.lmtp_port)
                  for address in args.lmtp_recipient]
    return "\n".join(lines) + "\n"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    """Whether something listens on 127.0.0.1:port, seen without connecting (a
    connection would be a session in the instance's log)."""
    wanted = "0100007F:%04X" % port
    with open("/proc/net/tcp", encoding="ascii") as f:
        return any(fields[1] == wanted and fields[3] == "0A"
                   for fields in (line.split() for line in f.readlines()[1:]))


def run_on_terminal(argv, timeout):
    """Runs argv with a terminal as its output: Postfix tells its errors only there
    (or to a syslog the test machine may not have). Returns exit code and output."""
    leader, follower = pty.openpty()
    process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=follower, stderr=follower,
                               close_fds=True)
    os.close(follower)
    output = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([leader], [], [], 0.05)
        chunk = b""
        if ready:
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # no writer left on the terminal
                pass
            output += chunk
        if not chunk and process.poll() is not None:
            break
        if ready and not chunk:
            time.sleep(0.01)
    os.close(leader)
    if process.poll() is None:
        process.kill()
    return process.wait(), output.decode("utf-8", "replace").replace("\r\n", "\n").strip()


def log_tail(folder, lines=15):
    try:
        with open(os.path.join(folder, "maillog"), encoding="utf-8", errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return "(no log)"


class Instance:
    def __init__(self, args):
        self.args = args
        self.dir = os.path.abspath(args.dir)
        self.conf = os.path.join(self.dir, "conf")
        self.port = 0

    def set_up(self):
        postfix = pwd.getpwnam("postfix")
        os.chmod(self.dir, 0o755)  # Postfix's daemons, not root, reach in for mailboxes and data
        for sub in ("conf", "conf/sasl", "queue", "data", "mail"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        for sub in ("data", "mail"):
            os.chown(os.path.join(self.dir, sub), postfix.pw_uid, postfix.pw_gid)
        # A login "anna@example.org" is user "anna" of realm "example.org" to Cyrus SASL;
        # a login without a domain gets the first domain as its realm.
        if "@" in self.args.user:
            name, _, realm = self.args.user.rpartition("@")
        else:
            name, realm = self.args.user, self.args.domain[0]
        fields = {"DIR": self.dir, "DOMAINS": ", ".join(self.args.domain), "UID": postfix.pw_uid,
                  "GID": postfix.pw_gid, "CERT": os.path.abspath(self.args.cert),
                  "KEY": os.path.abspath(self.args.key), "REALM": realm,
                  "RATE_LIMIT": self.args.message_rate_limit, "RATE_UNIT": self.args.rate_time_unit,
                  "SASL_TYPE": "cyrus", "SASL_PATH": "smtpd"}
        if self.args.dovecot_auth_port:
            # Dovecot knows its users by their whole address.
            fields.update({"SASL_TYPE": "dovecot", "REALM": "",
                           "SASL_PATH": "inet:127.0.0.1:%d" % self.args.dovecot_auth_port})
        write(os.path.join(self.conf, "main.cf"), fill("main.cf.in", fields))
        write(os.path.join(self.conf, "mailboxes"), mailbox_table(self.args.domain, self.args.refuse))
        write(os.path.join(self.conf, "failing"),
              "".join("%s 550 5.1.1 User unknown\n" % address.lower() for address in self.args.fail))
        write(os.path.join(self.conf, "sasl", "smtpd.conf"), fill("smtpd.conf.in", fields))
        if not self.args.dovecot_auth_port:
            self.add_user(name, realm, postfix.pw_gid)
        self.make_queue(postfix)

    def make_queue(self, postfix):
        """The queue folders as "postfix start" would make them; with them made, the
        start skips its integrity checks, which take seconds of postconf runs."""
        postdrop = grp.getgrnam("postdrop").gr_gid
        queue = os.path.join(self.dir, "queue")
        for name, mode, gid in (("active", 0o700, None), ("bounce", 0o700, None), ("corrupt", 0o700, None),
                                ("defer", 0o700, None), ("deferred", 0o700, None), ("flush", 0o700, None),
                                ("hold", 0o700, None), ("incoming", 0o700, None), ("private", 0o700, None),
                                ("saved", 0o700, None), ("trace", 0o700, None),
                                ("maildrop", 0o730, postdrop), ("public", 0o710, postdrop)):
            path = os.path.join(queue, name)
            os.makedirs(path, exist_ok=True)
            os.chown(path, postfix.pw_uid, postfix.pw_gid if gid is None else gid)
            os.chmod(path, mode)
        os.makedirs(os.path.join(queue, "pid"), mode=0o755, exist_ok=True)

    def add_user(self, name, realm, gid):
        database = os.path.join(self.conf, "sasl", "sasldb2")
        made = subprocess.run([SASLPASSWD, "-p", "-c", "-f", database, "-u", realm, name],
                              input=self.args.password.encode("utf-8"), capture_output=True)
        if made.returncode != 0:
            raise StartError("saslpasswd2 failed: " + made.stderr.decode("utf-8", "replace"))
        os.chown(database, 0, gid)  # smtpd reads it as user postfix
        os.chmod(database, 0o640)

    def start(self):
        for _ in range(3):
            self.port = free_port()
            refuser_port = free_port()
            write(os.path.join(self.conf, "master.cf"),
                  fill("master.cf.in", {"PORT": self.port, "REFUSER_PORT": refuser_port, "DIR": self.dir}))
            write(os.path.join(self.conf, "transports"), transport_table(self.args, refuser_port))
            write(os.path.join(self.dir, "queue", "quick-start"), "")
            code, output = run_on_terminal([POSTFIX, "-c", self.conf, "start"], 60)
            if code != 0:
                raise StartError("postfix start failed (%d): %s\n%s" % (code, output, log_tail(self.dir)))
            if self.wait_until_listening(15):
                return
            if "Address already in use" not in log_tail(self.dir):
                raise StartError("Postfix did not listen on 127.0.0.1:%d within 15 s:\n%s"
                                 % (self.port, log_tail(self.dir)))
            self.stop()  # another program took the port meanwhile: once more on another
        raise StartError("no free port for Postfix:\n" + log_tail(self.dir))

    def wait_until_listening(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if listening(self.port):
                return True
            if self.master_pid() is not None and not self.alive(self.master_pid()):
                return False
            time.sleep(0.02)
        return False

    def master_pid(self):
        try:
            with open(os.path.join(self.dir, "queue", "pid", "master.pid"), encoding="ascii") as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    @staticmethod
    def alive(pid):
        # A master that ended may wait as a zombie for a parent that never reaps it.
        try:
            with open("/proc/%d/stat" % pid, encoding="ascii") as f:
                return f.read().rpartition(")")[2].split()[0] != "Z"
        except OSError:
            return False

    @staticmethod
    def children(pid):
        found = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry, encoding="ascii") as f:
                        if int(f.read().rpartition(")")[2].split()[1]) == pid:
                            found.append(int(entry))
                except (OSError, ValueError, IndexError):
                    pass
        return found

    def stop(self):
        pid = self.master_pid()
        if pid is None or not self.alive(pid):
            return
        subprocess.run([POSTFIX, "-c", self.conf, "stop"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        deadline = time.monotonic() + 10
        while self.alive(pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        if self.alive(pid):
            for leftover in self.children(pid) + [pid]:
                try:
                    os.kill(leftover, signal.SIGKILL)
                except OSError:
                    pass


def terminate(signum, frame):
    raise SystemExit(0)


def main(args):
    if os.geteuid() != 0:
        print("Postfix runs only as root: its master process refuses every other user",
              file=sys.stderr, flush=True)
        return 1
    instance = Instance(args)
    signal.signal(signal.SIGTERM, terminate)
    try:
        instance.set_up()
        instance.start()
        print("PORT %d" % instance.port, flush=True)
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
    parser.add_argument("--domain", action="append", default=[])
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--message-rate-limit", type=int, default=0)
    parser.add_argument("--rate-time-unit", type=int, default=60)
    parser.add_argument("--fail", action="append", default=[])
    parser.add_argument("--dovecot-auth-port", type=int, default=0)
    parser.add_argument("--lmtp-port", type=int, default=0)
    parser.add_argument("--lmtp-recipient", action="append", default=[])
    arguments = parser.parse_args()
    arguments.domain = arguments.domain or ["example.org"]
    try:
        sys.exit(main(arguments))
    except KeyboardInterrupt:
        sys.exit(0)
