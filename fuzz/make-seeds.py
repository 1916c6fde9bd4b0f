#!/usr/bin/env python3
"""Writes the committed seed corpus: a few inputs per fuzz target that reach each of its paths.

Run from anywhere; it rewrites fuzz/corpus/. The block-stream encoding is the one described at the
top of BlockStreamFuzzer.cpp; the state inputs are those of StateFuzzer.cpp (first byte even: a
raw block follows, odd: XML text follows and gets a correct header)."""

import pathlib
import shutil
import struct

here = pathlib.Path(__file__).resolve().parent
corpus = here / "corpus"

GLOBAL_IDS = ["wave", "tune", "cutoff", "reso", "envmod", "decay", "accent", "slide", "drive",
              "tone", "volume", "mode", "run", "tempo", "transpose", "length"]
STEP_SUFFIXES = ["note", "oct", "gate", "acc", "sld"]
PARAMETER_IDS = GLOBAL_IDS + [f"s{i}_{s}" for i in range(16) for s in STEP_SUFFIXES]
INDEX = {pid: i for i, pid in enumerate(PARAMETER_IDS)}


def state_block(xml_text: str) -> bytes:
    """The layout the processor writes: magic, text length + 1, text, zero byte."""
    text = xml_text.encode()
    return struct.pack("<II", 0x21324356, len(text) + 1) + text + b"\0"


def xml_document(root: str, params: list, extra: str = "") -> str:
    body = "".join(f'<PARAM id="{pid}" value="{value}"/>' for pid, value in params)
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<{root}>{body}{extra}</{root}>'


def full_state() -> list:
    values = {"wave": 1, "tune": -3.5, "cutoff": 0.42, "reso": 0.9, "envmod": 0.7, "decay": 0.2,
              "accent": 1, "slide": 120.5, "drive": 0.8, "tone": 0.3, "volume": -12.3, "mode": 0,
              "run": 1, "tempo": 173.4, "transpose": -5, "length": 11}
    params = [(pid, values[pid]) for pid in GLOBAL_IDS]
    for i in range(16):
        params += [(f"s{i}_note", i % 13), (f"s{i}_oct", i % 3), (f"s{i}_gate", (i + 1) % 2),
                   (f"s{i}_acc", i % 3 == 0), (f"s{i}_sld", i % 4 == 1)]
    return [(pid, int(v) if isinstance(v, bool) else v) for pid, v in params]


def state_seeds() -> dict:
    full = full_state()
    nested = "".join("<a>" for _ in range(24)) + "".join("</a>" for _ in range(24))
    return {
        "full-raw": b"\0" + state_block(xml_document("GrevlinState", full)),
        "full-xml": b"\1" + xml_document("GrevlinState", full).encode(),
        "no-tone-lowercase-root": b"\1" + xml_document("grevlinstate", [p for p in full if p[0] != "tone"]).encode(),
        "bad-numbers": b"\1" + xml_document("GrevlinState", [("cutoff", "nan"), ("reso", "inf"), ("tempo", "1e39"),
                                                             ("length", "-7"), ("volume", "abc"), ("slide", "")]).encode(),
        "unknown-and-extras": b"\1" + xml_document("GrevlinState", [("cutoff", 0.1), ("nosuch", 3)],
                                                   '<!-- c --><PARAM id="reso"/><OTHER x="1"><![CDATA[<x>]]></OTHER>').encode(),
        "other-root": b"\1" + xml_document("SomethingElse", full[:8]).encode(),
        "deep-nesting": b"\1" + xml_document("GrevlinState", full[:2], nested).encode(),
        "wrong-magic": b"\0" + b"\x57" + state_block(xml_document("GrevlinState", full[:4]))[1:],
        "length-beyond-block": b"\0" + struct.pack("<II", 0x21324356, 100000) + xml_document("GrevlinState", full[:4]).encode(),
        "negative-length": b"\0" + struct.pack("<Ii", 0x21324356, -5) + xml_document("GrevlinState", full[:4]).encode(),
        "eight-bytes": b"\0" + struct.pack("<II", 0x21324356, 3),
        # Shapes of past findings, kept so that every run starts next to them.
        "hidden-nesting": b"\1" + b'<?pi > <x y="?><GrevlinState>' + b"<a>" * 20 + b"</a>" * 20 + b"</GrevlinState>",
        "text-after-instruction": b"\1" + b'<GrevlinState><?pi?>text<PARAM id="cutoff" value="0.1"/></GrevlinState>',
        "invalid-utf8": b"\1" + b"<?pi " + b"\xEB" * 60 + b'?><GrevlinState><PARAM id="cutoff" value="0.1"/></GrevlinState>',
        "repeated-attribute": b"\1" + b'<GrevlinState><PARAM id="s4_sld" id="s14_oct" value="2"/></GrevlinState>',
    }


# Block-stream commands (opcodes as in BlockStreamFuzzer.cpp).
def param(pid: str, code: int) -> bytes:
    return bytes([0, INDEX[pid], code])


