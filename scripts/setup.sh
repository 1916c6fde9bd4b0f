#!/usr/bin/env bash
# Installs, from Debian's packages only, what a job needs. Safe to re-run: packages already present
# are not fetched again.
#
#   scripts/setup.sh --for run       building and running the app, plug-ins and tools (and installing them)
#   scripts/setup.sh --for package   that, and what making the Debian package needs
#   scripts/setup.sh --for reproducible   that, and diffoscope to compare two package builds
#   scripts/setup.sh --for clean-root     debootstrap, to build the package in a root of its own
#   scripts/setup.sh [--for test]    everything: that, and the test, benchmark and checking tools
#   scripts/setup.sh --install NAME...   the named packages (for the checks run by hand)
#
# With --print first, it prints the job's packages, one a line, installed or not, and installs
# nothing.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

usage()
{
    echo "usage: $0 [--print] [--for run|package|reproducible|clean-root|test | --install NAME...]" >&2
    exit 2
}

print=no
purpose=test
named=()
if [ "${1:-}" = --print ]; then
    print=yes
    shift
fi
case "${1:-}" in
    --install)
        purpose=named
        shift
        named=("$@")
        # An option there would be taken for a package's name (--print goes first).
        for package in "${named[@]}"; do
            [[ "$package" != -* ]] || usage
        done
        ;;
    --for)
        [ $# -le 2 ] || usage
        purpose="${2:-}"
        ;;
    --for=*)
        [ $# -eq 1 ] || usage
        purpose="${1#--for=}"
        ;;
    "") ;;
    *) usage ;;
esac

# Every build, the package's and the others alike, needs the package's Build-Depends; a developer
# also needs git and, to play it, the panel's text font.
mapfile -t build_and_run < <(build_depends --run)
[ ${#build_and_run[@]} -gt 0 ] || exit 1
build_and_run+=(build-essential git ca-certificates fonts-dejavu-core)
# dpkg-buildpackage and debhelper build the package from debian/ (with the test libraries of its
# Build-Depends); there is no root step (Rules-Requires-Root: no), so no fakeroot.
mapfile -t packaging < <(build_depends)
[ ${#packaging[@]} -gt 0 ] || exit 1
packaging+=(dpkg-dev)
# Only scripts/checks/check-reproducible.sh needs them: diffoscope shows where two builds differ, and the
# locales' sources make the second build's locale.
comparing=(diffoscope-minimal locales)
# Only scripts/checks/check-clean-build.sh needs it: it makes a Debian root holding only what building needs.
clean_root=(debootstrap)
testing=(
    libgtest-dev libbenchmark-dev
    clang libclang-rt-14-dev llvm
    xvfb xauth x11-utils imagemagick
    jackd2 jack-capture lilv-utils lv2-dev liblilv-dev jalv libxtst-dev
    desktop-file-utils groff-base
    # The package's checkers: Debian's policy checker and the software-centre metadata validator.
    lintian appstream
)

case "$purpose" in
    run) packages=("${build_and_run[@]}") ;;
    package) packages=("${build_and_run[@]}" "${packaging[@]}") ;;
    reproducible) packages=("${build_and_run[@]}" "${packaging[@]}" "${comparing[@]}") ;;
    clean-root) packages=(dpkg-dev "${clean_root[@]}") ;;
    test) packages=("${build_and_run[@]}" "${packaging[@]}" "${testing[@]}") ;;
    named) packages=("${named[@]}") ;;
    *)
        echo "$0: unknown purpose '$purpose' (run, package, reproducible, clean-root or test)" >&2
        exit 2
        ;;
esac

# Each once, in the order named (the jobs' groups share the Build-Depends).
declare -A listed=()
unique=()
for package in "${packages[@]}"; do
    [ -n "$package" ] || continue
    [ -n "${listed[$package]:-}" ] || unique+=("$package")
    listed[$package]=1
done
if [ "$print" = yes ]; then
    [ ${#unique[@]} -eq 0 ] || printf '%s\n' "${unique[@]}"
    exit 0
fi

missing=()
for package in "${unique[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    # jackd2 asks about real-time limits during install; the default answer is fine here.
    echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections 2>/dev/null || true
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
