#!/usr/bin/env bash
# Builds the standalone app (Release) and launches it. Installs no test tools.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

install_packages_for run
configure_release_for run
build_in "$build" Morvek_Standalone
app="$build/Morvek_artefacts/Release/Standalone/Morvek"

if [ -z "${DISPLAY:-}" ]; then
    echo "No display found: run it under a virtual one with 'xvfb-run -a $app' (or set DISPLAY)." >&2
    exit 1
fi

exec "$app" "$@"
