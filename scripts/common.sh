# Shared by the run, test, build and packaging scripts: install what the job needs, then configure
# the one build folder. The caller sets `purpose` (run, package or test) before sourcing this.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${MORVEK_BUILD_DIR:-$root/build}"
jobs="$(nproc 2>/dev/null || echo 2)"
purpose="${purpose:-test}"

"$root/scripts/setup.sh" --for "$purpose"

cached_option()
{
    sed -n "s/^$1:BOOL=//p" "$build/CMakeCache.txt" 2>/dev/null
}

# Playing and installing need neither the tests nor the benchmarks (nor their libraries), so a
# fresh folder for those jobs leaves them out; the test job turns them on in any folder.
if [ "$purpose" = test ]; then
    if [ "$(cached_option MORVEK_BUILD_TESTS)" != ON ] || [ "$(cached_option MORVEK_BUILD_BENCHMARKS)" != ON ]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVEK_BUILD_TESTS=ON -DMORVEK_BUILD_BENCHMARKS=ON
    fi
elif [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVEK_BUILD_TESTS=OFF -DMORVEK_BUILD_BENCHMARKS=OFF
fi
