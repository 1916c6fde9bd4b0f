#!/usr/bin/env bash
# What the scripts install, checked without installing it, run by CTest
# (tests/scripts/CMakeLists.txt). Nothing is installed, built or fetched; no display or server is
# needed.
#
#   check-install-lists.sh SOURCE_DIR build-depends   scripts/lib.sh's reader gives every package
#                                                     debian/control's Build-Depends names (with
#                                                     --run, all but debhelper and the <!nocheck>
#                                                     ones), and reads the field's other forms
#   check-install-lists.sh SOURCE_DIR checks          each check run by hand prints, with
#                                                     --print-install, what it needs, and does
#                                                     nothing else
set -euo pipefail

source_dir="$(cd "${1:?usage: $0 SOURCE_DIR build-depends|checks}" && pwd)"
what="${2:?usage: $0 SOURCE_DIR build-depends|checks}"
control="$source_dir/debian/control"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# shellcheck source=../check-verdicts.sh
source "$(dirname "${BASH_SOURCE[0]}")/../check-verdicts.sh"

# debian/control's Build-Depends read apart from the scripts: the field's lines, comment lines
# out, then the name that opens each comma-separated entry (debhelper-compat as debhelper). With
# --run, without debhelper and the entries restricted to builds that run the tests.
field_names()
{
    sed -n '/^Build-Depends:/,/^[^ #]/p' "$control" | sed '1s/^Build-Depends://; /^#/d; /^[^ ]/d' |
        tr ',' '\n' | if [ "${1:-}" = --run ]; then grep -v '<!nocheck>'; else cat; fi |
        grep -oE '^[[:space:]]*[a-z0-9][a-z0-9+.-]+' | sed 's/^[[:space:]]*//; s/^debhelper-compat$/debhelper/' |
        if [ "${1:-}" = --run ]; then grep -vx debhelper; else cat; fi
}

# scripts/lib.sh's build_depends with the given arguments, in a shell of its own.
reader()
{
    bash -c 'source "$1/scripts/lib.sh"; shift; build_depends "$@"' - "$source_dir" "$@"
}

# same_lines WHAT EXPECTED ACTUAL: the two lists, one item a line, are the same in the same order.
same_lines()
{
    local difference
    if ! difference="$(diff <(printf '%s\n' "$2") <(printf '%s\n' "$3"))"; then
        fail "$1 (< expected, > read):"$'\n'"$difference"
    fi
}

check_build_depends()
{
    local expected actual
    expected="$(field_names)"
    [ "$(wc -l <<<"$expected")" -ge 10 ] || fail "the test's own reading of $control found only: $expected"
    actual="$(reader)" || fail "build_depends failed on $control"
    same_lines "build_depends on $control" "$expected" "$actual"
    expected="$(field_names --run)"
    actual="$(reader --run)" || fail "build_depends --run failed on $control"
    same_lines "build_depends --run on $control" "$expected" "$actual"

    # The field's other forms: names on the field's own line, two on a line, a relation broken
    # over lines, architectures, alternatives, qualifiers, profiles, and the fields around it.
    cat >"$scratch/control" <<'EOF'
Source: fixture
Build-Depends: debhelper-compat (= 13), cmake (>= 3.22),
# A comment, with commas, is no part of the field
 libfoo-dev [amd64 arm64] | libfoo-compat-dev,
 pkg-config:native,
 libbar-dev
  (>= 2.0), libgtest-dev <!nocheck>,
 python3-lxml:any <!nocheck !cross>
Build-Depends-Indep: doc-tool
Standards-Version: 4.6.2

Package: fixture
Depends: libfoo1,
 libbar2
EOF
    actual="$(reader "$scratch/control")" || fail "build_depends failed on the fixture"
    same_lines "build_depends on the fixture" \
        "$(printf '%s\n' debhelper cmake libfoo-dev pkg-config libbar-dev libgtest-dev python3-lxml)" "$actual"
    actual="$(reader --run "$scratch/control")" || fail "build_depends --run failed on the fixture"
    same_lines "build_depends --run on the fixture" "$(printf '%s\n' cmake libfoo-dev pkg-config libbar-dev)" "$actual"

    # A control file with no Build-Depends is an error, not an empty list.
    printf 'Source: fixture\nStandards-Version: 4.6.2\n' >"$scratch/empty-control"
    if reader "$scratch/empty-control" >/dev/null 2>&1; then
        fail "build_depends succeeded on a control file without Build-Depends"
    fi
}

