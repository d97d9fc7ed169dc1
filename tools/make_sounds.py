#!/usr/bin/env python3
"""Synthesises the two notification chimes into sounds/ as 16-bit mono WAV files.

new-mail: two rising bell tones (about 0.6 s); reminder: one higher, shorter tone (about 0.4 s).
Each tone is a few decaying harmonics with a short attack, so the chimes start without a click.

Usage: tools/make_sounds.py [OUTPUT_DIR]   (default: the sounds/ folder next to tools/)
"""

import math
import os
import struct
import sys
import wave

RATE = 44100
PEAK = 0.55  # of full scale, leaving headroom for the overlapping notes
ATTACK_SECONDS = 0.006
# Relative amplitude of the harmonics (fundamental, octave, twelfth) of a soft bell.
HARMONICS = [(1.0, 1.0), (2.0, 0.35), (3.0, 0.12)]


def bell(frequency, start, length, decay):
    """One note: (start second, samples) with an exponential decay of rate `decay` per second."""
    samples = []
    for i in range(int(length * RATE)):
        t = i / RATE
        envelope = min(t / ATTACK_SECONDS, 1.0) * math.exp(-decay * t)
        # Fade the last 10 ms to zero so the note ends without a click.
        envelope *= min((length - t) / 0.01, 1.0)
        value = sum(level * math.sin(2 * math.pi * frequency * ratio * t)
                    for ratio, level in HARMONICS)
        samples.append(envelope * value)
    return start, samples


def mix(seconds, notes):
    total = [0.0] * int(seconds * RATE)
    for start, samples in notes:
        offset = int(start * RATE)
        for i, value in enumerate(samples[:len(total) - offset]):
            total[offset + i] += value
    loudest = max(abs(v) for v in total) or 1.0
    return [v / loudest * PEAK for v in total]


def write_wav(path, samples):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", round(v * 32767)) for v in samples))


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "sounds")
    os.makedirs(out_dir, exist_ok=True)
    # E5 then A5: a rising fourth.
    new_mail = mix(0.6, [bell(659.25, 0.0, 0.6, 7.0), bell(880.0, 0.12, 0.48, 7.0)])
    # C6 alone, brighter and shorter.
    reminder = mix(0.4, [bell(1046.5, 0.0, 0.4, 9.0)])
    write_wav(os.path.join(out_dir, "quillpost-new-mail.wav"), new_mail)
    write_wav(os.path.join(out_dir, "quillpost-reminder.wav"), reminder)


if __name__ == "__main__":
    main()
