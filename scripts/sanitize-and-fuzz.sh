#!/usr/bin/env bash
# The checked build: builds Quorvel and its tests with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (the "sanitize" preset of CMakePresets.json, in
# build-sanitize/), runs every test there but those that measure time (label
# "timing"), then runs each fuzz target from its seed
# corpus for a fixed time. A failed test, a sanitizer report or a fuzz target that
# crashes or breaks a property fails the script.
#
#   scripts/sanitize-and-fuzz.sh [seconds per fuzz target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
scripts/install-deps.sh
if [ -f build-sanitize/CMakeCache.txt ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' build-sanitize/CMakeCache.txt; then
    rm -rf build-sanitize
fi
cmake --preset sanitize
cmake --build build-sanitize -j"$(nproc)"
# The tests that measure the pace in real time are left to the plain build.
(cd build-sanitize && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 -j"$(( $(nproc) + 1 ))" -LE timing)
exec scripts/fuzz.sh build-sanitize "$seconds"
