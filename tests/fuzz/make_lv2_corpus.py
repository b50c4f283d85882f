#!/usr/bin/env python3
"""Writes the LV2 fuzz target's seed corpus (tests/fuzz/lv2-corpus/): the host calls and saved
states that once broke the plug-in or its host, in the input layout Lv2Fuzz.cpp reads.

    python3 tests/fuzz/make_lv2_corpus.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "lv2-corpus")

# Indices into Lv2Fuzz.cpp's tables.
RATE = {"44100": 0, "48000": 1, "8000": 2, "384000": 3, "1": 4, "0": 5, "-48000": 6, "nan": 7, "inf": 8,
        "1e9": 9, "too-high": 10, "1e-300": 11}
BLOCK = {"0": 0, "-1": 1, "1": 2, "1M": 3, "1M-plus-1": 4, "int32-max": 5, "int64-max": 6}
LIE = {"-1": 0, "-2147483648": 1, "4294967295": 2, "2147483647": 3, "0": 4, "empty": 5, "20-digits": 6, "space": 7}
IDS = {"gain": 0, "bass": 1, "treble": 2, "level": 3, "diodes": 4, "on": 5, "unknown": 6, "empty": 7}
CAPACITY = {"0": 0, "8": 1, "16": 2, "24": 3, "64": 4, "72": 5, "88": 6, "100": 7, "4096": 8, "full": 9, "keep": 11}
OP_RUN, OP_RESTORE, OP_SAVE, OP_LILV, OP_ACTIVATE, OP_PORTS = range(6)
FRAMES_ZERO, FRAMES_ONE, FRAMES_MAX, FRAMES_MAX_PLUS_ONE, FRAMES_TWICE_MAX = range(5)


def header(flags=0, rate="48000", block=256):
    if isinstance(block, str):
        return bytes([flags, RATE[rate], 0xFF, BLOCK[block]])
    return bytes([flags, RATE[rate], block >> 8, block & 0xFF])


def xml(**values):
    params = "".join('<PARAM id="%s" value="%s"/>' % kv for kv in values.items())
    return ("<PARAMS>%s</PARAMS>" % params).encode()


def state_text(form, payload, extra=None):
    """form 0 honest binary XML, 1 lying length (extra = LIE key), 2 raw bytes encoded,
    3 length plus extra bytes, 4 not encoded at all."""
    out = bytes([form]) + struct.pack(">H", len(payload)) + payload
    if form == 1:
        out += bytes([LIE[extra]])
    if form == 3:
        out += bytes([extra])
    return out


def restore(form, payload, extra=None, shape=8):
    return bytes([OP_RESTORE, shape]) + state_text(form, payload, extra)


def lilv(form, payload, extra=None, depth=0):
    return bytes([OP_LILV, depth]) + state_text(form, payload, extra)


def value(kind, word=0, levels=None, inner=b""):
    """kind: 0 float bits, 1 NaN, 2 double, 3 int, 4 long, 5 bool, 6 string, 7 URID,
    8 float with a lying size, 9 tuple, 10 object (levels nested values follow)."""
    out = bytes([kind]) + struct.pack(">I", word)
    if kind in (9, 10):
        out += bytes([levels or 0]) + (inner if levels else b"")
    return out


def float_bits(x):
    return struct.unpack(">I", struct.pack(">f", x))[0]


def patch_set(param, val, shape=0, time=0):
    out = bytes([time, 0, shape])
    if not shape & 4 and not shape & 8:
        out += bytes([IDS[param]])
    if not shape & 16:
        out += val
    return out


def run(events=b"", count=None, frames=FRAMES_MAX, capacity="full", lie=0):
    if count is None:
        count = 0
    return bytes([OP_RUN, frames, count]) + events + bytes([lie, CAPACITY[capacity]])


def nested(levels):
    inner = value(0, float_bits(0.5))
    for _ in range(levels):
        inner = value(10, 0, 1, inner)
    return inner


def seeds():
    all_params = ["gain", "bass", "treble", "level", "diodes", "on"]
    changed = xml(gain="1", bass="0", treble="0.25", level="0.1", diodes="1", on="0")

    for lie in ["-1", "-2147483648", "4294967295", "2147483647", "20-digits"]:
        yield "state-length-%s" % lie, header() + restore(1, changed, lie) + bytes([OP_SAVE]) + run()
        yield "lilv-state-length-%s" % lie, header() + lilv(1, changed, lie) + bytes([OP_SAVE]) + run()
    yield "state-honest-then-save", header() + restore(0, changed) + run() + bytes([OP_SAVE])
    yield "state-wrong-types", header() + restore(0, changed, shape=2 | 8) + restore(0, changed, shape=4) \
        + restore(2, b"\x01\x02\x03\x04", shape=1 | 4) + restore(2, b"\x01\x02", shape=1 | 4) + bytes([OP_SAVE])
    yield "state-truncated", header() + restore(0, changed, shape=16) + restore(3, changed, 200) + bytes([OP_SAVE])
    yield "state-not-base64", header() + restore(4, b"\xff\xfe<PARAMS/>\x00\x80") + restore(4, b"12345") + bytes([OP_SAVE])
    yield "lilv-typed-literal-and-nesting", header() + lilv(0, changed, depth=1) + bytes([OP_LILV, 0xFF]) + bytes([OP_SAVE])

    nan_sets = b"".join(patch_set(p, value(1)) for p in all_params)
    yield "patch-set-nan", header() + run(nan_sets, 6) + bytes([OP_SAVE]) + run()
    inf = b"".join(patch_set(p, value(0, float_bits(float("inf")))) for p in all_params)
    yield "patch-set-infinity", header() + run(inf, 6) + bytes([OP_SAVE])
    every_type = b"".join(patch_set("gain", value(k, 0x3F000000 if k == 0 else 7)) for k in range(9))
    yield "patch-set-every-atom-type", header() + run(every_type, 9) + bytes([OP_SAVE])
    odd_shapes = patch_set("unknown", value(0, float_bits(0.3))) + patch_set("gain", b"", shape=16) \
        + patch_set("gain", value(0, 0), shape=4) + patch_set("gain", value(0, 0), shape=8) \
        + patch_set("gain", value(0, float_bits(0.9)), shape=1) + patch_set("level", value(0, float_bits(0.2)), shape=3)
    yield "patch-set-unknown-and-missing", header() + run(odd_shapes, 6) + bytes([OP_SAVE])
    yield "patch-set-deep-nesting", header() + run(patch_set("gain", nested(150)), 1) + bytes([OP_SAVE])

    yield "midi-ten-thousand-events", header(block=512) + run(count=0xFF) + run(count=0xFF, capacity="100")
    yield "midi-sysex-16k", header() + run(count=0xFE, capacity="4096") + run(count=0xFE, capacity="keep")
    timestamps = b"".join(bytes([t, 1, 3, 0x90, 60, 100]) for t in range(6)) + bytes([7, 200, 1, 0])
    yield "extreme-timestamps", header() + run(timestamps, 7)
    raw = bytes([0, 2, 0]) + struct.pack(">H", 0xFFFF) + bytes([4, 1, 2, 3, 4]) \
        + bytes([0, 2, 1]) + struct.pack(">H", 5000) + bytes([0]) \
        + bytes([0, 4]) + value(8, 0xFFFFFFFF) + bytes([0, 4]) + value(8, 2)
    yield "events-lying-sizes", header() + run(raw, 4) + run(lie=255)
    yield "time-position", header() + run(bytes([0, 3]) + b"".join(value(k, 0x40000000) for k in (4, 0, 1, 3, 0, 4, 2)), 1)

    for capacity in ["0", "8", "16", "24", "88", "100"]:
        yield "notify-capacity-%s" % capacity, header() + restore(0, changed) + run(capacity=capacity) \
            + restore(0, xml(gain="0", bass="1")) + run(capacity="keep")

    for rate in ["0", "-48000", "nan", "inf", "1", "1e-300", "1e9", "too-high", "8000", "384000"]:
        yield "rate-%s" % rate, header(rate=rate, block=64) + run() + run(frames=FRAMES_ONE)
    for block in BLOCK:
        yield "block-%s" % block, header(block=block) + run(frames=FRAMES_ONE) + run(frames=200)
    for name, flags in [("no-urid-map", 1), ("no-bounded-block", 2), ("no-options", 4), ("no-max-block", 8),
                        ("max-block-long", 0x10), ("max-block-float", 0x20)]:
        yield "instantiate-%s" % name, header(flags=flags) + run()
    yield "run-lengths", header(block=300) + b"".join(run(frames=f) for f in
                                                     [FRAMES_ZERO, FRAMES_ONE, FRAMES_MAX, FRAMES_MAX_PLUS_ONE, FRAMES_TWICE_MAX])
    yield "unconnected-ports", header(flags=0x40 | 0x80) + run() + bytes([OP_PORTS, 0]) + run() \
        + bytes([OP_PORTS, 1 | 8]) + run() + bytes([OP_PORTS, 2 | 4 | 16]) + run()
    yield "reactivate", header() + run() + bytes([OP_ACTIVATE]) + restore(0, changed) + bytes([OP_ACTIVATE]) + run()


def main():
    # Inputs the fuzzer found (found-*) stay beside the seeds written here.
    os.makedirs(OUT, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
