#!/usr/bin/env bash
# Builds everything and runs the whole suite through CTest; extra arguments go to ctest.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

install_packages_for test
configure_release_for test
build_in "$build"
cd "$build"
ctest --output-on-failure -j "$jobs" "$@"
