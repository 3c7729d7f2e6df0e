#!/usr/bin/python3
"""Double-precision reference of the LuxTTS prompt mel, written out as the expected values the oracle test
compares against. Run from this folder with Debian's python3 and numpy to regenerate
luxtts_mel_expected.json:  /usr/bin/python3 luxtts_mel_reference.py
"""
import json
import math

import numpy as np

N_FFT, HOP, N_MELS, RATE = 1024, 256, 100, 24000
FLOOR = np.float32(1e-7)
# The window's angle constant is the single-precision 6.283185 (just below the float nearest 2π).
TWO_PI_F = float(np.float32(6.283185))


def signal(count):
    """Three tones, one fading in, over deterministic broadband noise (a 32-bit LCG), as float32."""
    state = 12345
    out = np.empty(count, dtype=np.float32)
    for n in range(count):
        state = (state * 1103515245 + 12345) % 2**31
        noise = (state / 2**31 - 0.5) * 0.02
        value = (0.3 * math.sin(2 * math.pi * 220.0 * n / RATE)
                 + 0.1 * math.sin(2 * math.pi * 3170.0 * n / RATE + 0.5)
                 + 0.05 * math.sin(2 * math.pi * 9000.0 * n / RATE) * n / count
                 + noise)
        out[n] = np.float32(value)
    return out


def mel_filterbank():
    mel_max = 2595.0 * math.log10(1.0 + (RATE / 2) / 700.0)
    hz = np.array([700.0 * (10 ** ((mel_max * j / (N_MELS + 1)) / 2595.0) - 1.0) for j in range(N_MELS + 2)])
    freqs = (RATE / 2) * np.arange(N_FFT // 2 + 1) / (N_FFT // 2)
    bank = np.zeros((N_MELS, N_FFT // 2 + 1))
    for i in range(N_MELS):
        rising = (freqs - hz[i]) / (hz[i + 1] - hz[i])
        falling = (hz[i + 2] - freqs) / (hz[i + 2] - hz[i + 1])
        bank[i] = np.maximum(0.0, np.minimum(rising, falling))
    return bank


def log_mel(audio):
    n = len(audio)
    if n == 0 or n + 128 < 256:
        return np.zeros((0, N_MELS))
    frames = (n + 128) // 256
    audio = audio.astype(np.float64)
    padded = np.empty(n + N_FFT)
    padded[512:512 + n] = audio
    for k in range(512):
        padded[k] = audio[min(n - 1, 512 - k)]
        padded[n + 512 + k] = audio[max(n - 2 - k, 0)]
    window = 0.5 * (1.0 - np.cos(np.arange(N_FFT) * TWO_PI_F / N_FFT))
    bank = mel_filterbank()
    out = np.empty((frames, N_MELS))
    for t in range(frames):
        spectrum = np.fft.rfft(padded[t * HOP:t * HOP + N_FFT] * window)
        energies = bank @ np.abs(spectrum)
        out[t] = np.log(np.maximum(energies, float(FLOOR)))
    return out


def main():
    cases = []
    for count in (300, 700, 5000):
        cases.append({"samples": count, "mel": [[round(v, 7) for v in row] for row in log_mel(signal(count)).tolist()]})
    with open("luxtts_mel_expected.json", "w") as out:
        json.dump({"cases": cases}, out, separators=(",", ":"))
        out.write("\n")


if __name__ == "__main__":
    main()
