#!/usr/bin/env bash
# Takes a screenshot of the already-built standalone app on a virtual display. Builds nothing.
# Usage: scripts/screenshot.sh [output.png]   (default: build/standalone-screenshot.png)
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
app="$build/Morvek_artefacts/Release/Standalone/Morvek"
out="$(realpath -m "${1:-$build/standalone-screenshot.png}")"
settle="${MORVEK_SCREENSHOT_WAIT:-5}"

if [ ! -x "$app" ]; then
    echo "No standalone app at $app: build the Morvek_Standalone target first." >&2
    exit 1
fi

# A throw-away home, so the picture shows the default state and the user's settings stay untouched.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

HOME="$home" xvfb-run -a -s "-screen 0 1400x900x24" bash -c '
    set -u
    "$1" &
    pid=$!
    sleep "$3"
    # The window by its title when it can be found, else the whole screen.
    window="$(xwininfo -root -tree | awk "/\"Morvek\"/ { print \$1; exit }")"
    import -window "${window:-root}" "$2"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
' screenshot "$app" "$out" "$settle"

echo "$out"
