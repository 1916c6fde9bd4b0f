#!/usr/bin/env bash
# Builds the Debian source and binary packages from debian/ with dpkg-buildpackage and debhelper,
# on a copy of the source tree, so that the build starts clean and writes nothing outside the
# build folder. The build runs the self-contained test suites unless DEB_BUILD_OPTIONS has nocheck.
#
#   scripts/package.sh [--commit REV] [OUT_DIR]
#
# OUT_DIR (default: build/package) gets the copy, morvek-<version>/, and beside it what
# dpkg-buildpackage writes: morvek_<version>_<arch>.deb (install it with
# `sudo apt install ./build/package/morvek_*.deb`), the debug symbols in
# morvek-dbgsym_<version>_<arch>.deb, the source package (morvek_<version>.dsc and .tar.xz), and
# the .buildinfo and .changes files. The copy is removed after a build that succeeds.
#
# The copy holds the checkout's files as they are now (the tracked ones and new ones git does not
# ignore, uncommitted changes included), or with --commit the files of that commit; outside a git
# checkout, every file but the build folders.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

commit=""
out="$build/package"
while [ $# -gt 0 ]; do
    case "$1" in
        --commit)
            commit="${2:?--commit needs a revision}"
            shift 2
            ;;
        -*)
            echo "usage: $0 [--commit REV] [OUT_DIR]" >&2
            exit 2
            ;;
        *)
            out="$1"
            shift
            ;;
    esac
done

install_packages_for package

version="$(sed -n 's/^project(Morvek VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
copy="$out/morvek-$version"
rm -rf "$copy" "$out"/morvek_* "$out"/morvek-dbgsym_*
mkdir "$copy"

in_git_checkout()
{
    git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1
}

if [ -n "$commit" ]; then
    git -C "$root" archive --format=tar "$commit" | tar -x -C "$copy"
elif in_git_checkout; then
    # Files deleted but not yet committed are still listed as tracked: only those present go.
    (cd "$root" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do
            if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
        done |
        tar --null --no-recursion -T - -cf -) | tar -x -C "$copy"
else
    tar -C "$root" --exclude='./build*' -cf - . | tar -x -C "$copy"
fi

# The source package too (what a distribution receives); -J: as many jobs as there are cores,
# which debhelper honours.
(cd "$copy" && with_build_lock dpkg-buildpackage -us -uc "-J$jobs")
rm -rf "$copy"
ls "$out"/morvek_*.deb