# expect_installs CHECK exactly|including PACKAGE...: CHECK --print-install exits 0, prints
# package names only, each once, and the packages given (and with "exactly", nothing else); it
# installs, builds and fetches nothing, and needs no build (the build folders named are empty).
expect_installs()
{
    local check="$1" mode="$2"
    shift 2
    local status=0 printed
    : >"$scratch/called"
    PATH="$scratch/stubs:$PATH" MORVEK_BUILD_DIR="$scratch/no-build" MORVEK_ARM64_BUILD_DIR="$scratch/no-build-arm64" \
        "$source_dir/scripts/checks/$check" --print-install >"$scratch/out" 2>"$scratch/err" || status=$?
    printed="$(cat "$scratch/out")"
    if [ "$status" -ne 0 ]; then
        fail "$check --print-install exited with $status: $(head -n 3 "$scratch/err")"
    elif [ -s "$scratch/err" ]; then
        fail "$check --print-install wrote to stderr: $(head -n 3 "$scratch/err")"
    fi
    [ ! -s "$scratch/called" ] || fail "$check --print-install ran: $(tr '\n' ';' <"$scratch/called")"
    local line
    if [ -z "$printed" ]; then
        fail "$check --print-install printed nothing"
    else
        while IFS= read -r line; do
            [[ "$line" =~ ^[a-z0-9][a-z0-9+.-]+(:arm64)?$ ]] || fail "$check --print-install printed '$line', not a package"
        done <<<"$printed"
    fi
    local repeated
    repeated="$(sort <<<"$printed" | uniq -d)"
    [ -z "$repeated" ] || fail "$check --print-install lists more than once: $repeated"
    local missing
    missing="$(comm -23 <(printf '%s\n' "$@" | sort -u) <(sort -u <<<"$printed"))"
    [ -z "$missing" ] || fail "$check --print-install leaves out: $(tr '\n' ' ' <<<"$missing")"
    if [ "$mode" = exactly ]; then
        local extra
        extra="$(comm -13 <(printf '%s\n' "$@" | sort -u) <(sort -u <<<"$printed"))"
        [ -z "$extra" ] || fail "$check --print-install also lists: $(tr '\n' ' ' <<<"$extra")"
    fi
}

check_checks()
{
    # Anything that would install, build, fetch or start a server records that it ran and fails.
    mkdir "$scratch/stubs"
    local tool
    for tool in sudo apt apt-get dpkg dpkg-query debconf-set-selections cmake ctest git debootstrap \
        dpkg-buildpackage unshare qemu-aarch64 readelf curl wget jackd Xvfb ardour7-lua qtractor; do
        printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$tool" "$scratch/called" >"$scratch/stubs/$tool"
        chmod +x "$scratch/stubs/$tool"
    done

    local build_depends arm64_libraries
    build_depends="$(field_names)"
    mapfile -t build_depends <<<"$build_depends"
    arm64_libraries="$(printf '%s\n' "${build_depends[@]}" | sed -n 's/-dev$/&:arm64/p')"
    mapfile -t arm64_libraries <<<"$arm64_libraries"

    # The cross toolchain, the emulator and every library of the package's build, for arm64.
    expect_installs check-arm64.sh exactly crossbuild-essential-arm64 qemu-user "${arm64_libraries[@]}"
    # The DAW, and numpy and sox for the comparison.
    expect_installs check-ardour.sh including ardour python3-numpy sox
    # The DAW, a JACK server with its transport and recorder, a virtual display, numpy and sox, and
    # a C compiler and headers for the ALSA sequencer stand-in.
    expect_installs check-qtractor.sh including qtractor jackd2 jack-capture xvfb python3-numpy sox gcc libc6-dev
    # debootstrap for the root, dpkg-source for the source package.
    expect_installs check-clean-build.sh including debootstrap dpkg-dev
    # Two package builds (every Build-Depends, debhelper among them), diffoscope, and the locales'
    # sources for the second build's locale.
    expect_installs check-reproducible.sh including "${build_depends[@]}" build-essential dpkg-dev diffoscope-minimal locales
}

case "$what" in
    build-depends) check_build_depends ;;
    checks) check_checks ;;
    *)
        echo "usage: $0 SOURCE_DIR build-depends|checks" >&2
        exit 2
        ;;
esac
finish
