"""Independent numpy reference of the speaker-cache selection, run with Debian's python3.

Usage: speaker_cache_reference.py <request.json> <answer.json>
The request holds "cases", each with the settings and the cache's frame-major probabilities; the answer
holds, per case, the chosen cache positions ("indices") and which of them are silence ("disabled").
Arithmetic is single precision; logarithms are taken in double precision and rounded once.
"""
import json
import sys

import numpy as np

F32 = np.float32
LN2 = F32(0.6931472)


def log32(x):
    return np.log(x.astype(np.float64)).astype(F32)


def best_first(scores, count):
    # (score, index) pairs, best score first, the smaller index first among equal scores.
    return sorted(scores, key=lambda entry: (-entry[0], entry[1]))[:count]


def select(case):
    n = case["numSpeakers"]
    capacity = case["cacheLength"]
    silence = case["silenceFrames"]
    floor = F32(case["predScoreThreshold"])
    frames = case["frameCount"]
    preds = np.array(case["preds"], dtype=F32).reshape(-1, n)

    per_speaker = capacity // n - silence
    strong = int(F32(case["strongBoostRate"]) * F32(per_speaker))
    weak = int(F32(case["weakBoostRate"]) * F32(per_speaker))
    min_positive = int(F32(case["minPosScoresRate"]) * F32(per_speaker))

    present = log32(np.maximum(preds, floor))
    absent = log32(np.maximum(F32(1) - preds, floor))
    scores = (present - absent) + LN2
    for f in range(frames):
        total = F32(0)
        for s in range(n):
            total = F32(total + absent[f, s])
        scores[f, :] = scores[f, :] + total

    for s in range(n):
        positive = sum(1 for f in range(frames) if preds[f, s] > 0.5 and scores[f, s] > 0)
        for f in range(frames):
            if preds[f, s] <= 0.5 or (scores[f, s] <= 0 and positive >= min_positive):
                scores[f, s] = -np.inf

    scores[capacity:frames, :] += F32(case["scoresBoostLatest"])

    for k, amount in ((strong, F32(2) * LN2), (weak, LN2)):
        if k <= 0 or frames <= 0:
            continue
        for s in range(n):
            finite = [(scores[f, s], f) for f in range(frames) if scores[f, s] != -np.inf]
            for _, f in best_first(finite, min(k, frames)):
                scores[f, s] = F32(scores[f, s] + amount)

    total = frames + silence
    scores = np.vstack([scores[:frames], np.full((silence, n), np.inf, dtype=F32)])
    entries = [(scores[f, s], s * total + f) for s in range(n) for f in range(total)]
    kept = best_first(entries, min(capacity, total * n))

    positions = [(True, 0)] * capacity
    for i, (score, flat) in enumerate(kept):
        if score != -np.inf:
            positions[i] = (False, flat)
    positions.sort(key=lambda p: (p[0], p[1]))
    indices, disabled = [], []
    for off, flat in positions:
        frame = 0 if off else flat % total
        off = off or frame >= frames
        indices.append(0 if off else frame)
        disabled.append(off)
    return {"indices": indices, "disabled": disabled}


def main():
    with open(sys.argv[1]) as request_file:
        request = json.load(request_file)
    answer = {"cases": [select(case) for case in request["cases"]]}
    with open(sys.argv[2], "w") as answer_file:
        json.dump(answer, answer_file)


if __name__ == "__main__":
    main()
