#!/usr/bin/env bash
# Builds everything and runs the whole suite through CTest.
purpose=test
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" "$@"
