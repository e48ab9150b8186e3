#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format (config in
# .clang-format) makes of it; clang-format -i on the file mends it.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files -- '*.cpp' '*.h')
if [ ${#sources[@]} -eq 0 ]; then
    echo "check-format: no C++ sources found (is this a git checkout?)" >&2
    exit 1
fi
clang-format --dry-run --Werror "${sources[@]}"
echo "check-format: ${#sources[@]} files formatted as .clang-format says"
