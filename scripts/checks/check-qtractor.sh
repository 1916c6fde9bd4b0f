#!/usr/bin/env bash
# Checks, in Debian's Qtractor (0.9.31 on Debian 12) run headless, that the LV2 plug-in's pattern
# follows Qtractor's transport. Run by hand, not in CI; it builds nothing: it takes the LV2 bundle
# and morvek-render from the build folder (build/, or MORVEK_BUILD_DIR) as they are.
#
#   scripts/checks/check-qtractor.sh [--print-install]
#
# Qtractor runs on a JACK server of the check's own (the dummy backend, 48 kHz, 256-frame periods)
# and an Xvfb display of its own, with its configuration in a scratch HOME. These machines have no
# ALSA sequencer, which Qtractor cannot start without: scripts/checks/alsa-seq-standin.c, compiled here
# into the scratch folder and preloaded, stands in for it (no MIDI ever arrives; none is needed).
# Each case is a session with one MIDI track whose instrument is Morvek at its defaults (Sequencer
# mode, the default pattern), 4/4, rolled through JACK transport (jack_transport) with Qtractor
# following it; jack_capture records Qtractor's master bus and its own metronome (a click of the
# check's own on every beat, louder on a bar's first), from the moment the transport rolls:
#   from 0        120 BPM, rolled from 0 for 8 seconds
#   relocated     120 BPM, rolled from 0, moved back to bar 2's second beat after 4.5 seconds
#                 while rolling, then 4.5 seconds more
#   tempo change  120 BPM for bars 1-2, 150 BPM from bar 3, rolled from 0 for 9 seconds
# The metronome's clicks are Qtractor's beats where its playhead is: four sixteenths to each beat
# are the grid. Every capture is compared, sixteenth by sixteenth, with morvek-render's render of
# the pattern at the same tempo: the correlation of the per-sixteenth RMS envelopes (and the shift
# in sixteenths that fits best), and each note onset against its sixteenth's place (the gap in
# which a relocation happens is left out). A case is "ok" when the best shift is 0, the correlation
# at least 0.95, every note starts once and no onset is 1 ms (48 samples) or more off its place.
# The last line is the verdict.
#
# When Qtractor cannot be installed (no Debian package for it), the check is skipped with a
# message and exit status 0. Exit status 1 when a case is off the transport.
# --print-install prints the packages the check installs, one a line, and does nothing else.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# What the check needs from Debian: Qtractor, a JACK server and recorder, a virtual display, and
# numpy and sox for the comparison (and a C compiler for the stand-in).
needs=(--install qtractor jackd2 jack-capture xvfb python3-numpy sox gcc libc6-dev)
case "$*" in
    --print-install) print_installs_and_exit "${needs[@]}" ;;
    "") ;;
    *)
        echo "usage: $0 [--print-install]" >&2
        exit 2
        ;;
esac

lv2_bundle="$release_lv2_bundle"
renderer="$release_renderer"
standin_source="$root/scripts/checks/alsa-seq-standin.c"
require_built "$lv2_bundle" "$renderer"

"$root/scripts/setup.sh" "${needs[@]}" || echo "could not install what the check needs"

if ! command -v qtractor >/dev/null; then
    echo "skipped: Qtractor is not installed and apt could not install it"
    exit 0
fi
for tool in jackd jack_transport jack_capture jack_lsp Xvfb sox cc; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is not installed and apt could not install it"
        exit 0
    fi
done
if ! /usr/bin/python3 -c "import numpy" 2>/dev/null; then
    echo "skipped: /usr/bin/python3 has no numpy (python3-numpy)"
    exit 0
fi
qtractor_version="Qtractor $(dpkg-query -W -f='${Version}' qtractor 2>/dev/null || echo '?')"

work="$(mktemp -d "${TMPDIR:-/tmp}/morvek-qtractor.XXXXXX")"
echo "== working in $work ($qtractor_version)"
mkdir -p "$work/lv2" "$work/home/.config/rncbc.org"
# A copy, so that a rebuild during the check changes nothing under Qtractor.
cp -a "$lv2_bundle" "$work/lv2/"
cc -shared -fPIC -O2 -o "$work/alsa-seq-standin.so" "$standin_source"

# The servers of the check's own: a JACK server name and an X display number nobody else uses.
server="morvek-qtractor-$$"
display=$((20000 + $$ % 30000))
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
    [ "$display" -gt 49999 ] && display=20000
done
export JACK_DEFAULT_SERVER="$server" JACK_NO_START_SERVER=1

pids=()
jackd_pid="" xvfb_pid="" qtractor_pid=""
stop_pid()
{
    local pid="$1" i
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || return 0
    for i in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
}
cleanup()
{
    stop_pid "$qtractor_pid"
    local pid
    for pid in "${pids[@]}"; do stop_pid "$pid"; done
    stop_pid "$xvfb_pid"
    stop_pid "$jackd_pid"
}
trap cleanup EXIT

