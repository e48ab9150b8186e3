#!/usr/bin/env bash
# Installs what is missing, builds Quorvel with its tests and benchmarks and runs
# the tests. A compiler warning fails the build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON -DQUORVEL_BENCHMARKS=ON \
      -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build-test -j"$(nproc)"
cd build-test
# Side by side: the longest tests mostly wait out a provider's window.
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 -j"$(( $(nproc) + 1 ))"
