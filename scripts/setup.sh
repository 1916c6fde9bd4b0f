#!/usr/bin/env bash
# Installs, from Debian's packages only, what a job needs. Safe to re-run: packages already present
# are not fetched again.
#
#   scripts/setup.sh --for run       building and running the app, plug-ins and tools (and installing them)
#   scripts/setup.sh --for package   that, and what making the Debian package needs
#   scripts/setup.sh --for reproducible   that, and diffoscope to compare two package builds
#   scripts/setup.sh [--for test]    everything: that, and the test, benchmark and checking tools
set -euo pipefail

purpose=test
case "${1:-}" in
    --for)
        purpose="${2:-}"
        ;;
    --for=*)
        purpose="${1#--for=}"
        ;;
    "") ;;
    *)
        echo "usage: $0 [--for run|package|reproducible|test]" >&2
        exit 2
        ;;
esac

build_and_run=(
    build-essential cmake pkg-config git ca-certificates
    juce-modules-source
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
    libcurl4-openssl-dev libgl-dev
    # The panel's text font.
    fonts-dejavu-core
)
# dpkg-buildpackage and debhelper build the package from debian/ (its Build-Depends are the
# lists above); there is no root step (Rules-Requires-Root: no), so no fakeroot.
packaging=(dpkg-dev debhelper)
# Only scripts/check-reproducible.sh needs it: it shows where two builds differ.
comparing=(diffoscope-minimal)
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
    test) packages=("${build_and_run[@]}" "${packaging[@]}" "${testing[@]}") ;;
    *)
        echo "$0: unknown purpose '$purpose' (run, package, reproducible or test)" >&2
        exit 2
        ;;
esac

missing=()
for package in "${packages[@]}"; do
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
