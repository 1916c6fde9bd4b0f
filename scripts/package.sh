#!/usr/bin/env bash
# Builds the Debian package build/package/morvek_<version>_amd64.deb (installs into /usr; its
# Depends are computed from the binaries). Install it with `sudo apt install ./build/package/morvek_*.deb`.
purpose=package
source "$(dirname "${BASH_SOURCE[0]}")/build.sh"

cpack --config "$build/CPackConfig.cmake" -B "$build/package"
ls "$build"/package/morvek_*.deb
