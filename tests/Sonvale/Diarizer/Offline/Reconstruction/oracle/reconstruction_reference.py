#!/usr/bin/python3
"""Independent reference of the offline speaker-turn reconstruction.

Reads a JSON list of cases (segmentation, cluster table, centroids, settings and the embeddings a fake
span embedder hands out in call order) and writes, per case, the turns, the speaker database and the
spans the embedder was asked for. 32-bit steps go through numpy.float32 so that every narrowing happens
where the reconstruction narrows.
"""

import json
import math
import sys

import numpy as np

f32 = np.float32


def round_half_away(x):
    a = abs(x)
    f = math.floor(a)
    r = f + 1.0 if a - f >= 0.5 else f
    return math.copysign(r, x)


def clamp_unit(x):
    return min(x, 1.0) if x > 0 else 0.0


def window_offset(seg, k, window_duration):
    offsets = seg["chunkOffsets"]
    return offsets[k] if k < len(offsets) else window_duration * k


def detect_runs(counts, sums, fd, minimum):
    if not fd > 0:
        return []
    n = min(len(counts), len(sums))
    runs, start = [], None
    for f in range(n):
        ok = counts[f] == 1 and all(v == 0.0 for v in sums[f])
        if ok and start is None:
            start = f
        elif not ok and start is not None:
            runs.append((start, f))
            start = None
    if start is not None:
        runs.append((start, n))
    return [(s, e) for s, e in runs if (e - s) * fd >= minimum]


def dot(a, b):
    total = 0.0
    for x, y in zip(a, b):
        total += x * y
    return total


def assignment(emb, centroids):
    if not emb or not centroids or not all(math.isfinite(v) for v in emb):
        return None
    ee = dot(emb, emb)
    best, index = -math.inf, 0
    for i, c in enumerate(centroids):
        if len(c) != len(emb):
            return None
        try:
            cos = dot(emb, c) / math.sqrt(ee * dot(c, c))
        except ZeroDivisionError:
            return None
        if not math.isfinite(cos):
            return None
        if cos > best:
            best, index = cos, i
    return index


