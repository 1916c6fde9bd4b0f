#!/usr/bin/env bash
# Installs, from Debian's packages only, everything the build, the app and the tests need.
# Safe to re-run: packages already present are not fetched again.
set -euo pipefail

# jackd2 asks about real-time limits during install; the default answer is fine here.
echo "jackd2 jackd/tweak_rt_limits boolean false" | { [ "$(id -u)" -eq 0 ] && debconf-set-selections || sudo debconf-set-selections; } 2>/dev/null || true

packages=(
    build-essential cmake pkg-config git ca-certificates
    juce-modules-source
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
    libcurl4-openssl-dev libgl-dev
    libgtest-dev libbenchmark-dev
    fonts-dejavu-core
    clang libclang-rt-14-dev llvm
    xvfb xauth x11-utils imagemagick
    jackd2 jack-capture lilv-utils lv2-dev jalv libxtst-dev
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
