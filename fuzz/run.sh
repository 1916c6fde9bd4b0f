#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan, in build-asan/) and runs each for a bounded
# time, starting from the committed seeds in fuzz/corpus/.
#
#   fuzz/run.sh [seconds per target, default 60]
#
# Inputs the fuzzer finds interesting collect in build-asan/fuzz-corpus/<target>/ and are reused
# by the next run; a finding is saved as build-asan/fuzz-findings/<target>-crash-* (replay it with
# `build-asan/fuzz/<target> <file>`). Exits non-zero if any target found something.
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
seconds="${1:-60}"
folder="$asan_folder"

install_packages_for test

export ASAN_OPTIONS="detect_leaks=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer || true)}"

# The same folder and flags as scripts/sanitize.sh's ASan run, which builds the same library.
configure_asan
build_in "$folder" StateFuzzer BlockStreamFuzzer Lv2SequenceFuzzer

# target, committed seed folder, options of its own
targets=(
    "StateFuzzer state -max_len=16384 -dict=$root/fuzz/state.dict"
    "BlockStreamFuzzer blocks -max_len=4096"
    "Lv2SequenceFuzzer lv2-sequences -max_len=2048"
)

total=0
failed=()
mkdir -p "$folder/fuzz-findings"
for entry in "${targets[@]}"; do
    read -r target seeds options <<<"$entry"
    corpus="$folder/fuzz-corpus/$target"
    log="$folder/fuzz-findings/$target.log"
    mkdir -p "$corpus"

    status=0
    # shellcheck disable=SC2086 # options are several words on purpose
    "$folder/fuzz/$target" "$corpus" "$root/fuzz/corpus/$seeds" $options \
        -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
        -artifact_prefix="$folder/fuzz-findings/$target-" >"$log" 2>&1 || status=$?

    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    runs="${runs:-0}"
    total=$((total + runs))
    if [ "$status" -ne 0 ]; then
        failed+=("$target")
        echo "== $target: FOUND A FAULT after $runs executions (log: $log)"
        grep -E '^(==[0-9]+==ERROR|SUMMARY|\*\*\* invariant|.*runtime error)' "$log" | head -n 5 || true
    else
        echo "== $target: $runs executions in ${seconds} s, nothing found ($(find "$corpus" -type f | wc -l) inputs in its corpus)"
    fi
done

echo "== $total executions in total"
[ ${#failed[@]} -eq 0 ]
