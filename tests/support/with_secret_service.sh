#!/bin/sh
# Runs a command with a Secret Service of its own: an unlocked GNOME Keyring on the
# session bus, its keyrings in a folder that is removed afterwards. Call it inside
# dbus-run-session, which gives the private bus and ends the daemon with it.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
       XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The password of the new login keyring comes on standard input, as a login manager passes it.
printf 'quorvel-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
"$@"
