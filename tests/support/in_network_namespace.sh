#!/bin/sh
# Runs a test program in a network namespace of its own, so that its DNS questions
# and connections go through the system's resolver as on a user's machine, to a
# private dnsmasq that serves tests/support/dns/zone.conf, and its servers listen on
# the real ports (443, 465, 587) of loopback addresses that are its own:
#
#   unshare --net --mount: a loopback interface of its own, brought up, and
#   /etc/resolv.conf bind-mounted over by one that names 127.0.0.1.
#
# That needs root (CI runs as root). Without it the program runs outside, with
# QUORVEL_NETNS_UNAVAILABLE saying why, and its tests skip. A developer without root
# runs the tests in a container as root, or with sudo.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != "--inside" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        QUORVEL_NETNS_UNAVAILABLE="needs root for unshare --net --mount (see README: tests in a network namespace)" \
            exec "$@"
    fi
    if ! command -v dnsmasq >/dev/null 2>&1; then
        QUORVEL_NETNS_UNAVAILABLE="dnsmasq is not installed (Debian: dnsmasq-base)" exec "$@"
    fi
    if ! unshare --net --mount true 2>/dev/null; then
        QUORVEL_NETNS_UNAVAILABLE="unshare --net --mount is not allowed here" exec "$@"
    fi
    exec unshare --net --mount /bin/sh "$0" --inside "$@"
fi
shift
ip link set lo up
scratch=$(mktemp -d)
trap 'kill "$dns" 2>/dev/null; rm -rf "$scratch"' EXIT
printf 'nameserver 127.0.0.1\n' >"$scratch/resolv.conf"
mount --bind "$scratch/resolv.conf" /etc/resolv.conf
dnsmasq --keep-in-foreground --no-resolv --no-hosts --listen-address=127.0.0.1 --bind-interfaces \
    --port=53 --user=root --conf-file="$here/dns/zone.conf" --log-facility="$scratch/dnsmasq.log" &
dns=$!
tries=0
until getent hosts bereit.test >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -gt 50 ]; then
        echo "dnsmasq did not answer:" >&2
        cat "$scratch/dnsmasq.log" >&2
        exit 1
    fi
    sleep 0.1
done
QUORVEL_NETNS=1 "$@"
