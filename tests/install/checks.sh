#!/usr/bin/env bash
# Checks of an installed Morvek, run by CTest (tests/install/CMakeLists.txt). Each reads only the
# tree it is given and writes only into folders it is given.
#
#   checks.sh install BUILD_DIR DESTDIR PREFIX `cmake --install` afresh into DESTDIR with PREFIX
#   checks.sh tree PREFIX_DIR [package]        the files under the prefix are exactly expected-tree.txt
#                                              (with `package`: as the Debian package holds them)
#   checks.sh programs PREFIX_DIR VERSION      the installed programs run; each has a man page, which
#                                              matches its --help
#   checks.sh desktop PREFIX_DIR               the menu entry is valid and names an installed program and icon
#   checks.sh metainfo PREFIX_DIR CHANGELOG    the AppStream metadata validates, names the installed
#                                              menu entry, and lists the changelog's releases
#   checks.sh completion PREFIX_DIR            bash completion of the programs' options, commands,
#                                              parameter IDs and file names
#   checks.sh make-package OUT_DIR             scripts/package.sh into OUT_DIR, extracted into OUT_DIR/root
#   checks.sh package OUT_DIR VERSION          the package's name and fields; all its files under /usr;
#                                              no file names the folder it was built in
#   checks.sh lintian OUT_DIR                  pedantic lintian, info tags shown, reports nothing on
#                                              the source package and the binary packages
#   checks.sh same-sound PREFIX_DIR BUILD_DIR  the installed morvek-render writes the bytes the build
#                                              folder's does (the package's own compiler flags)
#   checks.sh user-install BUILD_DIR HOME_DIR  scripts/install-user.sh and uninstall-user.sh in a scratch home
set -euo pipefail

# As in the test programs (tests/UnreachableServers.h): the programs these checks run reach no
# display and no JACK server, which another test or another copy of the suite may start and stop.
export DISPLAY=:9999 JACK_DEFAULT_SERVER=morvek-no-server JACK_NO_START_SERVER=1

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../check-verdicts.sh
source "$(dirname "${BASH_SOURCE[0]}")/../check-verdicts.sh"

# Marks a pattern that may match no file: one that only some JUCE versions' plug-in builds write.
optional_mark='? '
# Marks a file only one kind of tree holds: "package: " the Debian package, "install: " the others.
kind_marks=(package install)

# The expected tree's patterns for a KIND of tree (install or package), comments and blank lines
# left out.
expected_patterns()
{
    local kind="$1"
    grep -v -e '^#' -e '^[[:space:]]*$' "$here/expected-tree.txt" | while IFS= read -r line; do
        local mark only=""
        for mark in "${kind_marks[@]}"; do
            [[ "$line" == "$mark: "* ]] && only="$mark" && line="${line#"$mark: "}"
        done
        if [ -z "$only" ] || [ "$only" = "$kind" ]; then printf '%s\n' "$line"; fi
    done
}

