#!/usr/bin/env bash
# Checks of an installed Morvek, run by CTest (tests/install/CMakeLists.txt). Each reads only the
# tree it is given and writes only into folders it is given.
#
#   checks.sh install BUILD_DIR DESTDIR PREFIX `cmake --install` afresh into DESTDIR with PREFIX
#   checks.sh tree PREFIX_DIR                  the files under the prefix are exactly expected-tree.txt
#   checks.sh programs PREFIX_DIR VERSION      the installed programs run; the man page matches --help
#   checks.sh desktop PREFIX_DIR               the menu entry is valid and names an installed program and icon
#   checks.sh make-package BUILD_DIR OUT_DIR   makes the package in OUT_DIR and extracts it into OUT_DIR/root
#   checks.sh package OUT_DIR VERSION          the package's name and fields; all its files under /usr
#   checks.sh user-install BUILD_DIR HOME_DIR  scripts/install-user.sh and uninstall-user.sh in a scratch home
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
failures=0

fail()
{
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

finish()
{
    if [ "$failures" -gt 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}

# Marks a pattern that may match no file: one that only some JUCE versions' plug-in builds write.
optional_mark='? '

# The expected tree's patterns, comments and blank lines left out.
expected_patterns()
{
    grep -v -e '^#' -e '^[[:space:]]*$' "$here/expected-tree.txt"
}

check_tree()
{
    local prefix="$1"
    [ -d "$prefix" ] || { fail "no installed tree at $prefix"; return; }

    local files=() patterns=()
    mapfile -t files < <(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
    mapfile -t patterns < <(expected_patterns)
    [ ${#files[@]} -gt 0 ] || { fail "nothing installed under $prefix"; return; }

    local file pattern matched
    for pattern in "${patterns[@]}"; do
        [[ "$pattern" == "$optional_mark"* ]] && continue
        matched=0
        for file in "${files[@]}"; do
            # shellcheck disable=SC2053 # the pattern is meant to glob
            [[ "$file" == $pattern ]] && matched=1 && break
        done
        [ $matched -eq 1 ] || fail "expected but not installed: $pattern"
    done
    for file in "${files[@]}"; do
        matched=0
        for pattern in "${patterns[@]}"; do
            # shellcheck disable=SC2053
            [[ "$file" == ${pattern#"$optional_mark"} ]] && matched=1 && break
        done
        [ $matched -eq 1 ] || fail "installed but not expected: $file"
    done

    for file in "$prefix"/bin/*; do
        [ -x "$file" ] || fail "not executable: ${file#"$prefix"/}"
    done
    echo "checked ${#files[@]} installed files against ${#patterns[@]} expected entries"
}

# Every long option a program's --help names.
options_in_help()
{
    grep -o -e '--[a-z][a-z-]*' | sort -u
}

check_programs()
{
    local prefix="$1" version="$2"
    local render="$prefix/bin/morvek-render"
    local output

    if output="$("$render" --version 2>&1)"; then
        [ "$output" = "morvek-render $version" ] || fail "morvek-render --version printed '$output', not 'morvek-render $version'"
    else
        fail "morvek-render --version failed: $output"
    fi

    # A short render proves the installed program finds everything it needs at run time.
    local scratch
    scratch="$(mktemp -d)"
    if output="$("$render" --seconds 0.25 -o "$scratch/out.wav" 2>&1)"; then
        [ -s "$scratch/out.wav" ] || fail "morvek-render wrote no audio"
    else
        fail "morvek-render failed to render: $output"
    fi
    rm -rf "$scratch"

    local manual="$prefix/share/man/man1/morvek-render.1"
    local help
    help="$("$render" --help 2>&1)" || fail "morvek-render --help failed"
    local option
    while IFS= read -r option; do
        # In roff source a dash is written \-.
        grep -q -F -e "${option//-/\\-}" "$manual" || fail "the man page does not document $option"
    done < <(options_in_help <<<"$help")
    while IFS= read -r option; do
        grep -q -F -e "$option" <<<"$help" || fail "the man page documents $option, which --help does not list"
    done < <(sed 's/\\-/-/g' "$manual" | options_in_help)

    grep -q "^\.TH MORVEK-RENDER 1 .*\"Morvek $version\"" "$manual" || fail "the man page's title line does not name version $version"
    # groff reports unknown requests, bad escapes and the like as warnings.
    local warnings
    warnings="$(groff -t -man -ww -z "$manual" 2>&1)" || fail "groff cannot format the man page"
    [ -z "$warnings" ] || fail "groff warns about the man page: $warnings"
}

check_desktop()
{
    local prefix="$1"
    local entry="$prefix/share/applications/morvek.desktop"
    local output
    if ! output="$(desktop-file-validate "$entry" 2>&1)"; then
        fail "desktop-file-validate rejects the entry: $output"
    elif [ -n "$output" ]; then
        fail "desktop-file-validate warns: $output"
    fi

    local program icon
    program="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")"
    icon="$(sed -n 's/^Icon=//p' "$entry")"
    [ -x "$prefix/bin/$program" ] || fail "the entry starts '$program', which is not an installed program"
    grep -q -E '^Categories=.*\bAudio;' "$entry" || fail "the entry is not in the Audio category"
    compgen -G "$prefix/share/icons/hicolor/*/apps/$icon.*" >/dev/null || fail "no icon named '$icon' under share/icons/hicolor"
}

install_to()
{
    local build="$1" destdir="$2" prefix="$3"
    rm -rf "$destdir"
    DESTDIR="$destdir" cmake --install "$build" --prefix "$prefix" || fail "cmake --install failed"
}

make_package()
{
    local build="$1" out="$2"
    rm -rf "$out"
    cpack --config "$build/CPackConfig.cmake" -B "$out" || { fail "cpack failed"; return; }
    local debs=("$out"/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { fail "cpack made no single .deb: ${debs[*]}"; return; }
    dpkg-deb -x "${debs[0]}" "$out/root"
}

check_package()
{
    local out="$1" version="$2"
    local debs=("$out"/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { fail "no single package in $out: ${debs[*]}"; return; }
    local deb="${debs[0]}"
    [ "$(basename "$deb")" = "morvek_${version}_amd64.deb" ] || fail "the package file is $(basename "$deb")"

    field()
    {
        dpkg-deb --field "$deb" "$1"
    }
    [ "$(field Package)" = morvek ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
    [ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
    [ "$(field Section)" = sound ] || fail "Section: $(field Section)"

    # A summary line, then a long description of more than one line.
    local description
    description="$(field Description)"
    [ "$(wc -l <<<"$description")" -ge 4 ] || fail "the description is too short: $description"
    grep -q -i synthesizer <<<"$(head -n 1 <<<"$description")" || fail "the summary does not say what it is: $description"

    # Runtime libraries only: what the binaries link (computed), and what JUCE opens at run time.
    local depends
    depends="$(field Depends)"
    echo "Depends: $depends"
    # Debian files runtime libraries in section libs (development packages are in libdevel); the
    # packages the binaries need are installed here, where they were built.
    local names name section
    names="$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -v '^$')"
    while IFS= read -r name; do
        section="$(dpkg-query -W -f='${Section}' "$name" 2>/dev/null || true)"
        [ "$section" = libs ] || fail "Depends names $name, which is not a runtime library (section '${section:-unknown}')"
    done <<<"$names"
    # Some the binaries link (found by dpkg-shlibdeps), and X11, which JUCE opens at run time.
    for name in libc6 libstdc++6 libasound2 libfreetype6 libx11-6; do
        grep -q -x -F "$name" <<<"$names" || fail "Depends lacks $name"
    done

    # Everything under /usr, nothing in /usr/local, /etc or a home folder.
    local outside
    outside="$(dpkg-deb --contents "$deb" | awk '{ print $6 }' | grep -v -E '^\./(usr/?.*)?$' || true)"
    [ -z "$outside" ] || fail "the package installs outside /usr: $outside"
}

# Installs into a scratch home, checks where each file went and that hosts find the plug-in there,
# then uninstalls and checks that the home is exactly as before.
check_user_install()
{
    local build="$1" home="$2"
    local scripts="$here/../../scripts"
    rm -rf "$home"
    mkdir -p "$home/.lv2/Other.lv2" "$home/.local/bin" "$home/.local/share/applications"
    echo other >"$home/.lv2/Other.lv2/manifest.ttl"
    echo other >"$home/.local/bin/other-tool"
    echo other >"$home/.local/share/applications/other.desktop"
    local before
    before="$(cd "$home" && find . | sort)"

    run_in_home()
    {
        env -i HOME="$home" PATH="$PATH" MORVEK_BUILD_DIR="$build" "$@"
    }

    local output
    # Twice: a second install replaces the first.
    for _ in 1 2; do
        output="$(run_in_home "$scripts/install-user.sh" --no-build 2>&1)" || fail "install-user.sh failed: $output"
    done

    # The expected tree, with each prefix folder moved to its place in the home.
    local staged="$home/.staged-prefix"
    mkdir -p "$staged"
    local place from to
    for place in lib/vst3:.vst3 lib/lv2:.lv2 bin:.local/bin share:.local/share; do
        from="${place%%:*}"
        to="${place#*:}"
        mkdir -p "$staged/$(dirname "$from")"
        cp -a "$home/$to" "$staged/$from"
    done
    rm -rf "$staged/lib/lv2/Other.lv2" "$staged/bin/other-tool" "$staged/share/applications/other.desktop" \
        "$staged/share/morvek/user-install-manifest"
    rmdir "$staged/share/morvek" 2>/dev/null || true
    check_tree "$staged"
    rm -rf "$staged"

    # The manifest names exactly the files installed.
    local manifest="$home/.local/share/morvek/user-install-manifest"
    local listed installed
    listed="$(sed -n 's/^file //p' "$manifest" | sort)"
    installed="$(cd "$home" && find . -type f ! -name user-install-manifest | sed "s|^\.|$home|" | grep -v -e /Other.lv2/ -e /other-tool -e /other.desktop | sort)"
    [ "$listed" = "$installed" ] || fail "the manifest does not list exactly the installed files: $(diff <(echo "$listed") <(echo "$installed"))"

    # lilv's default search path includes ~/.lv2: no LV2_PATH needed.
    output="$(run_in_home lv2ls 2>&1)" || fail "lv2ls failed: $output"
    grep -q -x -F "$MORVEK_LV2_URI" <<<"$output" || fail "lv2ls does not list $MORVEK_LV2_URI from ~/.lv2: $output"

    output="$(run_in_home "$scripts/uninstall-user.sh" 2>&1)" || fail "uninstall-user.sh failed: $output"
    local after
    after="$(cd "$home" && find . | sort)"
    [ "$before" = "$after" ] || fail "the uninstall left the home changed: $(diff <(echo "$before") <(echo "$after"))"
    rm -rf "$home"
}

case "${1:-}" in
    tree) check_tree "$2" ;;
    programs) check_programs "$2" "$3" ;;
    desktop) check_desktop "$2" ;;
    install) install_to "$2" "$3" "$4" ;;
    make-package) make_package "$2" "$3" ;;
    package) check_package "$2" "$3" ;;
    user-install) check_user_install "$2" "$3" ;;
    *)
        sed -n '2,/^set /p' "$0" | sed '$d' >&2
        exit 2
        ;;
esac
finish
