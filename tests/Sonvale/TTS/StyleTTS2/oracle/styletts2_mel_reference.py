#!/usr/bin/python3
"""Double-precision reference of the StyleTTS2 reference mel, written out as the expected values the oracle test
compares against. Run from this folder with Debian's python3 and numpy to regenerate
styletts2_mel_expected.json:  /usr/bin/python3 styletts2_mel_reference.py
"""
import json
import math

import numpy as np

N_FFT, WIN, HOP, N_MELS, FILTER_RATE, AUDIO_RATE = 2048, 1200, 300, 80, 16000, 24000
MEAN, STD = -4.0, 4.0
EPS = float(np.float32(1e-5))
# The window's angle constant is the single-precision 6.283185 (just below the float nearest 2π).
TWO_PI_F = float(np.float32(6.283185))


def chirp(count):
    """A linear sweep from 100 Hz to 7 kHz over the whole signal, amplitude 0.4, as float32."""
    duration = count / AUDIO_RATE
    out = np.empty(count, dtype=np.float32)
    for n in range(count):
        t = n / AUDIO_RATE
        phase = 2 * math.pi * (100.0 * t + (7000.0 - 100.0) * t * t / (2 * duration))
        out[n] = np.float32(0.4 * math.sin(phase))
    return out


def noise(count):
    """Uniform noise in [-0.5, 0.5) from a 31-bit LCG, as float32."""
    state = 97
    out = np.empty(count, dtype=np.float32)
    for n in range(count):
        state = (state * 1103515245 + 12345) % 2**31
        out[n] = np.float32(state / 2**31 - 0.5)
    return out


def hz_to_mel(hz):
    return 2595.0 * math.log10(1.0 + hz / 700.0)


def mel_to_hz(mel):
    return 700.0 * (10 ** (mel / 2595.0) - 1.0)


def filterbank():
    """HTK triangles laid out for 16 kHz from 0 Hz to 8 kHz, without area normalization."""
    bins = N_FFT // 2 + 1
    mel_max = hz_to_mel(FILTER_RATE / 2)
    points = [mel_to_hz(mel_max * i / (N_MELS + 1)) for i in range(N_MELS + 2)]
    freqs = np.arange(bins) * (FILTER_RATE / N_FFT)
    bank = np.zeros((N_MELS, bins))
    for m in range(N_MELS):
        left, centre, right = points[m], points[m + 1], points[m + 2]
        rising = (freqs - left) / (centre - left)
        falling = (right - freqs) / (right - centre)
        bank[m] = np.maximum(0.0, np.minimum(rising, falling))
    return bank


def window():
    out = np.zeros(N_FFT)
    offset = (N_FFT - WIN) // 2
    out[offset:offset + WIN] = 0.5 * (1.0 - np.cos(np.arange(WIN) * TWO_PI_F / WIN))
    return out


def reflect_pad(audio, pad):
    n = len(audio)
    if n == 0:
        return np.zeros(2 * pad)
    padded = np.empty(n + 2 * pad)
    padded[pad:pad + n] = audio
    for k in range(pad):
        padded[k] = audio[min(n - 1, pad - k)]
        padded[pad + n + k] = audio[max(n - 2 - k, 0)]
    return padded


def log_mel(audio):
    padded = reflect_pad(audio.astype(np.float64), N_FFT // 2)
    frames = (len(padded) - N_FFT) // HOP + 1
    bank, win = filterbank(), window()
    out = np.empty((N_MELS, frames))
    for t in range(frames):
        spectrum = np.fft.rfft(padded[t * HOP:t * HOP + N_FFT] * win)
        power = spectrum.real ** 2 + spectrum.imag ** 2
        out[:, t] = (np.log(EPS + bank @ power) - MEAN) / STD
    return out


def main():
    cases = []
    for name, make, count in (("chirp", chirp, 4800), ("noise", noise, 2100), ("noise", noise, 150)):
        mel = log_mel(make(count))
        cases.append({"signal": name, "samples": count, "frames": mel.shape[1],
                      "mel": [round(v, 7) for v in mel.reshape(-1).tolist()]})
    with open("styletts2_mel_expected.json", "w") as out:
        json.dump({"cases": cases}, out, separators=(",", ":"))
        out.write("\n")


if __name__ == "__main__":
    main()
