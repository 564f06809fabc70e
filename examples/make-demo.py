#!/usr/bin/env python3
"""Writes the demo bank pair: synthetic bytes standing for a real one.

demo.fsb: a short tag, then 16-bit stereo "PCM" (a sine with a little noise)
and a block of noise standing for already compressed audio.
demo.fev: a short tag and a few event names.
The same bytes come out on every run.
"""
import math
import random
import struct

rng = random.Random(2026)
pcm = bytearray()
for i in range(48000):
    sample = int(12000 * math.sin(i * 2 * math.pi * 440 / 48000)) + rng.randint(-300, 300)
    pcm += struct.pack("<hh", sample, sample)
noise = bytes(rng.getrandbits(8) for _ in range(64 * 1024))

with open("demo.fsb", "wb") as f:
    f.write(b"DEMO-BANK\0" + bytes(pcm) + noise)
with open("demo.fev", "wb") as f:
    f.write(b"DEMO-EVENTS\0" + b"\0".join([b"music/intro", b"music/loop", b"sfx/door"]) + b"\0")
