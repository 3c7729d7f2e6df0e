"""Independent numpy references for the per-frame arithmetic of the offline segmentation and embedding
stages, run with Debian's python3.

Usage: frame_reference.py <request.json> <answer.json>
The request names a "task" and carries its inputs; the answer holds the reference's outputs.
"""
import json
import sys

import numpy as np


def log_softmax(request):
    rows = np.array(request["rows"], dtype=np.float64)
    shifted = rows - rows.max(axis=1, keepdims=True)
    return {"rows": (shifted - np.log(np.exp(shifted).sum(axis=1, keepdims=True))).tolist()}


def interpolate(request):
    # Linear resampling with half-sample alignment: output i sits at input position (i + 0.5) * n / m - 0.5,
    # clamped to the first and last input sample.
    values = np.array(request["values"], dtype=np.float64)
    n, m = len(values), request["outputLength"]
    positions = np.clip((np.arange(m) + 0.5) * n / m - 0.5, 0, n - 1)
    return {"values": np.interp(positions, np.arange(n), values).tolist()}


def recenter(request):
    # Filterbank frames are 400 samples every 160; a frame with no non-zero sample is silence. Rows are
    # centred on the frames that hold signal, unless every frame or no frame does.
    audio = np.array(request["audio"], dtype=np.float64)
    features = np.array(request["features"], dtype=np.float64)
    frames = features.shape[1]
    signal = np.zeros(frames, dtype=bool)
    for f in range(frames):
        start = min(len(audio), 160 * f)
        signal[f] = np.any(audio[start:start + 400] != 0)
    if signal.any() and not signal.all():
        features = features - features[:, signal].mean(axis=1, keepdims=True)
    return {"features": features.tolist()}


TASKS = {"log_softmax": log_softmax, "interpolate": interpolate, "recenter": recenter}

if __name__ == "__main__":
    with open(sys.argv[1]) as handle:
        request = json.load(handle)
    with open(sys.argv[2], "w") as handle:
        json.dump(TASKS[request["task"]](request), handle)
