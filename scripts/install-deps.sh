#!/usr/bin/env bash
# Installs what building, running and testing Quorvel needs on Debian 12,
# skipping what is already there.
set -euo pipefail
packages=(cmake g++ make qt6-base-dev qt6-translations-l10n libcurl4-openssl-dev fonts-liberation2
          python3-aiosmtpd openssl ca-certificates xvfb xauth clang-format)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
