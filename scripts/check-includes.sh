#!/usr/bin/env bash
# The everyday builds compile a library's files in batches (unity build) and the tests
# with precompiled Qt headers; either can hide a file that uses what it does not
# include. This compiles the files of the libraries named (default: those of src/ that
# the last commit changed, else smtp) one by one, as plain files, in build-includes/.
#
#   scripts/check-includes.sh [library …]     e.g. smtp mailing
set -euo pipefail
cd "$(dirname "$0")/.."
libraries=("$@")
if [ ${#libraries[@]} -eq 0 ]; then
    mapfile -t libraries < <(git diff --name-only HEAD~1 -- src 2>/dev/null |
                             sed -n 's|^src/\([a-z]*\)/.*|\1|p' | sort -u)
fi
[ ${#libraries[@]} -gt 0 ] || libraries=(smtp)
scripts/configure.sh build-includes -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF \
      -DQUORVEL_UNITY_BUILD=OFF -DQUORVEL_PRECOMPILED_HEADERS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON > /dev/null
# Only the named libraries' own files are compiled: the libraries they build on need
# not be, for an include to be found or missed.
targets=()
for library in "${libraries[@]}"; do
    mapfile -t -O "${#targets[@]}" targets < <(ninja -C build-includes -t targets all |
        sed -n "s|^\(src/CMakeFiles/quorvel_$library\.dir/$library/[^:]*\.o\): .*|\1|p")
done
ninja -C build-includes -j"$(nproc)" "${targets[@]}"
echo "check-includes: ${libraries[*]} compile file by file"
