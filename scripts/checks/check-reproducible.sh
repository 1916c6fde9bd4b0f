#!/usr/bin/env bash
# Builds the Debian package of one commit twice and says whether the two are byte for byte the
# same; if not, diffoscope shows where they differ. Run by hand (two whole builds: about twice
# the time of scripts/package.sh), not in CI.
#
#   scripts/checks/check-reproducible.sh [REV | --print-install]     (default: HEAD)
#
# The builds run one after the other in build/reproducible/first/ and in a folder of another
# name and depth, build/reproducible/second/build-b/, the second also in another time zone, with
# another umask, in a French locale (decimal comma, its own collation), from an empty home folder,
# with one compile job more, and without the build-time tests (DEB_BUILD_OPTIONS=nocheck): the
# build folder, the time and the environment are what most often leak into a build, and nothing
# the tests build may reach the package. diffoscope's report, if any, is
# build/reproducible/diffoscope.txt.
# --print-install prints the packages the check installs, one a line, and does nothing else.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

needs=(--for reproducible)
take_revision_installing "${1:-}" "${needs[@]}"

folder="$build/reproducible"
first="$folder/first"
second="$folder/second/build-b"
rm -rf "$folder"
mkdir -p "$folder"

echo "== first build of $commit in $first"
"$root/scripts/package.sh" --commit "$commit" "$first"
echo "== second build of $commit in $second"
# A locale of its own, made from the locales package's sources into the build folder, so that the
# machine's locale configuration is left as it is.
locales="$folder/locales"
mkdir -p "$locales" "$folder/second/home"
localedef -i fr_FR -f UTF-8 "$locales/fr_FR.UTF-8"
# Handed to the build through env, so that this shell does not try the locale without LOCPATH.
(
    umask 0002
    env TZ=Pacific/Kiritimati LOCPATH="$locales" LC_ALL=fr_FR.UTF-8 LANG=fr_FR.UTF-8 LANGUAGE=fr \
        HOME="$folder/second/home" MORVEK_BUILD_JOBS=$((jobs + 1)) \
        DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }nocheck" \
        "$root/scripts/package.sh" --commit "$commit" "$second"
)

different=0
for deb in "$first"/*.deb; do
    name="$(basename "$deb")"
    if [ ! -f "$second/$name" ]; then
        echo "only the first build made $name"
        different=1
    elif cmp -s "$deb" "$second/$name"; then
        echo "identical: $name ($(sha256sum <"$deb" | cut -d ' ' -f 1))"
    else
        echo "DIFFERENT: $name"
        diffoscope --text "$folder/diffoscope.txt" "$deb" "$second/$name" || true
        different=1
    fi
done
for deb in "$second"/*.deb; do
    [ -f "$first/$(basename "$deb")" ] || { echo "only the second build made $(basename "$deb")"; different=1; }
done

if [ "$different" -eq 0 ]; then
    echo "reproducible: the two builds of $commit gave the same packages"
else
    echo "NOT reproducible: see $folder/diffoscope.txt" >&2
    [ -f "$folder/diffoscope.txt" ] && head -n 80 "$folder/diffoscope.txt" >&2
    exit 1
fi
