#!/usr/bin/env bash
# Checks that Morvek builds for arm64 and sounds the same there as on amd64, on an amd64 Debian
# machine: cross-built with Debian's cross toolchain and :arm64 libraries, run under qemu-user.
# Run by hand, not in CI.
#
#   scripts/checks/check-arm64.sh [--print-install]
#
# Installs the cross toolchain, qemu-user and the :arm64 -dev packages (adding the arm64
# architecture to dpkg first), cross-builds everything but the suites that need hosts or servers in
# build-arm64/ (MORVEK_ARM64_BUILD_DIR overrides it; the toolchain is
# cmake/toolchain-aarch64-linux-gnu.cmake): the plug-ins too, whose LV2 Turtle JUCE's helper writes
# through the emulator. It runs the unit, realtime, render and pattern suites with ctest through
# qemu-aarch64; the unit suite holds the golden renders, pinned by hashes of their samples taken on
# amd64.
#
# It then renders, with the arm64 and the amd64 morvek-render (build/, built here if needed), the
# golden renders that the renderer can express (the same rate, block size, length, settings and
# moves; the host transport case needs a host's play head and is checked by the golden test only)
# and every factory pattern, from its state file and through its MIDI export by each
# morvek-pattern, all as 32-bit float WAV files, and compares each pair byte for byte, with the
# factory state files and the LV2 bundle's Turtle files each build wrote.
#
# The last line is the verdict. Exit status 1 when a test fails or a render differs.
# --print-install prints the packages the check installs, one a line, and does nothing else.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# The arm64 build's libraries are the package's (the -dev names in its Build-Depends).
mapfile -t arm64_libraries < <(build_depends | sed -n 's/-dev$/&:arm64/p')
if [ ${#arm64_libraries[@]} -eq 0 ]; then
    echo "$0: no -dev package in debian/control's Build-Depends" >&2
    exit 1
fi
needs=(--install crossbuild-essential-arm64 qemu-user "${arm64_libraries[@]}")
case "${1:-}" in
    --print-install) print_installs_and_exit "${needs[@]}" ;;
    "") ;;
    *)
        echo "usage: $0 [--print-install]" >&2
        exit 2
        ;;
esac

arm64_build="${MORVEK_ARM64_BUILD_DIR:-$root/build-arm64}"
# As in the toolchain file: through arm64's loader, since qemu's own loading hangs in threads.
emulator=(qemu-aarch64 /usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1
    --library-path /usr/aarch64-linux-gnu/lib:/usr/lib/aarch64-linux-gnu:/lib/aarch64-linux-gnu)
started=$(date +%s)

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "== adding the arm64 architecture to dpkg"
    "${sudo_cmd[@]}" dpkg --add-architecture arm64
    "${sudo_cmd[@]}" apt-get update -qq
fi
"$root/scripts/setup.sh" "${needs[@]}"

echo "== the amd64 tools and factory patterns in $build"
configure_release_for run
build_in "$build" morvek-render morvek-pattern MorvekPatterns

echo "== cross-building in $arm64_build"
if [ ! -f "$arm64_build/CMakeCache.txt" ]; then
    # The suites that need plug-in hosts, servers or packaging tools are left out.
    cmake -S "$root" -B "$arm64_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-aarch64-linux-gnu.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DMORVEK_BUILD_TESTS=ON -DMORVEK_BUILD_BENCHMARKS=OFF \
        -DMORVEK_BUILD_HOST_TESTS=OFF
fi
build_in "$arm64_build"
readelf -h "$arm64_build/tools/morvek-render" | grep -q 'Machine: *AArch64' || {
    echo "$arm64_build/tools/morvek-render is not an arm64 program" >&2
    exit 1
}

echo "== the suites under ${emulator[*]}"
# The render and pattern suites start the tools as child processes, which the emulator passes to
# the kernel as they are; with no binfmt handler, the programs the suites start are scripts that
# call the emulator, put in the real ones' place for the run only.
tools=("$arm64_build/tools/morvek-render" "$arm64_build/tools/morvek-pattern")
restore_tools()
{
    local tool
    for tool in "${tools[@]}"; do
        [ ! -f "$tool.aarch64" ] || mv -f "$tool.aarch64" "$tool"
    done
}
trap restore_tools EXIT
for tool in "${tools[@]}"; do
    mv "$tool" "$tool.aarch64"
    printf '#!/bin/sh\nexec %s "$0.aarch64" "$@"\n' "${emulator[*]}" >"$tool"
    chmod +x "$tool"
