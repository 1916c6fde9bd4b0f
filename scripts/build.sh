#!/usr/bin/env bash
# Builds (Release) everything that `cmake --install build` installs, and nothing that only the tests
# or benchmarks need. Installs no test tools.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
purpose="${purpose:-run}"

install_packages_for "$purpose"
configure_release_for "$purpose"
build_in "$build" MorvekInstallables
