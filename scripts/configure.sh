#!/usr/bin/env bash
# Configures a build folder with Ninja; a folder that an older checkout configured with
# another generator is configured afresh (CMake would refuse to switch).
#
#   scripts/configure.sh <build folder> [cmake options …]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?build folder}
shift
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$build/CMakeCache.txt"; then
    rm -rf "$build"
fi
exec cmake -S . -B "$build" -G Ninja "$@"