# The package compresses man pages and larger documents: NAME.gz there stands for NAME.
matches_pattern()
{
    local file="$1" pattern="$2" kind="$3"
    # shellcheck disable=SC2053 # the pattern is meant to glob
    [[ "$file" == $pattern ]] && return 0
    # shellcheck disable=SC2053
    [ "$kind" = package ] && [[ "$file" == share/man/*.gz || "$file" == share/doc/*.gz ]] && [[ "${file%.gz}" == $pattern ]]
}

# A man page's source, whether the package compressed it or not.
manual_source()
{
    if [ -f "$1.gz" ]; then zcat "$1.gz"; else cat "$1"; fi
}

check_tree()
{
    local prefix="$1" kind="${2:-install}"
    [ -d "$prefix" ] || { fail "no installed tree at $prefix"; return; }

    local files=() patterns=()
    mapfile -t files < <(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
    mapfile -t patterns < <(expected_patterns "$kind")
    [ ${#files[@]} -gt 0 ] || { fail "nothing installed under $prefix"; return; }

    local file pattern matched
    for pattern in "${patterns[@]}"; do
        [[ "$pattern" == "$optional_mark"* ]] && continue
        matched=0
        for file in "${files[@]}"; do
            matches_pattern "$file" "$pattern" "$kind" && matched=1 && break
        done
        [ $matched -eq 1 ] || fail "expected but not installed: $pattern"
    done
    for file in "${files[@]}"; do
        matched=0
        for pattern in "${patterns[@]}"; do
            matches_pattern "$file" "${pattern#"$optional_mark"}" "$kind" && matched=1 && break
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

# A man page's title line names the program and the version; groff formats it without a warning.
check_manual_form()
{
    local manual="$1" program="$2" version="$3"
    local source
    source="$(manual_source "$manual")" || { fail "no man page for $program"; return; }
    grep -q "^\.TH ${program^^} 1 .*\"Morvek $version\"" <<<"$source" || fail "$program's man page does not name version $version in its title line"
    # groff reports unknown requests, bad escapes and the like as warnings.
    local warnings
    warnings="$(groff -t -man -ww -z <<<"$source" 2>&1)" || fail "groff cannot format $program's man page"
    [ -z "$warnings" ] || fail "groff warns about $program's man page: $warnings"
}

# A tool's --version, and its man page against its --help: every option the help names is on the
# page and every option on the page is in the help.
check_tool()
{
    local prefix="$1" program="$2" version="$3"
    local tool="$prefix/bin/$program"
    local manual="$prefix/share/man/man1/$program.1"
    local output

    if output="$("$tool" --version 2>&1)"; then
        [ "$output" = "$program $version" ] || fail "$program --version printed '$output', not '$program $version'"
    else
        fail "$program --version failed: $output"
    fi

    local help page option
    help="$("$tool" --help 2>&1)" || fail "$program --help failed"
    # In roff source a dash is written \-.
    page="$(manual_source "$manual" | sed 's/\\-/-/g')"
    while IFS= read -r option; do
        grep -q -F -e "$option" <<<"$page" || fail "$program's man page does not document $option"
    done < <(options_in_help <<<"$help")
    # --help and --version, run above, may be on the page without being in the help.
    while IFS= read -r option; do
        grep -q -F -e "$option" <<<"$help" || fail "$program's man page documents $option, which --help does not list"
    done < <(options_in_help <<<"$page" | grep -v -x -e --help -e --version)
    check_manual_form "$manual" "$program" "$version"
}

check_programs()
{
    local prefix="$1" version="$2"
    local render="$prefix/bin/morvek-render"
    local output

    # A short render proves the installed program finds everything it needs at run time.
    local scratch
    scratch="$(mktemp -d)"
    if output="$("$render" --seconds 0.25 -o "$scratch/out.wav" 2>&1)"; then
        [ -s "$scratch/out.wav" ] || fail "morvek-render wrote no audio"
    else
        fail "morvek-render failed to render: $output"
    fi
    rm -rf "$scratch"

    check_tool "$prefix" morvek-render "$version"
    check_tool "$prefix" morvek-pattern "$version"

    # morvek-render's page sends the reader to the README under the name this tree gives it (the
    # package compresses it).
    local readme
    readme="$(cd "$prefix/share/doc/morvek" && compgen -G 'README.md*' | head -n 1 || true)"
    manual_source "$prefix/share/man/man1/morvek-render.1" | grep -q -F "morvek/$readme" ||
        fail "morvek-render's man page does not name the installed README, $readme"

    # Every installed program has a man page.
    local program
    for program in "$prefix"/bin/*; do
        program="$(basename "$program")"
        [ -f "$prefix/share/man/man1/$program.1" ] || [ -f "$prefix/share/man/man1/$program.1.gz" ] ||
            fail "$program has no man page"
    done

    # The app takes no options, so its page is checked against the tree: each file it names
    # as installed (under /usr, the package's prefix) is there.
    local manual="$prefix/share/man/man1/morvek.1"
    check_manual_form "$manual" morvek "$version"
    local named path count=0
    named="$(manual_source "$manual" | sed -n '/^The package installs:/,/^\.PP/p' |
        sed -n 's/\\-/-/g; s/^\.I "\{0,1\}\(\/usr\/[^"]*\)"\{0,1\}$/\1/p')"
    while IFS= read -r path; do
        [ -n "$path" ] || continue
        count=$((count + 1))
        [ -e "$prefix/${path#/usr/}" ] || fail "morvek's man page names $path, which is not installed"
    done <<<"$named"
    [ "$count" -ge 10 ] || fail "morvek's man page names only $count installed files"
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

# The software-centre metadata: no error or warning from appstreamcli (offline), the launchable
# is the installed menu entry, the icon is installed, and the releases are the changelog's entries
# (version and day, newest first). CHANGELOG is debian/changelog or the package's changelog.gz.
check_metainfo()
{
    local prefix="$1" changelog="$2"
    local metainfo="$prefix/share/metainfo/audio.morvek.morvek.metainfo.xml"
    [ -f "$metainfo" ] || { fail "no metainfo file installed"; return; }

    local output
    output="$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1)" || fail "appstreamcli rejects the metainfo: $output"
    echo "$output"
    ! grep -E -q '^[EW]: ' <<<"$output" || fail "appstreamcli reports errors or warnings: $output"

    local launchable icon
    launchable="$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")"
    [ -n "$launchable" ] && [ -f "$prefix/share/applications/$launchable" ] || fail "the metainfo launches '$launchable', which is not an installed menu entry"
    icon="$(sed -n 's|.*<icon type="stock">\(.*\)</icon>.*|\1|p' "$metainfo")"
    compgen -G "$prefix/share/icons/hicolor/*/apps/$icon.*" >/dev/null || fail "the metainfo's icon '$icon' is not installed"

    local text releases entries
    if [[ "$changelog" == *.gz ]]; then text="$(zcat "$changelog")"; else text="$(cat "$changelog")"; fi
    releases="$(grep -o '<release version="[^"]*" date="[^"]*"' "$metainfo" | sed 's/<release version="\([^"]*\)" date="\([^"]*\)"/\1 \2/')"
    entries="$(dpkg-parsechangelog -l- --all -S Version <<<"$text" | paste -d ' ' - <(
        dpkg-parsechangelog -l- --all -S Date <<<"$text" | while IFS= read -r date; do date -u -d "$date" +%F; done))"
    [ -n "$entries" ] && [ "$releases" = "$entries" ] || fail "the metainfo's releases are not the changelog's: metainfo: '$releases', changelog: '$entries'"
}

