#!/usr/bin/env bash
# Installs what building, running and testing Quorvel needs on Debian 12,
# skipping what is already there.
set -euo pipefail
packages=(
    cmake g++ ninja-build lld qt6-base-dev                     # building
    qt6-networkauth-dev qtkeychain-qt6-dev libgmime-3.0-dev pkg-config  # OAuth sign-in, the keychain, reading mail
    qt6-translations-l10n fonts-liberation2 ca-certificates   # German standard buttons, Arial metrics, server certificates
    python3-aiosmtpd openssl                                   # tests: local SMTP server and its certificate
    postfix sasl2-bin libsasl2-modules                         # tests: a private Postfix with STARTTLS and SASL login
    dovecot-core dovecot-imapd dovecot-lmtpd                   # tests: a private Dovecot as mailbox and OAuth login
    gnome-keyring libsecret-tools                              # tests: a real Secret Service for the keychain
    dnsmasq-base iproute2 util-linux                           # tests: DNS in a network namespace of their own
    xvfb dbus-daemon at-spi2-core gir1.2-atspi-2.0 python3-gi  # tests: the window as a screen reader reads it
    git clang-format                                           # the format check of the tracked sources
    clang-14 libclang-rt-14-dev llvm                           # sanitizer build, fuzz targets, readable stacks
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    # Postfix is installed for the tests' private instances only: preseeded to
    # "No configuration", the package neither configures nor starts one of the system.
    echo "postfix postfix/main_mailer_type select No configuration" | $SUDO debconf-set-selections
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