jackd --no-realtime -n "$server" -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
jackd_pid=$!
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for i in $(seq 100); do
    jack_lsp > /dev/null 2>&1 && [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
done
if ! jack_lsp > /dev/null 2>&1; then
    echo "qtractor: the JACK server would not start (see $work/jackd.log)"
    exit 1
fi

# Qtractor's options, written while it is not running (it writes them back when it quits): the
# transport follows JACK's and leads its timebase, the audio metronome plays the check's clicks on
# a bus of its own (not connected anywhere: jack_capture takes it), the MIDI one is off.
/usr/bin/python3 - "$work" <<'PY'
import subprocess, sys
import numpy as np
work = sys.argv[1]
for name, level in (("bar-click", 0.8), ("beat-click", 0.4)):
    click = np.zeros(960, dtype="<f4")
    click[:48] = level
    subprocess.run(["sox", "-t", "raw", "-r", "48000", "-e", "floating-point", "-b", "32", "-c", "1", "-",
                    "-b", "16", f"{work}/{name}.wav"], input=click.tobytes(), check=True)
PY
write_config()
{
    cat > "$work/home/.config/rncbc.org/Qtractor.conf" <<EOF
[Options]
Audio\\MasterAutoConnect=true
Audio\\Metronome=true
Audio\\MetroBus=true
Audio\\MetroAutoConnect=false
Audio\\MetroOffset=0
Midi\\Metronome=false
Metronome\\BarFilename=$work/bar-click.wav
Metronome\\BeatFilename=$work/beat-click.wav
Metronome\\BarGain=1
Metronome\\BeatGain=1
Transport\\Metronome=true
Transport\\Timebase=true
Transport\\TransportMode=3
Transport\\FollowPlayhead=true
Display\\StdoutCapture=false
Display\\ConfirmRemove=false
Display\\ConfirmArchive=false
EOF
}

# write_session NAME EXTRA_TEMPO_NODES
write_session()
{
    local dir="$work/$1"
    mkdir -p "$dir"
    cat > "$dir/$1.qtr" <<EOF
<!DOCTYPE qtractorSession>
<session version="Qtractor 0.9.31" name="$1">
 <properties>
  <directory>$dir</directory>
  <sample-rate>48000</sample-rate>
  <tempo>120</tempo>
  <ticks-per-beat>960</ticks-per-beat>
  <beats-per-bar>4</beats-per-bar>
  <beat-divisor>2</beat-divisor>
 </properties>
 $2
 <tracks>
  <track name="Morvek" type="midi">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
    <midi-omni>0</midi-omni>
    <midi-channel>0</midi-channel>
    <midi-drums>0</midi-drums>
   </properties>
   <state>
    <mute>0</mute><solo>0</solo><record>0</record><monitor>0</monitor><gain>1</gain><panning>0</panning>
   </state>
   <plugins>
    <plugin type="LV2">
     <filename>$lv2_uri</filename>
     <index>0</index>
     <activated>1</activated>
    </plugin>
    <audio-output-bus>0</audio-output-bus>
   </plugins>
  </track>
 </tracks>
</session>
EOF
}

# The comparison: CAPTURE NAME TEMPO:REFERENCE...; prints a summary line with "ok" or "OFF" as
# its first word.
cat > "$work/compare.py" <<'PY'
import os, sys
import numpy as np
sys.path.insert(0, os.environ["MORVEK_SCRIPTS"])
from recording_analysis import corr, load, match_onsets, onsets




capture, name = sys.argv[1:3]
refs = {float(a.split(":", 1)[0]): load(a.split(":", 1)[1], "1v0.5,2v0.5") for a in sys.argv[3:]}
x = load(capture, "1v0.5,2v0.5")     # the track, through Qtractor's master bus
met = load(capture, "3")             # Qtractor's metronome

# Qtractor's beats: where its clicks start, and which are a bar's first beat.
loud = np.flatnonzero(np.abs(met) >= 0.2)
clicks = loud[np.diff(np.concatenate(([-10**9], loud))) > 1000] if loud.size else loud
if clicks.size < 3:
    print(f"OFF {name}: Qtractor's metronome gave {clicks.size} clicks: its transport did not roll")
    sys.exit(0)
is_bar = met[clicks] > 0.6
gaps = np.diff(clicks)
# Stretches of steady beats: a gap equal to a neighbour's is a beat (a tempo change keeps that); a
# relocation leaves gaps equal to neither. Qtractor lands one period past a beat when moved onto
# it, and its metronome clicks there: such a lone click between two stretches is where the
# playhead jumped; each stretch's timeline reaches up to it (forward from the stretch before,
# back from the one after). With no such click, the whole gap is left out.
regular = [(i > 0 and abs(gaps[i] - gaps[i - 1]) <= 2) or (i + 1 < len(gaps) and abs(gaps[i] - gaps[i + 1]) <= 2)
           for i in range(len(gaps))]
stretches, i = [], 0
while i < len(gaps):
    if regular[i]:
        j = i
        while j + 1 < len(gaps) and regular[j + 1]:
            j += 1
        stretches.append([i, j + 1])      # first and last click
        i = j + 1
    else:
        i += 1
jumps = len(stretches) - 1
six, steps, lengths = [], [], []
for n, (a, b) in enumerate(stretches):
    bars = [k for k in range(a, b + 1) if is_bar[k]]
    if not bars:
        continue
    lo = clicks[a] if n == 0 else (clicks[a - 1] if stretches[n - 1][1] == a - 2 else clicks[a])
    hi = clicks[b] if n == len(stretches) - 1 else (clicks[b + 1] if stretches[n + 1][0] == b + 2 else clicks[b])
    if n + 1 < len(stretches) and stretches[n + 1][0] == b:
        hi = clicks[b]                     # a tempo change: the next stretch takes over at its click
    for k in range(-8, b - a + 8):         # beats of the stretch, and beyond it up to a jump
        if k < 0:
            at, length = clicks[a] + k * gaps[a], gaps[a]
        elif k < b - a:
            at, length = clicks[a + k], gaps[a + k]
        else:
            at, length = clicks[b] + (k - (b - a)) * gaps[b - 1], gaps[b - 1]
        in_bar = (a + k - bars[0]) % 4
        for j in range(4):
            p = at + j * length / 4
            if p >= lo and p + length / 4 <= hi:
                six.append(int(round(p)))
                steps.append(int((in_bar * 4 + j) % 16))
                lengths.append(length / 4)
order = np.argsort(six)
six, steps, lengths = np.array(six)[order], np.array(steps)[order], np.array(lengths)[order]
tempo_of = lambda length: min(refs, key=lambda t: abs(48000 * 60 / t / 4 - length))

if np.max(np.abs(x)) < 1e-4:
    print(f"OFF {name}: the track is silent (peak {np.max(np.abs(x)):.1e})")
    sys.exit(0)

# Each step's envelope and the onset detector's delay on its note, from the reference at that tempo.
templates, delays = {}, {}
for t, r in refs.items():
    n = int(round(48000 * 60 / t / 4))
    env = np.array([np.sqrt(np.mean(r[k * n:(k + 1) * n] ** 2)) for k in range(16 * (len(r) // (16 * n)))])
    templates[t] = env[16:].reshape(-1, 16).mean(axis=0)      # after the first bar
    d = {}
    for o in onsets(r):
        k = int(round(o / n))
        if k >= 16:
            d.setdefault(k % 16, []).append(o - k * n)
    delays[t] = {s: int(np.median(v)) for s, v in d.items()}

env = np.array([np.sqrt(np.mean(x[s:int(round(s + L))] ** 2)) for s, L in zip(six, lengths)])
fits = {d: corr(env, np.array([templates[tempo_of(L)][(s + d) % 16] for s, L in zip(steps, lengths)]))
        for d in range(-8, 8)}
best = max(fits, key=lambda d: fits[d])
places = [(s + delays[tempo_of(L)][st], L, st) for s, st, L in zip(six, steps, lengths) if st in delays[tempo_of(L)]]
places_step = [st for _, _, st in places]
expected = np.array([p for p, _, _ in places])
spans = np.array([L for _, L, _ in places])
found = onsets(x)
# only onsets within the host's sixteenths count (not those where a relocation left a gap)
found = np.array([o for o in found if np.any((o >= six - lengths / 2) & (o < six + lengths))], dtype=int)
pairs, extra = match_onsets(found, expected, lambda i, o: spans[i] / 2)
off = [f"{e:+d} at sample {o} (step {places_step[i] + 1})" for i, o, e in pairs if abs(e) >= 48]
errors = np.array([e for _, _, e in pairs], dtype=int)
missing = expected.size - errors.size
late = int((np.abs(errors) >= 48).sum())
worst = int(errors[np.argmax(np.abs(errors))]) if errors.size else 0
ok = best == 0 and fits[0] >= 0.95 and missing == 0 and extra == 0 and late == 0
rms = np.sqrt(np.mean(x[six[0]:six[-1]] ** 2))
print(f"{'ok' if ok else 'OFF'} {name}: envelope correlation {fits[0]:.4f} on Qtractor's sixteenths "
      f"(best shift {best:+d} sixteenths, {fits[best]:.4f}; rms {rms:.3f}); onsets {errors.size}/{expected.size} found "
      f"over {len(clicks)} beats, {extra} extra, {late} off by 1 ms or more, offset median "
      f"{int(np.median(errors)) if errors.size else 0:+d} samples, range {errors.min() if errors.size else 0:+d}.."
      f"{errors.max() if errors.size else 0:+d}, worst {worst:+d} samples"
      f"{f'; {jumps} relocation(s)' if jumps else ''}{'; off: ' + ', '.join(off) if off else ''}")
PY

echo "== the references: morvek-render at 120 and 150 BPM"
"$renderer" --set tempo=120 --bars 5 --bits 32 -o "$work/reference-120.wav" > /dev/null
"$renderer" --set tempo=150 --bars 5 --bits 32 -o "$work/reference-150.wav" > /dev/null

transport() { printf '%s\n' "$@" | jack_transport > /dev/null 2>&1; }

# run_case NAME TITLE TEMPO_NODES SCRIPT: SCRIPT is a list of "sleep S" and "locate FRAME" steps
# done while rolling.
results=()
failed=0
run_case()
{
    local name="$1" title="$2" nodes="$3" steps="$4" dir="$work/$1" i
    echo "== $title"
    write_session "$name" "$nodes"
    write_config
    (
        export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run" \
            DISPLAY=":$display" LV2_PATH="$work/lv2" LD_PRELOAD="$work/alsa-seq-standin.so"
        mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
        exec qtractor "$dir/$name.qtr"
    ) > "$dir.qtractor.log" 2>&1 &
    qtractor_pid=$!
    # ready when its metronome bus is there and the plug-in plays into the master bus
    for i in $(seq 600); do
        jack_lsp 2>/dev/null | grep -q '^Qtractor:Metronome/out_1$' && break
        kill -0 "$qtractor_pid" 2>/dev/null || break
        sleep 0.1
    done
    if ! jack_lsp 2>/dev/null | grep -q '^Qtractor:Metronome/out_1$'; then
        results+=("OFF $title: Qtractor did not open the session (see $dir.qtractor.log)")
        echo "${results[-1]}"
        failed=1
        stop_pid "$qtractor_pid"; qtractor_pid=""
        return
    fi
    sleep 3
    transport stop "locate 0"
    sleep 1
    jack_capture -jt -ns -as -c 3 -p Qtractor:Master/out_1 -p Qtractor:Master/out_2 -p Qtractor:Metronome/out_1 \
        "$dir.wav" > "$dir.capture.log" 2>&1 &
    local capture_pid=$!
    pids+=("$capture_pid")
    for i in $(seq 100); do
        [ "$(jack_lsp -c 2>/dev/null | grep -c '^   Qtractor:' )" -ge 3 ] &&
            jack_lsp -c 2>/dev/null | grep -A1 '^jack_capture[^:]*:input3$' | grep -q Metronome && break
        sleep 0.1
    done
    transport play
    local step
    while read -r step; do
        case "$step" in
            sleep\ *) sleep "${step#sleep }" ;;
            locate\ *) transport "$step" ;;
        esac
    done <<< "$steps"
    transport stop
    for i in $(seq 100); do
        kill -0 "$capture_pid" 2>/dev/null || break
        sleep 0.1
    done
    stop_pid "$capture_pid"
    stop_pid "$qtractor_pid"; qtractor_pid=""
    if [ ! -s "$dir.wav" ]; then
        results+=("OFF $title: jack_capture recorded nothing (see $dir.capture.log)")
        echo "${results[-1]}"
        failed=1
        return
    fi
    local line
    line="$(MORVEK_SCRIPTS="$root/scripts/checks" /usr/bin/python3 "$work/compare.py" "$dir.wav" "$title" \
        "120:$work/reference-120.wav" "150:$work/reference-150.wav")"
    echo "$line"
    results+=("$line")
    [[ "$line" == ok* ]] || failed=1
}

run_case from-0 "from 0" "" "sleep 8"
# bar 2's second beat at 120 BPM: 5 beats of 24000 frames
run_case relocated "relocated" "" $'sleep 4.5\nlocate 120000\nsleep 4.5'
# bar 3 at 120 BPM: 8 beats of 24000 frames
run_case tempo-change "tempo change" \
    '<tempo-map><tempo-node bar="2" frame="192000"><tempo>150</tempo><beat-type>2</beat-type><beats-per-bar>4</beats-per-bar><beat-divisor>2</beat-divisor></tempo-node></tempo-map>' \
    "sleep 9"

summary="$(summary_of "${results[@]}")"
if [ "$failed" -eq 0 ]; then
    cleanup
    trap - EXIT
    rm -rf "$work"
    echo "qtractor: on the transport ($qtractor_version): $summary"
else
    echo "qtractor: off the transport ($qtractor_version; files kept in $work): $summary"
    exit 1
fi
