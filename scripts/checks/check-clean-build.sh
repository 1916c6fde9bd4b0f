#!/usr/bin/env bash
# Builds the Debian package of one commit as Debian's build daemons do, to prove that its
# Build-Depends name everything the build needs: from the source package (dpkg-source -b), in a
# fresh Debian 12 root that holds only the essential packages, build-essential and the
# Build-Depends, as a user other than root and with no network. Run by hand, not in CI.
#
#   scripts/checks/check-clean-build.sh [REV | --print-install]      (default: HEAD)
#
# DEB_BUILD_OPTIONS and DEB_BUILD_PROFILES are passed on (nocheck in the profiles also leaves the
# test libraries out of the root). The first run makes the base root with debootstrap from the
# Debian mirror apt uses here (MORVEK_DEBIAN_MIRROR overrides it) and keeps it as
# build/clean-root/bookworm-base.tar; each run unpacks a new root from it into build/clean-root/root.
# The packages built land in build/clean-root/out/.
# --print-install prints the packages the check installs, one a line, and does nothing else.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

needs=(--for clean-root)
take_revision_installing "${1:-}" "${needs[@]}"

folder="$build/clean-root"
base="$folder/bookworm-base.tar"
chroot_dir="$folder/root"
out="$folder/out"
mkdir -p "$folder"

# The first bookworm mirror in apt's sources (one-line or deb822 form).
debian_mirror()
{
    local uri
    uri="$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }')"
    [ -n "$uri" ] || uri="$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '
        /^URIs:/ { uris = $2 }
        /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") found = uris }
        /^$/ { if (found) { print found; exit } uris = "" }
        END { if (found) print found }' | head -n 1)"
    echo "${uri:-http://deb.debian.org/debian}"
}

if [ ! -f "$base" ]; then
    mirror="${MORVEK_DEBIAN_MIRROR:-$(debian_mirror)}"
    echo "== making the base root from $mirror"
    rm -rf "$folder/base"
    # buildd: the essential packages, apt and build-essential, as the build daemons' roots.
    debootstrap --variant=buildd bookworm "$folder/base" "$mirror"
    tar -C "$folder/base" -cf "$base.part" .
    mv "$base.part" "$base"
    rm -rf "$folder/base"
fi

# Runs a command in the root. Mounts made inside this function's own mount namespace vanish with
# it, so removing an old root can never reach through a mount into the machine's /dev or /proc.
# With --offline, in a network namespace of its own too: only a loopback device, as on the build
# daemons.
in_root()
{
    local namespaces=(--mount)
    if [ "$1" = --offline ]; then
        namespaces+=(--net)
        shift
    fi
    unshare "${namespaces[@]}" --fork -- bash -c '
        root="$1"
        shift
        ip link set lo up 2>/dev/null || true
        mount -t proc proc "$root/proc"
        mount --rbind /dev "$root/dev"
        exec chroot "$root" "$@"' in-root "$chroot_dir" "$@"
}

echo "== a new root in $chroot_dir"
rm -rf "$chroot_dir"
mkdir -p "$chroot_dir"
tar -C "$chroot_dir" -xf "$base"
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"

echo "== the source package of $commit"
version="$(git -C "$root" show "$commit:CMakeLists.txt" | sed -n 's/^project(Morvek VERSION \([0-9.]*\) .*/\1/p')"
source_dir="$chroot_dir/build/morvek-$version"
mkdir -p "$source_dir"
git -C "$root" archive --format=tar "$commit" | tar -x -C "$source_dir"
(cd "$chroot_dir/build" && dpkg-source -b "morvek-$version" >/dev/null)
rm -rf "$source_dir"

echo "== installing the Build-Depends only"
profiles="${DEB_BUILD_PROFILES:-}"
in_root env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive sh -e -c '
    apt-get update -qq
    apt-get build-dep -y -qq -o APT::Install-Recommends=false ${1:+-P "$1"} "/build/morvek_$2.dsc" >/dev/null
    useradd --create-home --home-dir /home/builder builder
    cd /build && dpkg-source -x "morvek_$2.dsc" >/dev/null && chown -R builder: /build' \
    - "$profiles" "$version"

echo "== building as a user, without network"
# Timed inside the root, so that waiting for MORVEK_BUILD_LOCK does not count.
with_build_lock in_root --offline runuser -u builder -- env -i PATH=/usr/bin:/bin HOME=/home/builder \
    LANG=C.UTF-8 DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-}" DEB_BUILD_PROFILES="$profiles" \
    sh -c "cd /build/morvek-$version && start=\$(date +%s) && dpkg-buildpackage -us -uc -b -J$jobs &&
        echo \"== built in \$((\$(date +%s) - start)) s\""

rm -rf "$out"
mkdir -p "$out"
cp "$chroot_dir"/build/*.deb "$chroot_dir"/build/*.buildinfo "$chroot_dir"/build/*.changes "$out/"
ls "$out"/*.deb
echo "built in a clean root: $(cd "$out" && ls ./*.deb | sed 's|^\./||' | paste -s -d ' ')"