def build_segments(case):
    seg, clusters, centroids, cfg = case["segmentation"], case["hardClusters"], case["centroids"], case["config"]
    fd, chunks, nframes = seg["frameDuration"], seg["numChunks"], seg["numFrames"]
    calls = []
    if chunks <= 0 or nframes <= 0 or not fd > 0:
        return [], calls
    wd = cfg["windowDuration"]
    end = 0.0
    for k in range(chunks):
        end = max(end, window_offset(seg, k, wd) + nframes * fd)
    T = max(int(math.ceil(end / fd)), 1)
    K = max(1, len(centroids))
    act_sums = np.zeros((T, K))
    act_counts = np.zeros((T, K))
    weight_sums = np.zeros(T)
    cover = np.zeros(T)
    weights_all = seg["speakerWeights"]
    for k in range(chunks):
        if k >= len(weights_all) or not weights_all[k]:
            continue
        labels = clusters[k] if k < len(clusters) else [-2] * seg["numSpeakers"]
        offset = window_offset(seg, k, wd)
        for h, weights in enumerate(weights_all[k]):
            g = int(min(max(round_half_away((offset + fd * h) / fd), 0.0), T - 1))
            vote = {}
            for s in range(min(len(labels), len(weights))):
                c = labels[s]
                if c < 0 or c >= K:
                    continue
                w = float(f32(weights[s]))
                if c not in vote or w > vote[c]:
                    vote[c] = w
            total = 0.0
            for w in weights:
                total += float(f32(w))
            weight_sums[g] += total
            cover[g] += 1
            for c, v in vote.items():
                if v > 0:
                    act_sums[g, c] += v
                    act_counts[g, c] += 1
    mean = np.where(act_counts > 0, act_sums / np.where(act_counts > 0, act_counts, 1), 0.0)
    limit = max(0, min(seg["numSpeakers"], K))
    counts = [0] * T
    for g in range(T):
        if cover[g] > 0:
            r = round(weight_sums[g] / cover[g])
            counts[g] = min(r, limit) if r > 0 else 0
    per_frame = []
    for g in range(T):
        if counts[g] <= 0:
            per_frame.append([])
            continue
        order = sorted(range(K), key=lambda c: -act_sums[g, c])
        per_frame.append(order[: counts[g]])

    spans = list(case["spanEmbeddings"])
    if cfg["zeroVoteEnabled"] and centroids:
        sums_rows = [list(row) for row in act_sums]
        for s, e in detect_runs(counts, sums_rows, fd, cfg["zeroVoteMinDuration"]):
            calls.append([s * fd, e * fd])
            emb = spans.pop(0) if spans else None
            index = assignment([float(f32(v)) for v in emb], centroids) if emb is not None else None
            if index is not None:
                for f in range(s, e):
                    per_frame[f] = [index]

    def embedding_of(c):
        if 0 <= c < len(centroids):
            return [f32(v) for v in centroids[c]]
        return [f32(0)] * (len(centroids[0]) if centroids else 0)

    def turn(c, start, stop, score, n):
        return {"speakerId": "S%d" % (c + 1), "embedding": embedding_of(c), "start": f32(start),
                "end": f32(stop), "quality": f32(clamp_unit(score / n))}

    turns, open_ = [], {}
    for g in range(T):
        t0 = fd * g
        t1 = t0 + fd
        active = per_frame[g]
        for c in sorted(open_):
            if c not in active:
                acc = open_.pop(c)
                if acc[0] < t0:
                    turns.append(turn(c, acc[0], t0, acc[2], acc[3]))
        for c in active:
            e = mean[g, c] if 0 <= c < K else 0.0
            if c in open_:
                acc = open_[c]
                acc[1] = t1
                acc[2] += e
                acc[3] += 1
            else:
                open_[c] = [t0, t1, e, 1]
    for c in sorted(open_):
        acc = open_[c]
        if acc[0] < acc[1]:
            turns.append(turn(c, acc[0], acc[1], acc[2], acc[3]))

    gap_threshold = max(cfg["minGap"], cfg["minDurationOff"])
    merged = []
    if turns:
        turns.sort(key=lambda t: t["start"])
        cur = turns[0]
        for nxt in turns[1:]:
            gap = float(nxt["start"]) - float(cur["end"])
            if nxt["speakerId"] == cur["speakerId"] and gap <= gap_threshold:
                d1 = float(cur["end"] - cur["start"])
                d2 = float(nxt["end"] - nxt["start"])
                if d1 + d2 > 0:
                    q = f32(clamp_unit((d1 * float(cur["quality"]) + d2 * float(nxt["quality"])) / (d1 + d2)))
                else:
                    q = f32(clamp_unit(float((cur["quality"] + nxt["quality"]) * f32(0.5))))
                cur = dict(cur, end=max(cur["end"], nxt["end"]), quality=q)
            else:
                merged.append(cur)
                cur = nxt
        merged.append(cur)

    merged.sort(key=lambda t: t["start"])
    minimum = max(f32(cfg["minSegment"]), f32(cfg["minDurationOn"]))
    kept = [t for t in merged if (t["end"] - t["start"]) >= minimum]
    if not cfg["exclusive"]:
        return kept, calls
    out, min_seg = [], f32(cfg["minSegment"])
    for t in kept:
        s, e = t["start"], t["end"]
        cut = max(s, out[-1]["end"]) if out else s
        if e <= cut or (e - cut) < min_seg:
            continue
        d = e - s
        factor = (e - cut) / d if d > 0 else f32(1)
        out.append(dict(t, start=cut, quality=f32(clamp_unit(float(t["quality"] * factor)))))
    return out, calls


def speaker_database(turns):
    sums, counts = {}, {}
    for t in turns:
        label = t["speakerId"]
        if label not in sums:
            sums[label] = np.array(t["embedding"], dtype=np.float32)
            counts[label] = 1
        else:
            sums[label] = sums[label] + np.array(t["embedding"], dtype=np.float32)
            counts[label] += 1
    return {label: [float(v) for v in total * (f32(1) / f32(counts[label]))] for label, total in sums.items()}


def answer(case):
    turns, calls = build_segments(case)
    return {
        "segments": [{"speakerId": t["speakerId"], "start": float(t["start"]), "end": float(t["end"]),
                      "quality": float(t["quality"]), "embedding": [float(v) for v in t["embedding"]]}
                     for t in turns],
        "database": speaker_database(turns),
        "spanCalls": calls,
    }


def main():
    with open(sys.argv[1]) as source:
        cases = json.load(source)
    with open(sys.argv[2], "w") as target:
        json.dump([answer(case) for case in cases], target)


if __name__ == "__main__":
    main()