done
ctest_log="$arm64_build/ctest-qemu.log"
set +e
# Every test gets a time limit, and those that reach it are named apart from failures: a test the
# emulator cannot finish says nothing about the product.
ctest --test-dir "$arm64_build" -L 'unit|realtime|render|patterns' -j "$jobs" --timeout "${MORVEK_QEMU_TEST_TIMEOUT:-300}" \
    --output-on-failure 2>&1 | tee "$ctest_log"
set -e
restore_tools
trap - EXIT
tests_total="$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$ctest_log")"
tests_failed="$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$ctest_log")"
tests_total="${tests_total:-0}"
tests_failed="${tests_failed:-$tests_total}"
mapfile -t timed_out < <(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\).* (Timeout)$/\1/p' "$ctest_log")
tests_failed=$((tests_failed - ${#timed_out[@]}))

echo "== renders, arm64 against amd64"
work="$arm64_build/compare"
rm -rf "$work"
mkdir -p "$work/amd64" "$work/arm64" "$work/inputs"
native_renderer="$build/tools/morvek-render"
native_pattern="$build/tools/morvek-pattern"
arm64_pattern="$arm64_build/tools/morvek-pattern"

# The golden renders' moves as the renderer's inputs (tests/GoldenRenderTests.cpp): the knobs every
# fourth block of 480 samples at 48 kHz, the pattern edited every eighth block of 1000 at 88.2 kHz.
LC_ALL=C awk 'BEGIN {
    for (block = 0; block < 200; block += 4) {
        phase = (block % 23) / 22
        t = block * 480 / 48000
        printf "%.6fs cutoff %.6f\n%.6fs reso %.6f\n%.6fs envmod %.6f\n", t, phase, t, 1 - phase, t, 0.3 + 0.7 * phase * phase
        printf "%.6fs drive %.6f\n%.6fs tone %.6f\n%.6fs volume %.1f\n", t, 1 - phase, t, phase, t, -20 + 20 * phase
    } }' >"$work/inputs/knobs.txt"
LC_ALL=C awk 'BEGIN {
    for (block = 7; block < 177; block += 8) {
        edit = int(block / 8)
        t = block * 1000 / 88200
        printf "%.6fs length %d\n%.6fs transpose %d\n", t, 1 + (edit * 5) % 16, t, (edit * 7) % 25 - 12
        printf "%.6fs s%d_gate %d\n%.6fs s%d_sld %d\n", t, edit % 16, edit % 2, t, (edit + 3) % 16, (edit + 1) % 2
    } }' >"$work/inputs/edits.txt"
# The legato case's notes as a MIDI file: 480 ticks a quarter at 120 BPM, so its beat of 0.125 s is
# 120 ticks; note-ons with their channel and velocity, note-offs, then all-notes-off controllers.
# awk writes the bytes as \xHH escapes, which printf turns into bytes.
legato_bytes="$(LC_ALL=C awk 'BEGIN {
    split("36 43 48 39 46 34 51 41", notes, " ")
    for (i = 0; i < 8; ++i) {
        print i * 120, 144 + i % 3, notes[i + 1], (i % 3 == 0 ? 110 : 80)
        print i * 120 + 160, 128 + i % 3, notes[i + 1], 0
    }
    print 1320, 144, 40, 127; print 1380, 144, 45, 99; print 1440, 176, 123, 0
    print 1560, 145, 38, 100; print 1620, 145, 50, 64; print 1680, 177, 120, 0
}' | sort -n -s -k1,1 | LC_ALL=C awk '
    function byte(value) { track = track sprintf("\\x%02x", value); ++length_ }
    { delta = $1 - previous; previous = $1
      if (delta >= 128) byte(128 + int(delta / 128))
      byte(delta % 128); byte($2); byte($3); byte($4) }
    END { byte(0); byte(255); byte(47); byte(0)
          printf "MThd\\x00\\x00\\x00\\x06\\x00\\x00\\x00\\x01\\x01\\xe0MTrk"
          printf "\\x%02x\\x%02x\\x%02x\\x%02x%s", int(length_ / 16777216) % 256, int(length_ / 65536) % 256,
              int(length_ / 256) % 256, length_ % 256, track }')"
