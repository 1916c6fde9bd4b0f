#!/usr/bin/env bash
# Removes what scripts/install-user.sh installed, as its manifest lists it: the files it copied,
# then the folders it created, if nothing else has been put in them since.
set -euo pipefail

manifest="$HOME/.local/share/morvek/user-install-manifest"

if [ ! -f "$manifest" ]; then
    echo "Morvek is not installed for this user (no $manifest)."
    exit 0
fi

folders=()
while IFS= read -r line; do
    kind="${line%% *}"
    path="${line#* }"
    case "$kind" in
        file) rm -f -- "$path" ;;
        dir) folders+=("$path") ;;
        *)
            echo "$0: unreadable manifest line: $line" >&2
            exit 1
            ;;
    esac
done <"$manifest"
rm -f -- "$manifest"

# Innermost first: the install recorded them outermost first.
for ((i = ${#folders[@]} - 1; i >= 0; i--)); do
    rmdir -- "${folders[i]}" 2>/dev/null || true
done

echo "Removed Morvek from ~/.vst3, ~/.lv2, ~/.local/bin and ~/.local/share."
