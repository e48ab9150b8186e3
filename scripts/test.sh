#!/usr/bin/env bash
# Installs what is missing, builds Quorvel with its tests and runs the tests. A
# compiler warning fails the build. The benchmarks are built by scripts/bench.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/configure.sh build-test -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON -DQUORVEL_BENCHMARKS=OFF \
      -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build-test -j"$(nproc)"
cd build-test
# Side by side, the longest first (their COST): most of them wait for servers.
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 -j"$(( $(nproc) + 1 ))"