def play_head(flags: int, tempo_choice: int, ppq_choice: int, tempo=None, ppq=None, timeline=b"") -> bytes:
    """timeline, with flag 32: sample position choice, bar, time signature numerator and denominator."""
    out = bytes([1, flags, tempo_choice]) + (struct.pack("<d", tempo) if tempo_choice == 0xFF else b"")
    return out + bytes([ppq_choice]) + (struct.pack("<d", ppq) if ppq_choice == 0xFF else b"") + timeline


def special(choice: int, value=None) -> bytes:
    return bytes([choice]) + (struct.pack("<d", value) if choice == 0xFF else b"")


def lv2_message(offset: int, speed: float, bar_beat: float, beat, beat_unit: int, beats_per_bar: float,
                frame_choice: int, bar: int) -> bytes:
    """With play-head flags 64 and 1: an LV2 host's time message (beat None: not sent)."""
    return (struct.pack("<H", offset) + special(0xFF, speed) + special(0xFF, bar_beat)
            + bytes([0 if beat is None else 1]) + special(0xFF, 0.0 if beat is None else beat)
            + bytes([beat_unit]) + special(0xFF, beats_per_bar) + bytes([frame_choice, bar & 0xFF]))


def midi(position: int, *data: int) -> bytes:
    return bytes([2]) + struct.pack("<H", position) + bytes([len(data) - 1]) + bytes(data)


def block(samples: int, channels: int = 2) -> bytes:
    return bytes([3]) + struct.pack("<H", samples) + bytes([channels])


def prepare(choice: int, spread: int = 0) -> bytes:
    return bytes([4, choice]) + (struct.pack("<H", spread) if choice == 0xFF else b"")


PLAYING_WITH_TEMPO_AND_PPQ = 1 | 2 | 4 | 8
# A DAW's LV2 transport: sample position, tempo, bars, no beat position.
PLAYING_WITH_BARS_NO_PPQ = 1 | 2 | 8 | 32
# An LV2 host's own message for the next block (64), or a block without one (64 alone).
LV2_MESSAGE = 64 | 1 | 2
LV2_QUIET = 64
# Indices into the fuzzer's tables: tempos 0 = 120, 3 = 0, 6 = NaN, 12 = 1e300;
# positions 0 = 0, 1 = -0.25, 3 = 1e18, 4 = NaN, 8 = 1e12 - 1; sample positions 3 = 96000,
# 5 = 2^53 + 1, 6 = the largest 64-bit integer; bar bytes 120 = the largest 64-bit bar,
# 121 = the lowest, 124 = 2^62.
def block_seeds() -> dict:
    return {
        "internal-clock": bytes([1]) + param("run", 250) + param("tempo", 250) + block(512) * 6 + block(8192) + block(0),
        "midi-notes": bytes([0]) + param("mode", 250)
        + midi(0, 0x90, 60, 110) + midi(100, 0x90, 63, 40) + block(256)
        + midi(5, 0x80, 63, 0) + midi(200, 0x80, 60, 0) + midi(300, 0x90, 30, 127) + block(1024, 1)
        + midi(0, 0xB0, 123, 0) + midi(8199, 0x90, 70, 90) + block(64) + midi(0, 0xF0, 1, 2, 0xF7) + block(4096),
        "host-transport": bytes([2]) + play_head(PLAYING_WITH_TEMPO_AND_PPQ, 0, 1) + block(512) * 4
        + play_head(PLAYING_WITH_TEMPO_AND_PPQ, 6, 0) + block(512) + play_head(PLAYING_WITH_TEMPO_AND_PPQ, 3, 8) + block(512)
        + play_head(PLAYING_WITH_TEMPO_AND_PPQ, 0xFF, 0xFF, 140.0, -3.75) + block(2048) + play_head(16, 0, 0) + block(256),
        "host-without-beats": bytes([1]) + play_head(PLAYING_WITH_BARS_NO_PPQ, 0, 0, timeline=bytes([3, 1, 4, 4]))
        + block(512) + play_head(0, 0, 0) + block(512) * 3 + play_head(PLAYING_WITH_BARS_NO_PPQ, 12, 0, timeline=bytes([6, 255, 0, 0]))
        + block(256) + play_head(PLAYING_WITH_BARS_NO_PPQ, 0, 0, timeline=bytes([5, 7, 19, 1])) + block(1024),
        "host-far-bars": bytes([1]) + play_head(PLAYING_WITH_BARS_NO_PPQ, 0, 0, timeline=bytes([3, 121, 3, 4]))
        + block(512) + play_head(PLAYING_WITH_BARS_NO_PPQ, 0, 0, timeline=bytes([3, 120, 7, 8])) + block(512)
        + play_head(PLAYING_WITH_BARS_NO_PPQ, 0, 0, timeline=bytes([3, 124, 4, 4])) + block(512)
        + play_head(PLAYING_WITH_BARS_NO_PPQ, 0, 0, timeline=bytes([3, 121, 5, 4])) + block(512),
        "lv2-host-messages": bytes([1]) + play_head(LV2_MESSAGE, 0, 0) + lv2_message(0, 1.0, 1.5, None, 4, 4.0, 3, 1)
        + block(512) + play_head(LV2_QUIET, 0, 0) + block(512)
        + play_head(LV2_MESSAGE, 0, 0) + lv2_message(100, 1.0, 4.0, 2.0, 4, 4.0, 3, 1) + block(256)
        + play_head(LV2_MESSAGE, 0, 0) + lv2_message(0, 3.0, 2.25, None, 8, 7.0, 5, 121) + block(512),
        "odd-host-values": bytes([3]) + param("cutoff", 253) + param("reso", 254) + block(256) + param("length", 251)
        + param("tempo", 252) + param("run", 250) + block(512) + play_head(1 | 2 | 4, 12, 3) + block(128),
        "rates-and-sizes": bytes([9]) + param("run", 250) + block(1, 0) + prepare(6) + block(8192) + prepare(3) + block(7)
        + prepare(7) + block(333, 1) + prepare(0xFF, 40000) + block(4000),
    }