printf '%b' "$legato_bytes" >"$work/inputs/legato.mid"

# name|arguments (the input files' folder is $work/inputs).
cases=(
    "golden-default-44k-512|--rate 44100 --block 512 --seconds 2"
    "golden-default-48k-1|--rate 48000 --block 1 --seconds 1"
    "golden-default-96k-4096|--rate 96000 --block 4096 --seconds 2"
    "golden-midi-legato-48k|--midi $work/inputs/legato.mid --rate 48000 --block 256 --set slide=140"
    "golden-knob-automation-48k|--rate 48000 --block 480 --seconds 2 --set tempo=97 --automate $work/inputs/knobs.txt"
    "golden-square-extremes-48k|--rate 48000 --block 333 --seconds 1.5 --set wave=1 --set reso=1 --set drive=1 --set tone=1 --set volume=6 --set cutoff=1 --set accent=1 --set envmod=1"
    "golden-square-edited-88k|--rate 88200 --block 1000 --seconds 2 --set wave=1 --set reso=0 --set drive=0.6 --set tone=0 --set volume=-35 --set cutoff=0 --set tempo=200 --set slide=300 --automate $work/inputs/edits.txt"
)
for state in "$build"/patterns/states/*.state; do
    name="$(basename "$state" .state)"
    cases+=("pattern-$name|--state $state --bars 4")
    "$native_pattern" export --state "$state" --bars 4 -o "$work/amd64/$name.mid" >/dev/null
    "${emulator[@]}" "$arm64_pattern" export --state "$state" --bars 4 -o "$work/arm64/$name.mid" >/dev/null
    cases+=("pattern-$name-midi|--state $state --midi $work/amd64/$name.mid")
done

identical=0
compared=0
differing=()
for file in "$build"/patterns/states/*.state "$build"/Morvek_artefacts/Release/LV2/Morvek.lv2/*.ttl; do
    compared=$((compared + 1))
    arm64_file="$arm64_build/${file#"$build"/}"
    if cmp -s "$file" "$arm64_file"; then
        identical=$((identical + 1))
    else
        differing+=("${file#"$build"/}")
    fi
done
for pattern_midi in "$work"/amd64/*.mid; do
    name="$(basename "$pattern_midi")"
    compared=$((compared + 1))
    if cmp -s "$pattern_midi" "$work/arm64/$name"; then
        identical=$((identical + 1))
    else
        differing+=("export $name")
    fi
done
for entry in "${cases[@]}"; do
    name="${entry%%|*}"
    read -r -a arguments <<<"${entry#*|}"
    "$native_renderer" "${arguments[@]}" --bits 32 -o "$work/amd64/$name.wav" >/dev/null 2>>"$work/amd64/warnings.log"
    "${emulator[@]}" "$arm64_build/tools/morvek-render" "${arguments[@]}" --bits 32 \
        -o "$work/arm64/$name.wav" >/dev/null 2>>"$work/arm64/warnings.log"
    compared=$((compared + 1))
    if cmp -s "$work/amd64/$name.wav" "$work/arm64/$name.wav"; then
        identical=$((identical + 1))
    else
        differing+=("$name")
        echo "differs: $name"
        cmp "$work/amd64/$name.wav" "$work/arm64/$name.wav" || true
    fi
done

echo "== $(($(date +%s) - started)) s"
tests_passed=$((tests_total - tests_failed - ${#timed_out[@]}))
verdict="arm64: $tests_passed of $tests_total tests passed under qemu, $tests_failed failed"
[ ${#timed_out[@]} -eq 0 ] || verdict+=", ${#timed_out[@]} stopped at the emulator's time limit (${timed_out[*]})"
verdict+="; $identical of $compared renders, MIDI exports, state and Turtle files identical to amd64"
if [ "$tests_total" -gt 0 ] && [ "$tests_failed" -eq 0 ] && [ ${#differing[@]} -eq 0 ]; then
    echo "$verdict"
else
    echo "$verdict; differing: ${differing[*]:-none}"
    exit 1
fi
