#!/usr/bin/env python3
"""Reference log-mel in double precision with vectorized numpy, timed.

Usage: numpy_logmel.py folder [runs]
The folder holds audio.f32 (the samples), window.f32 (the window, n_win values), filterbank.f32
(n_mels x (n_fft / 2 + 1)) and settings.json (n_fft, hop, preemph, log_floor). Writes mel.f64
(frames x n_mels, frame-major) and prints the best of `runs` timings in seconds (default 3).
"""
import json
import sys
import time
from pathlib import Path

import numpy as np

BLOCK = 4096


def log_mel(audio, window, filterbank, n_fft, hop, preemph, log_floor):
    signal = audio.astype(np.float64)
    emphasized = np.empty_like(signal)
    emphasized[0] = signal[0]
    emphasized[1:] = signal[1:] - preemph * signal[:-1]
    pad = n_fft // 2
    padded = np.concatenate([np.zeros(pad), emphasized, np.zeros(pad)])
    frames = (len(padded) - len(window)) // hop + 1
    placement = (n_fft - len(window)) // 2
    full_window = np.zeros(n_fft)
    full_window[placement:placement + len(window)] = window
    bank = filterbank.astype(np.float64).T
    out = np.empty((frames, filterbank.shape[0]))
    padded = np.concatenate([padded, np.zeros(n_fft)])
    for first in range(0, frames, BLOCK):
        count = min(BLOCK, frames - first)
        starts = (np.arange(first, first + count) * hop)[:, None]
        block = padded[starts + np.arange(n_fft)[None, :]] * full_window
        power = np.abs(np.fft.rfft(block, axis=1)) ** 2
        out[first:first + count] = np.log(power @ bank + log_floor)
    return out


def main():
    folder = Path(sys.argv[1])
    settings = json.loads((folder / "settings.json").read_text())
    audio = np.fromfile(folder / "audio.f32", dtype=np.float32)
    window = np.fromfile(folder / "window.f32", dtype=np.float32).astype(np.float64)
    bins = settings["n_fft"] // 2 + 1
    filterbank = np.fromfile(folder / "filterbank.f32", dtype=np.float32).reshape(-1, bins)
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        mel = log_mel(audio, window, filterbank, settings["n_fft"], settings["hop"], settings["preemph"],
                      settings["log_floor"])
        best = min(best, time.perf_counter() - start)
    mel.tofile(folder / "mel.f64")
    print(best)


if __name__ == "__main__":
    main()
