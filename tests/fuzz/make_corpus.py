#!/usr/bin/env python3
"""Writes the checked-in fuzz corpus: the saved states and host call patterns that once broke
the pedal, in the fuzz target's input layout (see StateAndAudioFuzz.cpp)."""
import os
import struct

HEADER = '<?xml version="1.0" encoding="UTF-8"?> '
here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def blob(text: bytes) -> bytes:
    return struct.pack("<II", 0x21324356, len(text)) + text + b"\0"


def entry(state: bytes, wrap: bool, mono=False, rate=48000.0, block=256, ops=b"") -> bytes:
    rate_bits = round((rate - 8000.0) / (384000.0 - 8000.0) * 16777215)
    return (bytes([1 if wrap else 0]) + len(state).to_bytes(3, "big") + state
            + bytes([1 if mono else 0]) + rate_bits.to_bytes(3, "big") + (block - 1).to_bytes(2, "big") + ops)


def process(size_kind=100, size=255, seed=7, special=0, bypass=False):
    return bytes([1 if bypass else 0, size_kind]) + size.to_bytes(2, "big") + seed.to_bytes(2, "big") + bytes([special])


SOME_AUDIO = process() * 4 + bytes([3])
params = lambda children: (HEADER + "<PARAMS>" + children + "</PARAMS>").encode()

fixtures = {
    "nan-in-later-duplicate": entry(params('<PARAM id="gain" value="0.3"/><PARAM id="gain" value="nan"/>'), True, ops=SOME_AUDIO),
    "no-value-then-minus-nan": entry(params('<PARAM id="gain"/><PARAM id="gain" value="-nan"/>'), True, ops=SOME_AUDIO),
    "reference-overread-32-bytes": entry(blob(b"<ROOTS><XY/><PARAMS>&#x"), False, ops=SOME_AUDIO),
    "reference-overread-upper-x": entry(blob(b"<PARAMS>&#X"), False),
    "reference-no-digits": entry(blob(b"<PARAMS>&#x;</PARAMS>"), False),
    "reference-no-semicolon": entry(blob(b"<PARAMS>&#65</PARAMS>"), False),
    "invalid-utf8": entry(blob(b"<PARAMS><PARAM id=\"gain\" value=\"0.3\xc3\"/></PARAMS>"), False),
    "nesting-64k": entry(blob(b"<a>" * 10900 + b"</a>" * 10900), False),
    "nesting-32000": entry(blob(b"<a>" * 32000 + b"</a>" * 32000), False),
    "duplicate-value-attributes": entry(params('<PARAM id="bass" value="0.1" value="nan"/>'), True, ops=SOME_AUDIO),
    "duplicate-id-attributes": entry(params('<PARAM id="level" id="diodes" value="0.2"/>'), True, ops=SOME_AUDIO),
    "reprepare-then-render": entry(params('<PARAM id="gain" value="0.9"/>'), True,
                                   ops=SOME_AUDIO + bytes([5, 0]) + (0xC0000).to_bytes(3, "big") + (511).to_bytes(2, "big") + SOME_AUDIO),
    "bypass-after-processing": entry(b"", True, ops=process() * 8 + process(bypass=True) * 2 + process()),
    "mono-odd-rates-and-blocks": entry(b"", True, mono=True, rate=8000.0, block=1,
                                       ops=process(0) + process(1) + process(250, 3) + bytes([2, 0, 201]) + process()
                                       + bytes([5, 0]) + (16777215).to_bytes(3, "big") + (4095).to_bytes(2, "big")
                                       + process(250, 9000) + process(100, 17, special=255) + process(bypass=True)),
    "hostile-parameter-values": entry(b"", True, ops=b"".join(bytes([2, i, 200 + i]) for i in range(6)) + SOME_AUDIO),
}

os.makedirs(here, exist_ok=True)
for name, data in fixtures.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
print(f"wrote {len(fixtures)} inputs to {here}")
