"""Double-precision reference for the Cohere log-mel front end, run with Debian's python3 and NumPy.

Usage: mel_reference.py <request.json> <answer.json>
The request holds "samples" and the extractor's settings ("sampleRate", "winLength", "hopLength", "nMels",
"fMin", "fMax", "preemph", "magPower", "logZeroGuard", "cmvnEpsilon"); the answer holds "filterbank"
(nMels rows of nFFT/2 + 1 weights), "logMel" (the log energies before normalisation), "mel" (the
normalised output) and "validFrames". With "timeRuns" it also holds "seconds", the mean time of one
complete extraction.
"""
import json
import sys
import time

import numpy as np


def hz_to_mel(hz):
    hz = np.asarray(hz, dtype=np.float64)
    linear = hz / (200.0 / 3.0)
    log = 15.0 + np.log(np.maximum(hz, 1e-300) / 1000.0) / (np.log(6.4) / 27.0)
    return np.where(hz < 1000.0, linear, log)


def mel_to_hz(mel):
    mel = np.asarray(mel, dtype=np.float64)
    linear = mel * (200.0 / 3.0)
    log = 1000.0 * np.exp((mel - 15.0) * (np.log(6.4) / 27.0))
    return np.where(mel >= 15.0, log, linear)


def filterbank(sample_rate, n_fft, n_mels, f_min, f_max):
    freqs = sample_rate * np.arange(n_fft // 2 + 1) / n_fft
    points = mel_to_hz(np.linspace(hz_to_mel(f_min), hz_to_mel(f_max), n_mels + 2))
    weights = np.zeros((n_mels, freqs.size))
    for i in range(n_mels):
        left, center, right = points[i], points[i + 1], points[i + 2]
        rising = max(center - left, 1e-10)
        falling = max(right - center, 1e-10)
        inside = (freqs >= left) & (freqs <= right)
        up = (freqs - left) / rising
        down = (right - freqs) / falling
        weights[i] = np.where(inside, np.where(freqs > center, down, up), 0.0)
        weights[i] *= 2.0 / (right - left) if right - left > 1e-10 else 2e10
    return weights


def extract(x, r):
    win, hop = r["winLength"], r["hopLength"]
    n_fft = 1 if win < 2 else 1 << (win - 1).bit_length()
    n_fft = max(n_fft, 2) if win >= 2 else 1
    if r["preemph"] != 0 and x.size >= 2:
        x = np.concatenate([x[:1], x[1:] - r["preemph"] * x[:-1]])
    i = np.arange(win)
    window = 0.5 * (1.0 - np.cos(2.0 * np.pi * i / (win - 1)))
    padded_window = np.zeros(n_fft)
    offset = (n_fft - win) // 2
    padded_window[offset:offset + win] = window
    padded = np.concatenate([np.zeros(n_fft // 2), x, np.zeros(n_fft // 2)])
    frames = (padded.size - n_fft) // hop + 1
    index = np.arange(n_fft)[None, :] + hop * np.arange(frames)[:, None]
    spectrum = np.abs(np.fft.rfft(padded[index] * padded_window, axis=1)) ** r["magPower"]
    weights = filterbank(r["sampleRate"], n_fft, r["nMels"], r["fMin"], r["fMax"])
    log_mel = np.log(weights @ spectrum.T + r["logZeroGuard"])
    valid = x.size // hop
    mel = log_mel.copy()
    if valid > 1:
        part = mel[:, :valid]
        mean = part.mean(axis=1, keepdims=True)
        std = part.std(axis=1, ddof=1, keepdims=True)
        mel[:, :valid] = (part - mean) / (r["cmvnEpsilon"] + std)
    mel[:, valid:] = 0.0
    return weights, log_mel, mel, valid


def main():
    with open(sys.argv[1]) as f:
        request = json.load(f)
    samples = np.array(request["samples"], dtype=np.float64)
    weights, log_mel, mel, valid = extract(samples, request)
    answer = {"filterbank": weights.tolist(), "logMel": log_mel.tolist(), "mel": mel.tolist(), "validFrames": valid}
    runs = request.get("timeRuns", 0)
    if runs:
        start = time.perf_counter()
        for _ in range(runs):
            extract(samples, request)
        answer["seconds"] = (time.perf_counter() - start) / runs
    with open(sys.argv[2], "w") as f:
        json.dump(answer, f)


if __name__ == "__main__":
    main()
