#!/usr/bin/env bash
# Checks, in Debian's Ardour (7.3 on Debian 12) run headless, that the plug-ins' pattern follows
# Ardour's timeline. Run by hand, not in CI; it builds nothing: it takes the plug-ins and
# morvek-render from the build folder (build/, or MORVEK_BUILD_DIR) as they are.
#
#   scripts/checks/check-ardour.sh [--lv2-only | --print-install]
#
# Two sessions are made with ardour7-lua (the "None (Dummy)" backend, no display, no sound card),
# each with one MIDI track whose instrument is Morvek at its defaults (Sequencer mode, the default
# pattern), and exported at 48 kHz with ardour7-export:
#   tempo change   120 BPM for bars 1-2, 150 BPM from bar 3, exported from bar 4 for 8 bars: step 1
#                  belongs on bar 4's first sixteenth (song position 12 quarter notes)
#   ramp           150 falling to 100 BPM over bars 1-8 (100 BPM from bar 9), exported from bar 1
#                  for 9 bars
# Every export is compared, sixteenth by sixteenth on Ardour's own tempo map, with morvek-render's
# render of the pattern at 150 BPM: the correlation of the per-sixteenth RMS envelopes (and the
# shift in sixteenths that fits best), and each note onset against its sixteenth's place. The last
# line is the verdict: a session is "ok" when the best shift is 0, every note starts once and no
# onset is 1 ms (48 samples) or more off its place.
#
# Both formats are checked when both are built (the VST3 through Ardour's own VST3 scanner);
# --lv2-only leaves the VST3 out. Ardour's configuration and plug-in cache go to a scratch folder,
# not the user's. When Ardour cannot be installed (no Debian package for it), the check is skipped
# with a message and exit status 0. Exit status 1 when a session is off the timeline.
# --print-install prints the packages the check installs, one a line, and does nothing else.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# What the check needs from Debian: Ardour (its Lua interpreter and exporter), and numpy and sox
# for the comparison.
needs=(--install ardour python3-numpy sox)
formats=(LV2 VST3)
case "${1:-}" in
    --lv2-only) formats=(LV2) ;;
    --print-install) print_installs_and_exit "${needs[@]}" ;;
    "") ;;
    *)
        echo "usage: $0 [--lv2-only | --print-install]" >&2
        exit 2
        ;;
esac

lv2_bundle="$release_lv2_bundle"
vst3_bundle="$release_vst3_bundle"
renderer="$release_renderer"
require_built "$lv2_bundle" "$renderer"

"$root/scripts/setup.sh" "${needs[@]}" || echo "could not install Ardour, numpy or sox"

ardour_lua="$(compgen -c ardour | grep -E '^ardour[0-9]+-lua$' | sort -V | tail -n 1 || true)"
ardour_export="${ardour_lua%-lua}-export"
if [ -z "$ardour_lua" ] || ! command -v "$ardour_export" >/dev/null; then
    echo "skipped: Ardour's headless tools (ardourN-lua, ardourN-export) are not installed and apt could not install them"
    exit 0
fi
for module in numpy; do
    if ! /usr/bin/python3 -c "import $module" 2>/dev/null; then
        echo "skipped: /usr/bin/python3 has no $module (python3-numpy)"
        exit 0
    fi
done
ardour_version="$("$ardour_lua" --version 2>/dev/null | head -n 1 || true)"
ardour_libs="$(dirname "$(readlink -f "$(command -v "$ardour_lua")")")"
ardour_libs="$(ls -d /usr/lib/"${ardour_lua%-lua}" 2>/dev/null || echo "$ardour_libs")"

work="$(mktemp -d "${TMPDIR:-/tmp}/morvek-ardour.XXXXXX")"
echo "== working in $work (${ardour_version:-$ardour_lua})"
# Ardour's configuration and its VST3 cache, kept out of the user's folders.
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$work/lv2" "$work/vst3"
# Copies, so that a rebuild during the check changes nothing under Ardour.
cp -a "$lv2_bundle" "$work/lv2/"
export LV2_PATH="$work/lv2"
if [[ " ${formats[*]} " == *" VST3 "* ]]; then
    if [ -d "$vst3_bundle" ] && [ -x "$ardour_libs/ardour-vst3-scanner" ]; then
        cp -a "$vst3_bundle" "$work/vst3/"
        export VST3_PATH="$work/vst3"
        # The headless tools read plug-ins from Ardour's cache only: the scanner writes the entry.
        LD_LIBRARY_PATH="$ardour_libs${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
            "$ardour_libs/ardour-vst3-scanner" -q -f "$work/vst3/Morvek.vst3" > "$work/vst3-scan.log" 2>&1 || true
        vst3_uid="$(sed -n 's/.*<VST3Info uid="\([0-9A-Fa-f]*\)".*/\1/p' "$XDG_CACHE_HOME"/*/vst/*.v3i 2>/dev/null | head -n 1)"
        if [ -z "$vst3_uid" ]; then
            echo "VST3: Ardour's scanner made no cache entry (see $work/vst3-scan.log); LV2 only"
            formats=(LV2)
        fi
    else
        echo "VST3: no bundle or no ardour-vst3-scanner; LV2 only"
        formats=(LV2)
    fi
