#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/) and runs the ones named, or all of
# them, one after the other; each prints its figures. They measure real time: run
# them on an otherwise idle machine.
#
#   scripts/bench.sh [bench_mailing bench_providerlimits …]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/configure.sh build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DQUORVEL_BENCHMARKS=ON \
      -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
if [ $# -eq 0 ]; then
    mapfile -t names < <(cd bench && ls bench_*.cpp | sed 's/\.cpp$//')
else
    names=("$@")
fi
cmake --build build-bench -j"$(nproc)" --target "${names[@]}"
for name in "${names[@]}"; do
    echo "== $name"
    QT_QPA_PLATFORM=offscreen build-bench/bench/"$name"
done
