#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time, one after another, on its
# seed corpus (tests/fuzz/corpus/<name>/, read only) plus a working corpus in the build folder.
# A target that crashes, leaks or breaks an invariant leaves its input as
# BUILD/fuzz-crashes/<name>-crash-... ; copy it into the seed corpus once the fault is mended.
#   scripts/run-fuzzers.sh BUILD SECONDS [NAME...]
# FUZZ_SEED fixes libFuzzer's random seed (CI's run is then the same walk on every machine,
# only longer or shorter); without it every run explores afresh.
set -uo pipefail
cd "$(dirname "$0")/.."
# Absolute paths: a target may change its working directory into its temporary home.
root=$(pwd)
mkdir -p "${1:?build folder}"
build=$(cd "$1" && pwd)
seconds=${2:?seconds per target}
shift 2

if [ $# -gt 0 ]; then
    names=("$@")
else
    names=()
    for dir in tests/fuzz/corpus/*/; do names+=("$(basename "$dir")"); done
fi

seed=()
if [ -n "${FUZZ_SEED:-}" ]; then seed=(-seed="$FUZZ_SEED"); fi

mkdir -p "$build/fuzz-crashes"
passed=0
failed=0
for name in "${names[@]}"; do
    program="$build/tests/fuzz/${name}_fuzzer"
    if [ ! -x "$program" ]; then
        echo "fuzz $name: no program $program"
        failed=$((failed + 1))
        continue
    fi
    work="$build/fuzz-corpus/$name"
    mkdir -p "$work"
    log="$build/fuzz-crashes/$name.log"
    start=$(date +%s)
    # -timeout: one input taking this long is a hang; -rss_limit_mb: a runaway allocation.
    if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$program" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -max_len=16384 \
        -print_final_stats=1 "${seed[@]}" -artifact_prefix="$build/fuzz-crashes/$name-" \
        "$work" "$root/tests/fuzz/corpus/$name" >"$log" 2>&1; then
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
        echo "fuzz $name: ok, ${runs:-?} inputs in $(($(date +%s) - start)) s"
        passed=$((passed + 1))
    else
        echo "fuzz $name: FAILED (log $log)"
        grep -E 'invariant broken|ERROR:|SUMMARY|runtime error' "$log" | head -5 | sed 's/^/    /'
        failed=$((failed + 1))
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