fi

# The session maker: creates a session, sets the tempo map, adds the track with the plug-in and
# writes the sample of every sixteenth of the export range, from Ardour's own tempo map.
cat > "$work/make-session.lua" <<'LUA'
local function env(k) local v = os.getenv(k); assert(v, "missing " .. k); return v end
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend, "no dummy backend")
backend:set_device_name("Silence")
backend:set_sample_rate(48000)
backend:set_buffer_size(1024)
assert(AudioEngine:start(false) == 0, "the engine did not start")
assert(create_session(env("MK_DIR"), env("MK_NAME"), 48000), "could not create the session")
local tpb = Temporal.ticks_per_beat
local tm = Temporal.TempoMap.fetch_writable()
-- Latest first: a ramp's rate is worked out from the tempo after it, which must be there already.
local tempos = {}
for q, npm, enpm in env("MK_TEMPOS"):gmatch("([%d.]+):([%d.]+):([%d.]+)") do
  table.insert(tempos, 1, {tonumber(q), tonumber(npm), tonumber(enpm)})
end
for _, t in ipairs(tempos) do
  tm:set_tempo(Temporal.Tempo(t[2], t[3], 4), Temporal.timepos_t.from_ticks(math.floor(t[1] * tpb + 0.5)))
end
Temporal.TempoMap.update(tm)
tm = Temporal.TempoMap.read()
local q0, q1 = env("MK_RANGE"):match("([%d.]+):([%d.]+)")
q0, q1 = tonumber(q0), tonumber(q1)
local function sample_at(q) return tm:sample_at(Temporal.timepos_t.from_ticks(math.floor(q * tpb + 0.5))) end
local grid = io.open(env("MK_GRID"), "w")
for k = 0, math.floor((q1 - q0) * 4 + 0.5) do grid:write(string.format("%d\n", sample_at(q0 + k / 4))) end
grid:close()
local ptype = (env("MK_TYPE") == "VST3") and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
local info = ARDOUR.LuaAPI.new_plugin_info(env("MK_ID"), ptype)
assert(info and not info:isnil(), "plug-in not found: " .. env("MK_ID"))
local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "Morvek",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local count = 0
local master = Session:master_out():input()
for t in tracks:iter() do
  assert(not t:nth_plugin(0):isnil(), "the track has no plug-in")
  -- Ardour connects a new track to the master bus from another thread, sometimes after the
  -- session is saved: connect it here.
  local out = t:output()
  for c = 0, out:n_ports():n_audio() - 1 do
    local port = out:audio(c)
    local to = master:audio(c % master:n_ports():n_audio())
    if not port:connected() then port:connect(to:name()) end
    assert(port:connected(), "the track is not connected to the master bus")
  end
  count = count + 1
end
assert(count == 1, "no track")
-- Lua cannot set the session range here: a range marker, made the session range in the file.
Session:locations():add_range(Temporal.timepos_t(sample_at(q0)), Temporal.timepos_t(sample_at(q1)))
assert(Session:save_state("", false, false, false, false, false) == 0, "could not save the session")
print(string.format("range %d..%d", sample_at(q0), sample_at(q1)))
close_session()
quit()
LUA

# The comparison: EXPORT GRID REFERENCE SIXTEENTH FIRST_STEP NAME; prints a summary line and
# "ok" or "OFF" as its first word.
cat > "$work/compare.py" <<'PY'
import os, sys
import numpy as np
sys.path.insert(0, os.environ["MORVEK_SCRIPTS"])
from recording_analysis import corr, load, match_onsets, onsets




export, grid_file, reference, sixteenth, first, name = sys.argv[1:7]
sixteenth, first = int(sixteenth), int(first)
x, r = load(export), load(reference)
grid = np.loadtxt(grid_file, dtype=np.int64)
grid = grid - grid[0]
n = len(grid) - 1
steps = (first + np.arange(n)) % 16
if np.max(np.abs(x)) < 1e-4:
    print(f"OFF {name}: the export is silent (peak {np.max(np.abs(x)):.1e})")
    sys.exit(0)
