#!/usr/bin/env bash
# Installs Morvek for the current user only, without root:
#   ~/.vst3/Morvek.vst3, ~/.lv2/Morvek.lv2     where hosts look for a user's plug-ins
#   ~/.local/bin/                               the programs
#   ~/.local/share/                             menu entry, icon, man page, docs
# and records every file and folder it creates in ~/.local/share/morvek/user-install-manifest,
# which scripts/uninstall-user.sh reads to remove exactly those.
#
#   scripts/install-user.sh              builds what gets installed (no tests), then installs it
#   scripts/install-user.sh --no-build   installs what the build folder already holds
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
manifest="$HOME/.local/share/morvek/user-install-manifest"

case "${1:-}" in
    --no-build) ;;
    "") "$root/scripts/build.sh" ;;
    *)
        echo "usage: $0 [--no-build]" >&2
        exit 2
        ;;
esac

# A second install replaces the first, so the manifest never names a file that is gone.
if [ -f "$manifest" ]; then
    "$root/scripts/uninstall-user.sh"
fi

# Installed under a scratch prefix first, then moved to the user's folders file by file.
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage" >/dev/null

user_place_of()
{
    case "$1" in
        lib/vst3/*) echo "$HOME/.vst3/${1#lib/vst3/}" ;;
        lib/lv2/*) echo "$HOME/.lv2/${1#lib/lv2/}" ;;
        bin/*) echo "$HOME/.local/bin/${1#bin/}" ;;
        share/*) echo "$HOME/.local/share/${1#share/}" ;;
        *) return 1 ;;
    esac
}

entries=()

# Creates a folder and each missing parent, outermost first, recording the ones it made.
make_folder()
{
    local folder="$1"
    [ -d "$folder" ] && return
    make_folder "$(dirname "$folder")"
    mkdir "$folder"
    entries+=("dir $folder")
}

make_folder "$(dirname "$manifest")"

while IFS= read -r -d '' file; do
    relative="${file#"$stage"/}"
    if ! target="$(user_place_of "$relative")"; then
        echo "$0: no user folder for $relative" >&2
        exit 1
    fi
    make_folder "$(dirname "$target")"
    cp --preserve=mode "$file" "$target"
    entries+=("file $target")
done < <(find "$stage" -type f -print0 | sort -z)

printf '%s\n' "${entries[@]}" >"$manifest"

programs="$(cd "$stage/bin" && echo *)"
echo "Installed Morvek for ${USER:-$(id -un)}:"
echo "  plug-ins: ~/.vst3/Morvek.vst3, ~/.lv2/Morvek.lv2"
echo "  programs in ~/.local/bin: $programs"
echo "  menu entry, icon, man page and docs under ~/.local/share"
case ":$PATH:" in
    *":$HOME/.local/bin:"*) ;;
    *) echo "  ~/.local/bin is not on your PATH yet: log in again, or add it in ~/.profile." ;;
esac
echo "Remove it with scripts/uninstall-user.sh."
