#!/usr/bin/env bash
# Runs every fuzz target of a QUORVEL_FUZZ build for the given seconds, as many at once
# as asked (default: one per core), each from its seed corpus in fuzz/corpus/ (which stays as it is:
# new inputs go to a scratch folder). Prints one line of figures per target; fails
# when a target crashes, breaks a property, hangs or runs out of memory, and then
# shows its report and where the input that did it was kept.
#
#   scripts/fuzz.sh <build folder> [seconds per target, default 20] [targets at once]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?build folder of a QUORVEL_FUZZ build}
seconds=${2:-20}
parallel=${3:-$(nproc)}
mapfile -t targets < <(find "$build/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -executable | sort)
if [ ${#targets[@]} -eq 0 ]; then
    echo "fuzz: no fuzz targets in $build/fuzz (configure with -DQUORVEL_FUZZ=ON)" >&2
    exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-fuzz.XXXXXX")

run_one() {
    local target=$1 seconds=$2 work=$3 source=$4
    local name corpus
    name=$(basename "$target")
    corpus=${name#fuzz_}
    mkdir -p "$work/$name/corpus"
    # A single input that takes 10 s is a hang.
    if "$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$work/$name/" "$work/$name/corpus" "$source/fuzz/corpus/$corpus" \
        > "$work/$name/log" 2>&1; then
        echo "ok" > "$work/$name/result"
    else
        echo "failed" > "$work/$name/result"
    fi
}
export -f run_one
printf '%s\n' "${targets[@]}" |
    xargs -P "$parallel" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$work" "$PWD"

failed=0
printf '%-18s %10s %8s %8s %9s\n' target "exec/s" cov ft "peak MB"
for target in "${targets[@]}"; do
    name=$(basename "$target")
    log="$work/$name/log"
    stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<< "$done_line")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<< "$done_line")
    printf '%-18s %10s %8s %8s %9s\n' "$name" "$(stat average_exec_per_sec)" "${cov:--}" "${ft:--}" \
        "$(stat peak_rss_mb)"
    if [ "$(cat "$work/$name/result")" != ok ]; then
        failed=1
        echo "---- $name failed; its report:" >&2
        grep -vE '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)|NEW_FUNC' "$log" | tail -60 >&2
        echo "---- the input is kept in $work/$name/ (crash-*, timeout-*, oom-*); put it into" \
             "fuzz/corpus/${name#fuzz_}/ once the fault is mended" >&2
    fi
done
if [ $failed -eq 0 ]; then
    rm -rf "$work"
    echo "fuzz: ${#targets[@]} targets, ${seconds} s each, no fault found"
fi
exit $failed
