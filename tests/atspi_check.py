#!/usr/bin/python3
"""Reads the main window the way a screen reader does: through the AT-SPI bus,
with the program running on a virtual X display.

Checks that the window is a frame named by its caption, that it holds one status
bar with its four panels, and that the status texts of a test mailing reach the
bus as name changes of the status bar. The test mailing goes to a port on
127.0.0.1 that refuses connections, so nothing leaves the machine.

Usage (a private session bus, as a desktop session has one):
    dbus-run-session -- /usr/bin/python3 atspi_check.py PATH/TO/Quorvel
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import warnings

import gi

try:
    gi.require_version("Atspi", "2.0")
except ValueError:
    sys.exit("atspi_check: AT-SPI's GObject bindings are missing (scripts/install-deps.sh installs them)")
from gi.repository import Atspi, GLib  # noqa: E402

TIMEOUT = 30.0  # seconds for each thing to appear


class CheckFailed(Exception):
    pass


def start_x_server():
    """Starts Xvfb on a free display; returns the process and the display name."""
    if not shutil.which("Xvfb"):
        raise CheckFailed("Xvfb is missing (scripts/install-deps.sh installs it)")
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        xvfb.kill()
        raise CheckFailed("Xvfb did not start")
    return xvfb, ":" + number


def pump(seconds):
    """Lets AT-SPI events arrive for a while."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not context.iteration(False):
            time.sleep(0.02)


def wait_for(what, find):
    """Pumps events until find() returns something; fails after TIMEOUT."""
    end = time.monotonic() + TIMEOUT
    while time.monotonic() < end:
        found = find()
        if found:
            return found
        pump(0.1)
    raise CheckFailed("timed out waiting for " + what)


def children(node):
    return [c for c in (node.get_child_at_index(i) for i in range(node.get_child_count())) if c]


def descendants(node, role):
    found = []
    for child in children(node):
        if child.get_role() == role:
            found.append(child)
        found.extend(descendants(child, role))
    return found


def named(nodes, name):
    return [n for n in nodes if n.get_name() == name]


def find_application(name):
    desktop = Atspi.get_desktop(0)
    apps = [a for a in children(desktop) if a.get_name() == name and a.get_child_count() > 0]
    return apps[0] if apps else None


def press(button):
    for i in range(Atspi.Action.get_n_actions(button)):
        with warnings.catch_warnings():
            # Deprecated, but its successor has no binding in Debian 12's libatspi.
            warnings.simplefilter("ignore", DeprecationWarning)
            action = Atspi.Action.get_action_name(button, i)
        if action == "Press":
            Atspi.Action.do_action(button, i)
            return
    raise CheckFailed("no Press action on " + button.get_name())


class NameChanges:
    """The names of the status bar, as each name change reports them."""

    def __init__(self):
        self.names = []
        self.listener = Atspi.EventListener.new(self.on_event)
        self.listener.register("object:property-change:accessible-name")

    def on_event(self, event):
        source = event.source
        if source and source.get_role() == Atspi.Role.STATUS_BAR:
            source.clear_cache()
            self.names.append(source.get_name())

    def seen(self, test):
        return any(test(n) for n in self.names)


def check(program):
    # A refused port on this machine: bound, never listening.
    refusing = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    refusing.bind(("127.0.0.1", 0))
    server = "127.0.0.1:%d" % refusing.getsockname()[1]

    folder = tempfile.mkdtemp(prefix="quorvel-atspi-")
    xvfb = quorvel = None
    try:
        # The program keeps its settings next to itself and its placement in
        # the user's configuration: both go to the temporary folder.
        shutil.copy2(program, os.path.join(folder, "Quorvel"))
        runtime = os.path.join(folder, "runtime")
        os.mkdir(runtime, 0o700)
        xvfb, display = start_x_server()
        os.environ["DISPLAY"] = display
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   XDG_CONFIG_HOME=os.path.join(folder, "config"), XDG_RUNTIME_DIR=runtime)

        # Listening first, so that the program sends name changes from its start.
        changes = NameChanges()
        quorvel = subprocess.Popen([os.path.join(folder, "Quorvel")], env=env, cwd=folder)

        app = wait_for("the program on the accessibility bus", lambda: find_application("Quorvel"))
        frames = [c for c in children(app) if c.get_role() == Atspi.Role.FRAME]
        if len(frames) != 1:
            raise CheckFailed("expected one frame, found roles %s"
                              % [c.get_role_name() for c in children(app)])
        window = frames[0]
        if not window.get_name().startswith("Quorvel PRO "):
            raise CheckFailed("window named %r, not by its caption" % window.get_name())

        bars = descendants(window, Atspi.Role.STATUS_BAR)
        if len(bars) != 1:
            raise CheckFailed("expected one status bar, found %d" % len(bars))
        panels = children(bars[0])
        if len(panels) != 4 or not re.fullmatch(r"\d\d\.\d\d\.\d{4}", panels[2].get_name()):
            raise CheckFailed("status bar panels read %r" % [p.get_name() for p in panels])

        # Only with the server field on the refusing port may "Test" be pressed.
        fields = named(descendants(window, Atspi.Role.TEXT), "Server")
        if len(fields) != 1:
            raise CheckFailed("no single field named Server")
        Atspi.EditableText.set_text_contents(fields[0], server)
        fields[0].clear_cache()
        if Atspi.Text.get_text(fields[0], 0, -1) != server:
            raise CheckFailed("the server field did not take " + server)
        buttons = named(descendants(window, Atspi.Role.PUSH_BUTTON), "Test")
        if len(buttons) != 1:
            raise CheckFailed("no single button named Test")
        press(buttons[0])

        wait_for("the status text of the test mailing",
                 lambda: changes.seen(lambda n: n.startswith("Test-Versand läuft, aktuelle Adresse (1 von 1): ")))

        # The delivery report waits for its "OK"; then the run ends.
        def report_buttons():
            return [button for top in children(app) if top.get_role() != Atspi.Role.FRAME
                    for button in named(descendants(top, Atspi.Role.PUSH_BUTTON), "OK")]

        press(wait_for("the delivery report", report_buttons)[0])
        wait_for('"Fertig." in the status bar', lambda: changes.seen(lambda n: n == "Fertig."))
        print("AT-SPI: frame %r with a status bar; status texts announced: %d"
              % (window.get_name(), len(changes.names)))
    finally:
        for process in (quorvel, xvfb):
            if process and process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        refusing.close()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("atspi_check: no session bus; run it under dbus-run-session", file=sys.stderr)
        return 1
    try:
        check(os.path.abspath(sys.argv[1]))
    except CheckFailed as failure:
        print("atspi_check: FAILED: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