# bash completion, run as bash runs it: each case is the words typed (the last one being
# completed), in a folder holding files of each kind, and what must be offered.
check_completion()
{
    local prefix="$1"
    local completions="$prefix/share/bash-completion/completions"
    local scratch
    scratch="$(mktemp -d)"
    mkdir "$scratch/folder"
    touch "$scratch/take.wav" "$scratch/clip.mid" "$scratch/sound.state" "$scratch/plain.xml" "$scratch/notes.txt"

    offered()
    {
        (cd "$scratch" && PATH="$prefix/bin:$PATH" bash --norc --noprofile -c '
            source "$1/$2"
            shift 2
            COMP_WORDS=("$@")
            COMP_CWORD=$(($# - 1))
            function="$(complete -p "$1" | sed -n "s/.* -F \([^ ]*\) .*/\1/p")"
            "$function"
            printf "%s\n" "${COMPREPLY[@]}" | sort -u | paste -s -d " "' completion "$completions" "$@")
    }

    local render_options pattern_options
    render_options="$("$prefix/bin/morvek-render" --help | options_in_help | paste -s -d ' ')"
    # The commands' options: --help and --version are the program's own, offered before a command.
    pattern_options="$("$prefix/bin/morvek-pattern" --help | options_in_help | grep -v -x -e --help -e --version |
        paste -s -d ' ')"

    local cases=(
        "$render_options|morvek-render|morvek-render|--"
        "cutoff=|morvek-render|morvek-render|--set|cut"
        "s15_sld=|morvek-render|morvek-render|--bars|4|--set|s15_s"
        "folder take.wav|morvek-render|morvek-render|-o|"
        "clip.mid folder|morvek-render|morvek-render|--midi|"
        "folder plain.xml sound.state|morvek-render|morvek-render|--state|"
        "16 24 32|morvek-render|morvek-render|--bits|"
        "export import show|morvek-pattern|morvek-pattern|"
        "--help --version|morvek-pattern|morvek-pattern|--"
        "clip.mid folder|morvek-pattern|morvek-pattern|export|-o|"
        "folder sound.state|morvek-pattern|morvek-pattern|import|--midi|clip.mid|--output|"
        "--help --midi --set --state|morvek-pattern|morvek-pattern|show|--"
        "wave=|morvek-pattern|morvek-pattern|export|--set|wav"
    )
    local entry expected file words got
    for entry in "${cases[@]}"; do
        # The last word is the one being completed, which may be empty: the extra "|" keeps it.
        IFS='|' read -r -a words <<<"$entry|"
        expected="${words[0]}"
        file="${words[1]}"
        words=("${words[@]:2}")
        got="$(offered "$file" "${words[@]}")"
        [ "$got" = "$expected" ] || fail "completing '${words[*]}' offers '$got', not '$expected'"
    done

    # morvek-pattern's commands between them offer exactly the options of its --help (besides
    # --help itself).
    local union
    union="$(for command in export import show; do offered morvek-pattern morvek-pattern "$command" --; done |
        tr ' ' '\n' | grep -v -x -e --help | sort -u | paste -s -d ' ')"
    [ "$union" = "$pattern_options" ] || fail "morvek-pattern's completion offers '$union', its --help lists '$pattern_options'"
    rm -rf "$scratch"
}

# Builds the package the way a user does, into OUT_DIR, and extracts it into OUT_DIR/root.
make_package()
{
    local out="$1"
    rm -rf "$out"
    "$here/../../scripts/package.sh" "$out" || { fail "scripts/package.sh failed"; return; }
    local debs=("$out"/morvek_*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { fail "scripts/package.sh made no single package: ${debs[*]}"; return; }
    dpkg-deb -x "${debs[0]}" "$out/root"
}

check_package()
{
    local out="$1" version="$2"
    local debs=("$out"/morvek_*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { fail "no single package in $out: ${debs[*]}"; return; }
    local deb="${debs[0]}"
    [ "$(basename "$deb")" = "morvek_${version}_amd64.deb" ] || fail "the package file is $(basename "$deb")"
    # The stripped debug symbols go in a package of their own.
    [ -f "$out/morvek-dbgsym_${version}_amd64.deb" ] || fail "no debug symbols package beside $(basename "$deb")"

    field()
    {
        dpkg-deb --field "$deb" "$1"
    }
    [ "$(field Package)" = morvek ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
    [ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
    [ "$(field Section)" = sound ] || fail "Section: $(field Section)"
    [[ "$(field Built-Using)" == "juce (= "*")" ]] || fail "Built-Using does not name the JUCE compiled in: $(field Built-Using)"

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
        # One line for each architecture installed (a multiarch machine has several).
        section="$(dpkg-query -W -f='${Section}\n' "$name" 2>/dev/null | sort -u | paste -sd, - || true)"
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

    # A reproducible build leaves no trace of where it ran (two builds in different folders must
    # agree): the build maps its folder to "." in everything it compiles.
    local traces
    traces="$(grep -r -l -F -e "$out" "$out/root" || true)"
    [ -z "$traces" ] || fail "these files name the folder the package was built in, $out: $traces"
}

# The package is compiled with Debian's flags (hardening, debug information), not the build
# folder's, which the golden render tests pin: its renders must still be the same bytes.
check_same_sound()
{
    local prefix="$1" build="$2"
    local scratch
    scratch="$(mktemp -d)"
    local arguments
    for arguments in "--bars 2" "--state $prefix/share/morvek/patterns/glass-siren.state --bars 1 --block 64"; do
        # shellcheck disable=SC2086 # the arguments are split on purpose
        "$prefix/bin/morvek-render" $arguments -o "$scratch/installed.wav" >/dev/null 2>&1 || fail "the installed morvek-render failed: $arguments"
        # shellcheck disable=SC2086
        "$build/tools/morvek-render" $arguments -o "$scratch/built.wav" >/dev/null 2>&1 || fail "the build folder's morvek-render failed: $arguments"
        cmp -s "$scratch/installed.wav" "$scratch/built.wav" || fail "the installed morvek-render renders other bytes than the build folder's: $arguments"
    done
    rm -rf "$scratch"
}

# Debian's policy checker, pedantic, on what a distribution receives and what users install: the
# source package and both binary packages (the .changes file names all three). No error and no
# warning; information and pedantic tags are printed, not failed.
check_lintian()
{
    local out="$1"
    local changes=("$out"/morvek_*.changes)
    [ -f "${changes[0]}" ] || { fail "no .changes file in $out"; return; }
    local package
    for package in "source" morvek morvek-dbgsym; do
        grep -q -E "^Binary:.* ${package}( |\$)|^Architecture:.* ${package}( |\$)" "${changes[0]}" ||
            fail "${changes[0]} does not list $package"
    done
    local output
    output="$(lintian --pedantic --display-info "${changes[0]}" 2>&1 | grep -v -e '^running with root privileges' || true)"
    echo "${output:-lintian reports nothing}"
    ! grep -E -q '^[EWIPX]: ' <<<"$output" || fail "lintian reports a tag"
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
        env -i HOME="$home" PATH="$PATH" MORVEK_BUILD_DIR="$build" DISPLAY="$DISPLAY" \
            JACK_DEFAULT_SERVER="$JACK_DEFAULT_SERVER" JACK_NO_START_SERVER=1 "$@"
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
    tree) check_tree "$2" "${3:-install}" ;;
    programs) check_programs "$2" "$3" ;;
    desktop) check_desktop "$2" ;;
    install) install_to "$2" "$3" "$4" ;;
    metainfo) check_metainfo "$2" "$3" ;;
    completion) check_completion "$2" ;;
    make-package) make_package "$2" ;;
    package) check_package "$2" "$3" ;;
    lintian) check_lintian "$2" ;;
    same-sound) check_same_sound "$2" "$3" ;;
    user-install) check_user_install "$2" "$3" ;;
    *)
        sed -n '2,/^set /p' "$0" | sed '$d' >&2
        exit 2
        ;;
esac
finish