env = np.array([np.sqrt(np.mean(x[grid[k]:grid[k + 1]] ** 2)) for k in range(n)])
bars = len(r) // (16 * sixteenth)
ref_env = np.array([np.sqrt(np.mean(r[k * sixteenth:(k + 1) * sixteenth] ** 2)) for k in range(16 * bars)])
template = ref_env[16:].reshape(-1, 16).mean(axis=0)      # each step's envelope, after the first bar
fits = {d: corr(env, template[(steps + d) % 16]) for d in range(-8, 8)}
best = max(fits, key=lambda d: fits[d])
delay = {}                                                # the detector's delay on each step's note
for o in onsets(r):
    k = int(round(o / sixteenth))
    if k >= 16:
        delay.setdefault(k % 16, []).append(o - k * sixteenth)
delay = {s: int(np.median(v)) for s, v in delay.items()}
expected = np.array([grid[k] + delay[steps[k]] for k in range(n) if steps[k] in delay])
found = onsets(x)
def half_sixteenth_around(i, o):
    j = min(max(np.searchsorted(grid, o), 1), n)
    return (grid[j] - grid[j - 1]) / 2

pairs, extra = match_onsets(found, expected, half_sixteenth_around)
errors = np.array([e for _, _, e in pairs], dtype=int)
missing = expected.size - errors.size
late = int((np.abs(errors) >= 48).sum())
worst = int(errors[np.argmax(np.abs(errors))]) if errors.size else 0
ok = best == 0 and fits[0] >= 0.95 and missing == 0 and extra == 0 and late == 0
print(f"{'ok' if ok else 'OFF'} {name}: envelope correlation {fits[0]:.4f} on the host's sixteenths "
      f"(best shift {best:+d} sixteenths, {fits[best]:.4f}); onsets {errors.size}/{expected.size} found, {extra} extra, "
      f"{late} off by 1 ms or more, offset median {int(np.median(errors)) if errors.size else 0:+d} samples, "
      f"range {errors.min() if errors.size else 0:+d}..{errors.max() if errors.size else 0:+d}, worst {worst:+d} samples")
PY

echo "== the reference: morvek-render at 150 BPM"
"$renderer" --set tempo=150 --bars 9 --bits 32 -o "$work/reference-150.wav" > /dev/null

id_of()
{
    if [ "$1" = VST3 ]; then echo "$vst3_uid"; else echo "$lv2_uri"; fi
}

# make_and_export FORMAT NAME TEMPOS RANGE FIRST_STEP TITLE
results=()
failed=0
make_and_export()
{
    local format="$1" name="$2" tempos="$3" range="$4" first="$5" title="$6"
    local dir="$work/$name"
    echo "== $format, $title"
    if ! MK_DIR="$dir" MK_NAME="$name" MK_TEMPOS="$tempos" MK_RANGE="$range" MK_TYPE="$format" \
        MK_ID="$(id_of "$format")" MK_GRID="$dir.grid" timeout 300 "$ardour_lua" "$work/make-session.lua" \
        > "$dir.lua.log" 2>&1 || ! grep -q '^range ' "$dir.lua.log"; then
        tail -n 20 "$dir.lua.log"
        results+=("OFF $format $title: the session could not be made (see $dir.lua.log)")
        failed=1
        return
    fi
    sed -i 's/name="range1" \(.*\) flags="IsRangeMarker"/name="session" \1 flags="IsSessionRange"/' "$dir/$name.ardour"
    local status=0
    timeout 900 "$ardour_export" -b float -s 48000 -o "$dir.wav" "$dir" "$name" > "$dir.export.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ] || [ ! -s "$dir.wav" ]; then
        local why
        why="$(tr '\r' '\n' < "$dir.export.log" | grep -v -e '^\* ' -e 'MIDI buffer' -e '^ *$' | tail -n 1)"
        results+=("OFF $format $title: $ardour_export failed (exit status $status${why:+: $why}; see $dir.export.log)")
        echo "${results[-1]}"
        failed=1
        return
    fi
    local line
    line="$(MORVEK_SCRIPTS="$root/scripts/checks" /usr/bin/python3 "$work/compare.py" "$dir.wav" "$dir.grid" "$work/reference-150.wav" 4800 "$first" "$format $title")"
    echo "$line"
    results+=("$line")
    [[ "$line" == ok* ]] || failed=1
}

for format in "${formats[@]}"; do
    lower="${format,,}"
    make_and_export "$format" "change-$lower" "0:120:120;8:150:150" "12:44" 0 "tempo change, from bar 4"
    make_and_export "$format" "ramp-$lower" "0:150:100;32:100:100" "0:36" 0 "ramp 150 to 100, from bar 1"
done

summary="$(summary_of "${results[@]}")"
if [ "$failed" -eq 0 ]; then
    rm -rf "$work"
    echo "ardour: on the timeline (${ardour_version:-$ardour_lua}): $summary"
else
    echo "ardour: off the timeline (${ardour_version:-$ardour_lua}; files kept in $work): $summary"
    exit 1
fi
