# The scripts' shared library, sourced by each of them: where things are, installing what a job
# needs, configuring a build folder and building in it.
#
#   MORVEK_BUILD_DIR    the Release build folder (default: build/)
#   MORVEK_BUILD_LOCK   a lock file: when set, every build by every script takes it first, so that
#                       scripts started side by side compile one at a time (for small machines)
#   MORVEK_BUILD_JOBS   how many compiles run at once (default: one for each core)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${MORVEK_BUILD_DIR:-$root/build}"
jobs="${MORVEK_BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# Installs, from Debian's packages, what a job needs: run, package or test.
install_packages_for()
{
    "$root/scripts/setup.sh" --for "$1"
}

# The checks run by hand say what they install as setup.sh's arguments (--for PURPOSE or
# --install NAME...). Given --print-install, a check prints that list as setup.sh resolves it, one
# package a line, and stops there: nothing installed, built or fetched.
print_installs_and_exit()
{
    "$root/scripts/setup.sh" --print "$@"
    exit
}

# For the checks that take [REV | --print-install]: take_revision_installing ARGUMENT NEEDS...
# prints what the check installs and exits, or installs it and sets commit to REV's (HEAD's).
take_revision_installing()
{
    local argument="$1"
    shift
    case "$argument" in
        --print-install) print_installs_and_exit "$@" ;;
        -*)
            echo "usage: $0 [REV | --print-install]" >&2
            exit 2
            ;;
    esac
    "$root/scripts/setup.sh" "$@"
    commit="$(git -C "$root" rev-parse --verify "${argument:-HEAD}^{commit}")"
}

# debian/control's Build-Depends (or those of the control file given), one package a line, for
# setup.sh and the checks alike: versions, architectures and build profiles left out, the first of
# alternatives taken, debhelper-compat as debhelper. With --run, without what only the package
# build needs: debhelper, and what its build-time tests need (<!nocheck>). Fails, saying so, when
# it reads no package.
build_depends()
{
    local run=no
    if [ "${1:-}" = --run ]; then
        run=yes
        shift
    fi
    local control="${1:-$root/debian/control}"
    LC_ALL=C awk -v run="$run" -v control="$control" '
        # Comment lines are no part of the field; its lines after the first start with white space.
        /^#/ { next }
        field && /^[ \t]/ { value = value " " $0; next }
        { field = 0 }
        /^Build-Depends:/ { field = 1; value = substr($0, length("Build-Depends:") + 1) }
        END {
            count = split(value, relations, ",")
            for (i = 1; i <= count; ++i) {
                relation = relations[i]
                if (run == "yes" && relation ~ /!nocheck/) continue
                sub(/\|.*/, "", relation)
                sub(/^[ \t]+/, "", relation)
                sub(/[[ \t(<:].*/, "", relation)
                if (relation == "") continue
                if (relation == "debhelper-compat") {
                    if (run == "yes") continue
                    relation = "debhelper"
                }
                print relation
                ++printed
            }
            if (!printed) {
                print "no package read from the Build-Depends of " control > "/dev/stderr"
                exit 1
            }
        }' "$control"
}

cached_option()
{
    sed -n "s/^$2:BOOL=//p" "$1/CMakeCache.txt" 2>/dev/null
}

# Configures the Release build folder for a job. Playing and installing need neither the tests
# nor the benchmarks (nor their libraries), so a fresh folder for those jobs leaves them out; the
# test job turns them on in any folder.
configure_release_for()
{
    if [ "$1" = test ]; then
        if [ "$(cached_option "$build" MORVEK_BUILD_TESTS)" != ON ] || [ "$(cached_option "$build" MORVEK_BUILD_BENCHMARKS)" != ON ]; then
            cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVEK_BUILD_TESTS=ON -DMORVEK_BUILD_BENCHMARKS=ON
        fi
    elif [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVEK_BUILD_TESTS=OFF -DMORVEK_BUILD_BENCHMARKS=OFF
    fi
}

# Configures a checking build folder with clang and the given sanitizers; extra arguments go to cmake.
configure_sanitized()
{
    local folder="$1" sanitizers="$2"
    shift 2
    if [ ! -f "$folder/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
            -DMORVEK_BUILD_BENCHMARKS=OFF -DMORVEK_SANITIZE="$sanitizers" "$@"
    fi
}

# Builds targets in a folder: build_in FOLDER [TARGET...] (no target: everything).
build_in()
{
    local folder="$1"
    shift
    local command=(cmake --build "$folder" -j "$jobs")
    [ $# -gt 0 ] && command+=(--target "$@")
    with_build_lock "${command[@]}"
}

# Runs a command (or one of the scripts' functions) that compiles the product, holding
# MORVEK_BUILD_LOCK when it is set.
with_build_lock()
{
    if [ -n "${MORVEK_BUILD_LOCK:-}" ]; then
        (
            flock 9
            "$@"
        ) 9>"$MORVEK_BUILD_LOCK"
    else
        "$@"
    fi
}

# The ASan + UBSan folder, shared by the sanitizer run and the fuzzers (coverage for the fuzzers
# is compiled in there too, so they need no build of their own).
asan_folder="$root/build-asan"
configure_asan()
{
    configure_sanitized "$asan_folder" address,undefined -DMORVEK_FUZZ=ON
}

# The Release build's plug-in bundles and renderer, as the checks run by hand take them.
release_lv2_bundle="$build/Morvek_artefacts/Release/LV2/Morvek.lv2"
release_vst3_bundle="$build/Morvek_artefacts/Release/VST3/Morvek.vst3"
release_renderer="$build/tools/morvek-render"
lv2_uri="https://morvek.audio/plugins/morvek"

# Stops with status 2 unless each path has been built.
require_built()
{
    local needed
    for needed in "$@"; do
        if [ ! -e "$needed" ]; then
            echo "$0: $needed is missing: build first (scripts/build.sh)" >&2
            exit 2
        fi
    done
}

# A DAW check's verdict lines ("ok NAME: ..." or "OFF NAME: ...") as one: "NAME ok; NAME OFF".
summary_of()
{
    local line summary=""
    for line in "$@"; do
        local rest="${line#* }"
        summary+="${summary:+; }${rest%%:*} ${line%% *}"
    done
    echo "$summary"
}
