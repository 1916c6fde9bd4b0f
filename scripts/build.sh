#!/usr/bin/env bash
# Builds (Release) everything that `cmake --install build` installs, and nothing that only the tests
# or benchmarks need. Installs no test tools.
purpose="${purpose:-run}"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

cmake --build "$build" --target MorvekInstallables -j "$jobs"