# URIDs as Lv2SequenceFuzzer.cpp numbers them.
(OBJECT, BLANK, SEQUENCE, BEAT_TIME, INT, LONG, FLOAT, DOUBLE, BOOL, URID, POSITION, FRAME, SPEED, BAR,
 BAR_BEAT, BEAT, BEAT_UNIT, BEATS_PER_BAR, BPM) = range(1, 20)


def pad8(data: bytes) -> bytes:
    return data + b"\0" * (-len(data) % 8)


def atom_property(key: int, atom_type: int, body: bytes, stated_size: int = None) -> bytes:
    size = len(body) if stated_size is None else stated_size
    return struct.pack("<IIII", key, 0, size, atom_type) + pad8(body)


def position_event(frames: int, properties: list, stated_size: int = None) -> bytes:
    body = struct.pack("<II", 0, POSITION) + b"".join(properties)
    size = len(body) if stated_size is None else stated_size
    return struct.pack("<qII", frames, size, OBJECT) + pad8(body)


def full_position() -> list:
    return [atom_property(FRAME, LONG, struct.pack("<q", 96000)), atom_property(SPEED, FLOAT, struct.pack("<f", 1)),
            atom_property(BAR, LONG, struct.pack("<q", 2)), atom_property(BAR_BEAT, FLOAT, struct.pack("<f", 1.5)),
            atom_property(BEAT_UNIT, INT, struct.pack("<i", 4)),
            atom_property(BEATS_PER_BAR, FLOAT, struct.pack("<f", 4)),
            atom_property(BPM, DOUBLE, struct.pack("<d", 133.0))]


def lv2_sequence_seeds() -> dict:
    """A sequence's type byte (even: a sequence) and body: a well-formed one, and each malformed
    form a host could send."""
    def seq(events: bytes, unit: int = 0) -> bytes:
        return b"\0" + struct.pack("<II", unit, 0) + events
    count_in = [atom_property(FRAME, LONG, struct.pack("<q", 0)), atom_property(SPEED, DOUBLE, struct.pack("<d", 1)),
                atom_property(BAR, LONG, struct.pack("<q", -1)), atom_property(BAR_BEAT, FLOAT, struct.pack("<f", 2)),
                atom_property(BEAT, DOUBLE, struct.pack("<d", -2)), atom_property(BEAT_UNIT, INT, struct.pack("<i", 4)),
                atom_property(BEATS_PER_BAR, FLOAT, struct.pack("<f", 4)),
                atom_property(BPM, FLOAT, struct.pack("<f", 120))]
    return {
        "well-formed": seq(position_event(17, full_position())),
        "count-in": seq(position_event(100, count_in)),
        "tiny-tempo": seq(position_event(0, full_position()[:-1] + [atom_property(BPM, DOUBLE, struct.pack("<d", 5e-324))])),
        "long-with-four-bytes": seq(position_event(0, [atom_property(FRAME, LONG, struct.pack("<i", 5))])),
        "property-size-wraps": seq(position_event(0, [atom_property(FRAME, LONG, struct.pack("<q", 5), 0xFFFFFFF0)])),
        "event-past-the-sequence": seq(struct.pack("<qII", 0, 0xFFFFFFF9, OBJECT) + bytes(8)),
        "timed-in-beats": seq(position_event(0, full_position()), unit=BEAT_TIME),
        "half-an-event-at-the-end": seq(position_event(0, full_position()) + bytes(8)),
        "not-a-sequence": b"\1" + struct.pack("<II", 0, 0) + position_event(0, full_position()),
    }


def write(folder: str, seeds: dict) -> None:
    target = corpus / folder
    shutil.rmtree(target, ignore_errors=True)
    target.mkdir(parents=True)
    for name, data in seeds.items():
        (target / name).write_bytes(data)


if __name__ == "__main__":
    write("state", state_seeds())
    write("blocks", block_seeds())
    write("lv2-sequences", lv2_sequence_seeds())
    print(f"wrote {corpus}")
