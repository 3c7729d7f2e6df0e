"""Reference for the harmonic source and its spectrum, run with Debian's python3 and NumPy.

Usage: native_source_reference.py <request.json> <answer.json>
The request holds "weights" (9), "bias", "real" and "imag" (11 x 20 each, row after row), "f0" and
"waveform". The answer holds "waveform", the source of "f0", and "magnitude" and "phase" (11 rows each),
the spectrum of the request's "waveform". The frame phases are built in single precision in the same
order as the program (the sums of 300 increments decide the phase of every later sample); everything
after them is double precision.
"""
import json
import sys

import numpy as np

F32 = np.float32


def frame_phases(f0, k):
    running = 0.0
    phases = np.zeros(len(f0), dtype=np.float32)
    for index, value in enumerate(f0):
        increment = F32(F32(value * F32(k)) / F32(24000))
        total = F32(0)
        for _ in range(300):
            total = F32(total + increment)
        running += float(F32(total / F32(300)))
        phases[index] = F32(F32(F32(running) * F32(6.283185)) * F32(300))
    return phases


def waveform(f0, weights, bias):
    f0 = np.array(f0, dtype=np.float32)
    count = len(f0)
    samples = 300 * count
    m = np.arange(samples, dtype=np.float32)
    position = (m + F32(0.5)) * F32(0.0033333334) - F32(0.5)
    position = np.maximum(np.minimum(position, F32(count - 1)), F32(0))
    lower = position.astype(np.int64)
    upper = np.minimum(lower + 1, count - 1)
    fraction = position - lower.astype(np.float32)
    voiced = np.repeat((f0 > F32(10)).astype(np.float64), 300)
    noise = (voiced * 0.003 + (1 - voiced) * 0.033333335) * 0.01
    accumulator = np.full(samples, float(bias))
    for k in range(1, 10):
        phases = frame_phases(f0, k)
        phase = (F32(1) - fraction) * phases[lower] + fraction * phases[upper]
        accumulator += weights[k - 1] * (noise + voiced * (np.sin(phase.astype(np.float64)) * 0.1))
    return np.tanh(accumulator)


def spectrum(x, real, imag):
    x = np.array(x, dtype=np.float64)
    padded = np.concatenate([np.full(10, x[0]), x, np.full(10, x[-1])])
    frames = len(x) // 5 + 1
    matrix = np.stack([padded[5 * n:5 * n + 20] for n in range(frames)], axis=1)
    re = np.array(real, dtype=np.float64).reshape(11, 20) @ matrix
    im = np.array(imag, dtype=np.float64).reshape(11, 20) @ matrix
    im[0, :] = 0
    im[10, :] = 0
    return np.sqrt(im * im + re * re + 1e-14), np.arctan2(im, re)


def main():
    with open(sys.argv[1]) as f:
        request = json.load(f)
    magnitude, phase = spectrum(request["waveform"], request["real"], request["imag"])
    answer = {
        "waveform": waveform(request["f0"], request["weights"], request["bias"]).tolist(),
        "magnitude": magnitude.tolist(),
        "phase": phase.tolist(),
    }
    with open(sys.argv[2], "w") as f:
        json.dump(answer, f)


main()
