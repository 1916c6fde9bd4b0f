#!/usr/bin/env bash
# Builds the Debian source and binary packages as scripts/package.sh does (a whole Release build
# of their own, which runs the self-contained suites) and checks them through CTest (label
# package): the fields, lintian on the source and both binary packages, the installed tree, its
# programs, man pages, menu entry, metadata and completion, and the installed plug-ins hosted
# against the installed renderer. Extra arguments go to ctest.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

install_packages_for test
configure_release_for test
# The checks compare the package's renders with the build folder's renderer, and load its
# plug-ins through the build folder's host test program.
build_in "$build" morvek-render MorvekPluginHostTests
cd "$build"
ctest --output-on-failure -j "$jobs" -L '^package$' "$@"
