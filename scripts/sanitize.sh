#!/usr/bin/env bash
# Runs the unit suite and the render suite (morvek-render fed hostile files) under
# AddressSanitizer + UndefinedBehaviorSanitizer (leak checking on), then the unit suite under
# ThreadSanitizer, whose thread test has the audio thread render the running pattern while the
# editor refreshes and states load on the message thread. Each run then builds the LV2 and VST3
# plug-ins instrumented and runs them in the test hosts built beside them (run_host_suites).
#
#   scripts/sanitize.sh          both runs
#   scripts/sanitize.sh asan     only the ASan + UBSan run (build-asan/)
#   scripts/sanitize.sh tsan     only the TSan run (build-tsan/)
#
# Each run builds with clang in a folder of its own, so the Release build/ is never touched; the
# ASan folder is also where fuzz/run.sh builds the fuzzers. Extra arguments after the run's name
# go to ctest (e.g. `scripts/sanitize.sh tsan -R Threads`).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

install_packages_for test

# Reports stop the test that caused them and fail it; symbolised so they name our lines.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer || true)}"

# run_suite FOLDER LABELS TARGET... -- [CTEST ARGUMENT...]
run_suite()
{
    local folder="$1" labels="$2" targets=()
    shift 2
    while [ "$1" != -- ]; do
        targets+=("$1")
        shift
    done
    shift
    build_in "$folder" "${targets[@]}"
    ctest --test-dir "$folder" --output-on-failure -j "$jobs" -L "$labels" "$@"
}

# The instrumented plug-ins in hosts built beside them: the LV2 in the lilv scripted host (the
# transport cases, the read-back and the teardown stress) and in JUCE's hosting with the VST3
# (parameters, bit-identical renders, state restores), and the bundle as lilv reads it.
run_host_suites()
{
    local folder="$1"
    shift
    build_in "$folder" MorvekEndToEndTests MorvekPluginHostTests MorvekLv2BundleTests
    LSAN_OPTIONS="suppressions=$root/tests/hosts/lsan-host-suppressions.txt" \
        ctest --test-dir "$folder" --output-on-failure -j "$jobs" -L '^(lv2|vst3)$' "$@"
    ctest --test-dir "$folder" --output-on-failure -j "$jobs" -R '^Lv2(Transport|Teardown|ParameterReadBack)\.' "$@"
}

runs=(asan tsan)
if [ $# -gt 0 ] && [[ "$1" =~ ^(asan|tsan)$ ]]; then
    runs=("$1")
    shift
fi

for run in "${runs[@]}"; do
    start=$SECONDS
    case "$run" in
        asan)
            configure_asan
            run_suite "$asan_folder" '^(unit|render)$' MorvekTests MorvekRenderTests -- "$@"
            run_host_suites "$asan_folder" "$@"
            ;;
        tsan)
            configure_sanitized "$root/build-tsan" thread
            run_suite "$root/build-tsan" '^unit$' MorvekTests -- "$@"
            run_host_suites "$root/build-tsan" "$@"
            ;;
    esac
    echo "== $run run passed in $((SECONDS - start)) s"
done
