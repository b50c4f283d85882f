#!/usr/bin/env python3
"""Writes the checked-in corpus of the audio-file fuzz target (AudioFileFuzz.cpp): small WAV and
AIFF files, well made and malformed (lying sizes, absurd channel counts, rates, sample widths
and block alignments, unknown format tags, truncated chunks). The renderer's table test
(tests/AudioFileTests.cpp) renders each of them and names what it must give."""
import math
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "audio-corpus")
FRAMES = 100


def samples(bits, channels, frames=FRAMES, floating=False):
    """A quiet sine, the same at every width, little-endian as WAV has it."""
    out = b""
    for i in range(frames):
        for c in range(channels):
            x = 0.25 * math.sin(0.2 * i + c)
            if floating:
                out += struct.pack("<f", x)
            elif bits == 8:
                out += bytes([128 + round(x * 127)])
            else:
                out += round(x * (2 ** (bits - 1) - 1)).to_bytes(bits // 8, "little", signed=True)
    return out


def chunk(tag, body, size=None):
    return tag + struct.pack("<I", len(body) if size is None else size) + body + (b"\0" if len(body) % 2 else b"")


def wav(tag=1, channels=1, rate=48000, bits=16, byte_rate=None, align=None, data=None, data_size=None,
        riff_size=None, fmt_extra=b"", before_data=b"", fmt_size=None, form=b"RIFF", cut=None):
    align = channels * bits // 8 if align is None else align
    byte_rate = rate * channels * bits // 8 if byte_rate is None else byte_rate
    fmt = struct.pack("<HHIIHH", tag, channels & 0xFFFF, rate & 0xFFFFFFFF, byte_rate & 0xFFFFFFFF, align & 0xFFFF, bits & 0xFFFF) + fmt_extra
    data = samples(bits if bits in (8, 16, 24, 32) else 16, max(1, min(channels, 2)), floating=tag == 3) if data is None else data
    body = b"WAVE" + chunk(b"fmt ", fmt, fmt_size) + before_data + chunk(b"data", data, data_size)
    out = form + struct.pack("<I", len(body) if riff_size is None else riff_size) + body
    return out if cut is None else out[:cut]


def extended(rate):
    """An AIFF sample rate: an 80-bit big-endian extended float."""
    if rate == "inf":
        return b"\x7f\xff\x80" + b"\0" * 7
    exponent = int(math.floor(math.log2(rate)))
    return struct.pack(">HQ", 16383 + exponent, int(rate * 2 ** (63 - exponent)))


def aiff(channels=1, rate=48000, bits=16, frames=FRAMES, ssnd_size=None, cut=None, rate_bytes=None):
    comm = struct.pack(">hIh", channels, frames & 0xFFFFFFFF, bits) + (rate_bytes or extended(rate))
    data = b"".join(s.to_bytes(2, "big", signed=True) for s in
                    (round(0.25 * math.sin(0.2 * i + c) * 32767) for i in range(min(frames, FRAMES)) for c in range(max(1, min(channels, 2)))))
    ssnd = struct.pack(">II", 0, 0) + data

    def big(tag, body, size=None):
        return tag + struct.pack(">I", len(body) if size is None else size) + body
    body = b"AIFF" + big(b"COMM", comm) + big(b"SSND", ssnd, ssnd_size)
    out = b"FORM" + struct.pack(">I", len(body)) + body
    return out if cut is None else out[:cut]


extensible = struct.pack("<HHI", 22, 16, 3) + b"\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
files = {
    # Well made: the references the malformed ones are held against.
    "good-mono-16.wav": wav(),
    "good-stereo-24.wav": wav(channels=2, bits=24),
    "good-mono-8.wav": wav(bits=8),
    "good-float-32.wav": wav(tag=3, bits=32),
    "good-extensible.wav": wav(tag=0xFFFE, channels=2, bits=16, fmt_extra=extensible),
    "good-mono-16.aiff": aiff(),
    # Sizes that lie.
    "data-declares-4gb.wav": wav(data_size=0xFFFFFFF0),
    "data-declares-more-ends-mid-frame.wav": wav(data_size=2 * FRAMES + 1000, cut=44 + 2 * FRAMES + 1),
    "riff-declares-4gb.wav": wav(riff_size=0xFFFFFFF0),
    "riff-declares-nothing.wav": wav(riff_size=4),
    "cut-inside-data.wav": wav(data_size=2 * FRAMES, cut=44 + 2 * 50 + 1),
    "cut-inside-fmt.wav": wav(cut=30),
    "cut-inside-data-header.wav": wav(cut=40),
    "fmt-declares-4gb.wav": wav(fmt_size=0xFFFFFFF0),
    "chunk-before-data-declares-4gb.wav": wav(before_data=b"LIST" + struct.pack("<I", 0xFFFFFFF0)),
    "rf64-without-ds64.wav": wav(form=b"RF64", data_size=0xFFFFFFFF, riff_size=0xFFFFFFFF),
    "ssnd-declares-4gb.aiff": aiff(ssnd_size=0xFFFFFFF0, frames=0x7FFFFFFF),
    "comm-declares-more-frames.aiff": aiff(frames=1000000),
    "cut-inside-ssnd.aiff": aiff(cut=80),
    # Absurd numbers in the format.
    "zero-channels.wav": wav(channels=0),
    "six-channels.wav": wav(channels=6),
    "65535-channels.wav": wav(channels=65535),
    "zero-rate.wav": wav(rate=0),
    "rate-4294967295.wav": wav(rate=0xFFFFFFFF),
    "rate-7999.wav": wav(rate=7999),
    "rate-768001.wav": wav(rate=768001),
    "zero-bits.wav": wav(bits=0),
    "12-bits.wav": wav(bits=12),
    "64-bit-integers.wav": wav(bits=64),
    "65535-bits.wav": wav(bits=65535, byte_rate=48000 * 2),
    "65535-bits-wide-frames.wav": wav(bits=65535, byte_rate=48000 * 40000),
    "block-align-1000.wav": wav(align=1000),
    "byte-rate-zero.wav": wav(byte_rate=0),
    "unknown-format-tag.wav": wav(tag=0x1234),
    "adpcm-format-tag.wav": wav(tag=2),
    "float-16-bits.wav": wav(tag=3, bits=16),
    "extensible-too-short.wav": wav(tag=0xFFFE, fmt_extra=b"\x16\x00"),
    # The container ends inside the first chunk's header, where JUCE's reader still takes the
    # format from; two channels, a mask naming one.
    "riff-ends-in-fmt-header-one-speaker-for-two.wav": wav(tag=0xFFFE, channels=2, bits=16, riff_size=11,
                                                             fmt_extra=struct.pack("<HHI", 22, 16, 4) + extensible[8:]),
    "zero-channels.aiff": aiff(channels=0),
    "infinite-rate.aiff": aiff(rate_bytes=extended("inf")),
    "12-bits.aiff": aiff(bits=12),
    # Not audio at all.
    "empty.wav": b"",
    "riff-only.wav": b"RIFF",
    "text.wav": b"this is not audio\n",
}

os.makedirs(here, exist_ok=True)
for name, content in files.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(content)
print(f"wrote {len(files)} files to {here}")
