#!/usr/bin/env bash
# How fast and how far each fuzz target gets: runs them one after the other (so that
# none shares a core with another) for the given seconds each, from the seed corpus,
# and prints per target the executions per second over the whole run, the coverage
# reached (libFuzzer's cov: code edges, ft: features) and the peak memory.
# Uses the sanitizer build, as CI does.
#
#   bench/fuzz-bench.sh [seconds per target, default 300]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
cmake --preset sanitize > /dev/null
cmake --build build-sanitize -j"$(nproc)" --target fuzzers
echo "fuzz-bench: ${seconds} s per target, one at a time, on $(nproc) cores"
exec scripts/fuzz.sh build-sanitize "$seconds" 1
