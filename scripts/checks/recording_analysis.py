"""What the DAW checks (check-ardour.sh, check-qtractor.sh) measure in a recording: its samples,
where its notes start, and how alike two envelopes are."""
import subprocess

import numpy as np


def load(path, remix=None):
    """The file's samples as float64, mixed to one channel (sox's remix spec, e.g. "1v0.5,2v0.5")."""
    command = ["sox", "-V1", path]
    if remix is None:
        command += ["-c", "1"]
    command += ["-e", "floating-point", "-b", "32", "-t", "raw", "-"]
    if remix is not None:
        command += ["remix", remix]
    raw = subprocess.run(command, capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype="<f4").astype(np.float64)


def onsets(x, threshold=3e-3, quiet=240, rise=0.02):
    """A note's attack: |x| reaches threshold after `quiet` samples below it, then reaches `rise`."""
    loud = np.flatnonzero(np.abs(x) >= threshold)
    if loud.size == 0:
        return np.array([], dtype=int)
    starts = loud[np.diff(np.concatenate(([-quiet - 1], loud))) > quiet]
    return np.array([s for s in starts if np.max(np.abs(x[s:s + quiet])) >= rise], dtype=int)


def corr(a, b):
    a = a - a.mean()
    b = b - b.mean()
    d = np.sqrt((a * a).sum() * (b * b).sum())
    return float((a * b).sum() / d) if d > 0 else float("nan")


def match_onsets(found, expected, window):
    """Pairs each onset found with the nearest expected one not paired yet, when within
    window(expected index, onset) samples of it. Returns the pairs as (expected index, onset,
    error in samples) and the count of onsets left over."""
    pairs, taken, extra = [], set(), 0
    for o in found:
        i = int(np.argmin(np.abs(expected - o)))
        if abs(o - expected[i]) <= window(i, o) and i not in taken:
            taken.add(i)
            pairs.append((i, int(o), int(o - expected[i])))
        else:
            extra += 1
    return pairs, extra
