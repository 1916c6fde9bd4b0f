#!/usr/bin/env bash
# Builds the standalone app (Release) and launches it. Installs no test tools.
purpose=run
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

cmake --build "$build" --target Morvek_Standalone -j "$jobs"
app="$build/Morvek_artefacts/Release/Standalone/Morvek"

if [ -z "${DISPLAY:-}" ]; then
    echo "No display found: run it under a virtual one with 'xvfb-run -a $app' (or set DISPLAY)." >&2
    exit 1
fi

exec "$app" "$@"
