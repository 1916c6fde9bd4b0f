#!/usr/bin/env bash
# Builds everything and runs the suite through CTest, all but the package build and its checks
# (label package, a whole second Release build: scripts/test-package.sh runs them); extra
# arguments go to ctest.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

install_packages_for test
configure_release_for test
build_in "$build"
cd "$build"
ctest --output-on-failure -j "$jobs" -LE '^package$' "$@"
