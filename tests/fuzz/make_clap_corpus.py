#!/usr/bin/env python3
"""Writes the CLAP fuzz target's seed corpus (tests/fuzz/clap-corpus/): the host calls, events and
states a careless or hostile CLAP host sends, in the input layout ClapFuzz.cpp reads.

    python3 tests/fuzz/make_clap_corpus.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "clap-corpus")

# Indices into ClapFuzz.cpp's tables.
RATE = {"48000": 0, "44100": 1, "8000": 2, "384000": 3, "1": 4, "0": 5, "-48000": 6, "nan": 7, "inf": 8,
        "16M": 9, "too-high": 10, "1e-300": 11}
BLOCK = {"256": 0, "1": 1, "64": 2, "512": 3, "4096": 4, "0": 5, "1M": 6, "1M-plus-1": 7, "uint32-max": 8}
VALUE = {"0": 0, "1": 1, "0.5": 2, "0.33": 3, "0.999": 4, "-0": 5, "-0.01": 6, "1.01": 7, "nan": 8, "inf": 9,
         "-inf": 10, "1e300": 11, "denormal": 12, "0.7": 13}
ID = {"gain": 0, "bass": 1, "treble": 2, "level": 3, "diodes": 4, "on": 5, "bypass": 6, "zero": 7, "invalid": 8,
      "unknown": 9}
OP_PROCESS, OP_FLUSH, OP_ROUND_TRIP, OP_LOAD, OP_REACTIVATE, OP_MAIN_THREAD, OP_TEXTS, OP_RESET = range(8)
NO_PARAMS, NO_LATENCY, NO_STATE, NO_THREAD_CHECK, NO_TIMERS, NO_GUI, NO_INPUT, SEPARATE = (1 << i for i in range(8))
CLAP_EVENT_PARAM_VALUE, CLAP_EVENT_PARAM_MOD, GESTURE_BEGIN = 5, 6, 7


def header(host=0, rate="48000", block="256"):
    return bytes([host, RATE[rate], BLOCK[block]])


def value_event(param, value, time=0):
    """A parameter value at a time (a multiple of 4 up to 1020 in one byte; anything in four)."""
    if time % 4 == 0 and time < 1024:
        return bytes([0, time // 4, ID[param], VALUE[value]])
    return bytes([0x80]) + struct.pack(">I", time) + bytes([ID[param], VALUE[value]])


def raw_event(param, size, space, kind, time=0):
    return bytes([2, time // 4, ID[param], VALUE["0.5"], size, space, kind])


def gesture(param, begin=True, time=0):
    return bytes([3, time // 4, ID[param], VALUE["0"], 1 if begin else 0])


def process(events=(), frames=None, samples=b"", nan_input=False, one_output=False, refuse_out=False):
    shape = (1 if nan_input else 0) | (2 if one_output else 0) | (4 if refuse_out else 0)
    out = bytes([OP_PROCESS])
    if frames is not None:
        out = bytes([OP_PROCESS, shape | 0x80]) + struct.pack(">H", frames)
    else:
        out += bytes([shape])
    out += bytes([len(events)]) + b"".join(events)
    return out + samples


def flush(events=()):
    return bytes([OP_FLUSH, len(events)]) + b"".join(events)


def load(payload, chunk=1):
    return bytes([OP_LOAD, chunk - 1]) + struct.pack(">H", len(payload)) + payload


def compressed_int(value):
    data = b""
    n = abs(value)
    while n > 0:
        data += bytes([n & 0xFF])
        n >>= 8
    return bytes([len(data) | (0x80 if value < 0 else 0)]) + data


def blob(xml):
    return struct.pack("<II", 0x21324356, len(xml)) + xml + b"\0"


def bypass_section(bypassed):
    """JUCE's VST3 client's private section: a value tree holding "Bypass"."""
    tree = (b"JUCEPrivateData\0" + compressed_int(1) + b"Bypass\0" + compressed_int(1)
            + bytes([2 if bypassed else 3]) + compressed_int(0))
    return struct.pack("<q", 0) + tree + struct.pack("<q", len(tree)) + b"JUCEPrivateData"


def state_xml(**values):
    params = "".join('<PARAM id="%s" value="%s"/>' % kv for kv in sorted(values.items()))
    return ('<?xml version="1.0" encoding="UTF-8"?> <PARAMS>%s</PARAMS>' % params).encode()


DEFAULTS = dict(bass="0.5", diodes="0.0", gain="0.5", level="0.699999988079071", on="1.0", treble="0.5")


def seeds():
    tone = bytes((128 + int(100 * ((i % 40) - 20) / 20)) & 0xFF for i in range(256))
    yield "defaults", header() + process(samples=tone) + bytes([OP_ROUND_TRIP, 0])
    every = [value_event(p, v, 4 * i) for i, (p, v) in enumerate(
        (p, v) for p in ("gain", "bass", "treble", "level", "diodes", "on", "bypass")
        for v in ("nan", "inf", "-inf", "-0.01", "1.01", "1e300", "denormal"))]
    yield "values-no-parameter-holds", header() + process(events=every[:23], samples=tone) + process(events=every[23:], samples=tone)
    yield "unknown-ids", header() + process(events=[value_event("unknown", "0.5"), value_event("invalid", "1"),
                                                    value_event("zero", "0")], samples=tone)
    yield "out-of-order-and-past-the-block", header() + process(
        events=[value_event("gain", "1", 200), value_event("on", "0", 100), value_event("diodes", "1", 100000),
                value_event("level", "0.33", 0xFFFFFFFF)], samples=tone) + process(samples=tone)
    yield "bypass-inside-blocks", header() + process(
        events=[value_event("bypass", "1", 12), value_event("bypass", "0", 128), value_event("bypass", "1", 252)],
        samples=tone) + process(samples=tone)
    yield "events-lying-sizes", header() + process(
        events=[raw_event("gain", 8, 0, CLAP_EVENT_PARAM_VALUE), raw_event("gain", 0, 0, CLAP_EVENT_PARAM_VALUE),
                raw_event("gain", 255, 0, CLAP_EVENT_PARAM_VALUE), raw_event("gain", 48, 1, CLAP_EVENT_PARAM_VALUE),
                raw_event("gain", 48, 0, CLAP_EVENT_PARAM_MOD), gesture("gain"), gesture("gain", False)], samples=tone)
    for rate in ("0", "-48000", "nan", "inf", "too-high", "1", "1e-300", "16M"):
        yield "rate-" + rate, header(rate=rate) + process(samples=tone)
    for block in ("0", "1M-plus-1", "uint32-max", "1", "1M"):
        yield "block-" + block, header(block=block) + process(frames=300, samples=tone)
    yield "longer-than-promised", header(block="64") + process(frames=8192, samples=tone)
    yield "one-output-channel", header() + process(one_output=True, samples=tone)
    yield "no-input", header(host=NO_INPUT) + process(samples=tone) + process()
    yield "separate-buffers-nan", header(host=SEPARATE) + process(nan_input=True, samples=bytes([0xFF] * 256))
    yield "output-events-refused", header() + process(refuse_out=True, samples=tone)
    yield "host-without-extensions", header(host=0x3F) + process(samples=tone) + bytes([OP_ROUND_TRIP, 3, OP_MAIN_THREAD])
    yield "flush-inactive", header(block="0") + flush([value_event("gain", "0.999"), value_event("diodes", "1"),
                                                       value_event("bypass", "1")]) + bytes([OP_ROUND_TRIP, 0])
    yield "reactivate-and-reset", header() + process(samples=tone) + bytes([OP_REACTIVATE, RATE["44100"],
                                                                            BLOCK["1"], OP_RESET]) + process(samples=tone)
    yield "main-thread-and-texts", header() + bytes([OP_MAIN_THREAD, OP_TEXTS, ID["gain"], 64, VALUE["0.33"], 4]) + b"0.33" \
        + bytes([OP_TEXTS, ID["diodes"], 1, VALUE["1"], 7]) + b"Silicio" + bytes([OP_TEXTS, ID["bypass"], 0, VALUE["nan"], 0])
    # Text that is not UTF-8 (a sequence cut short, a stray continuation byte) once overran
    # JUCE's reading of it.
    yield "texts-not-utf8", header() + bytes([OP_TEXTS, ID["gain"], 8, VALUE["0.5"], 3]) + b"0\xe2\x82" \
        + bytes([OP_TEXTS, ID["diodes"], 8, VALUE["1"], 2]) + b"\x80\xff"

    real = blob(state_xml(**DEFAULTS))
    yield "state-the-lv2s-blob", header() + load(real, 1) + process(samples=tone)
    yield "state-the-vst3s-bytes", header() + load(real + bypass_section(True), 3) + process(samples=tone)
    yield "state-bypass-off", header() + load(real + bypass_section(False), 64)
    yield "state-short", header() + load(real[:-1]) + load((real + bypass_section(True))[:-1])
    yield "state-long", header() + load(real + b"\0") + load(real + bypass_section(True) + b"x")
    lying = bytearray(real)
    lying[4:8] = struct.pack("<I", 0xFFFFFFFF)
    yield "state-lying-length", header() + load(bytes(lying))
    yield "state-garbage", header() + load(bytes(range(256)) * 4)
    yield "state-foreign-root-and-unknown-child", header() + load(
        blob(b'<OTHER><PARAM id="gain" value="0.9"/><PARAM id="future" value="x"/></OTHER>'))
    yield "state-non-finite-values", header() + load(blob(state_xml(gain="nan", level="inf", bass="-inf", treble="1e999")))
    yield "state-deep-nesting", header() + load(blob(b"<a>" * 40 + b"</a>" * 40))
    yield "state-doctype", header() + load(blob(b'<!DOCTYPE x [<!ENTITY e "e">]><PARAMS/>'))


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        os.remove(os.path.join(OUT, name))
    for name, data in seeds():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
