#!/usr/bin/python3
"""Independent reference results for the speaker-assignment and diarization-error-rate code.

Writes JSON cases to standard output, each with its inputs and the results that numpy and scipy give:
  assignment: minimum total cost of tie-rich integer matrices (scipy linear_sum_assignment) and the
              maximum-score assignment of continuous rectangular matrices whose optimum is unique;
  der:        missed speech, false alarm and confusion from a numpy frame grid, with the speaker
              mapping from linear_sum_assignment on the frame overlaps.
Cases come from a seeded generator, so a seed always gives the same file.
"""

import argparse
import itertools
import json
import math
import sys

import numpy as np
from scipy.optimize import linear_sum_assignment


def integer_case(rng):
    n = int(rng.integers(1, 9))
    # Only a few distinct values, so most matrices have many optimal assignments.
    high = int(rng.integers(1, 4))
    offset = int(rng.choice([0, 0, -5, 1000]))
    cost = rng.integers(0, high + 1, size=(n, n)) + offset
    rows, cols = linear_sum_assignment(cost)
    return {"n": n, "cost": cost.flatten().tolist(), "total": int(cost[rows, cols].sum())}


def injective_totals(scores):
    """Totals of every assignment that gives each row of the shorter side its own column."""
    rows, cols = scores.shape
    if rows <= cols:
        for chosen in itertools.permutations(range(cols), rows):
            yield sum(scores[r, c] for r, c in enumerate(chosen))
    else:
        for chosen in itertools.permutations(range(rows), cols):
            yield sum(scores[r, c] for c, r in enumerate(chosen))


def score_case(rng):
    while True:
        rows, cols = int(rng.integers(1, 6)), int(rng.integers(1, 6))
        scores = rng.uniform(-1.0, 1.0, size=(rows, cols))
        totals = sorted(injective_totals(scores), reverse=True)
        # The solver resolves scores to 1e-6; keep only optima that win by far more than that.
        if len(totals) == 1 or totals[0] - totals[1] > 1e-3:
            break
    row_ind, col_ind = linear_sum_assignment(scores, maximize=True)
    assignment = [-1] * rows
    for r, c in zip(row_ind, col_ind):
        assignment[int(r)] = int(c)
    return {"scores": scores.tolist(), "assignment": assignment}


def random_segments(rng, labels, duration):
    segments = []
    for label in labels:
        for _ in range(int(rng.integers(1, 5))):
            start = round(float(rng.uniform(0, duration)), 3)
            length = round(float(rng.uniform(0.2, 5.0)), 3)
            segments.append({"speaker": label, "start": start, "end": round(start + length, 3)})
    rng.shuffle(segments)
    return segments


def hypothesis_from(rng, ref, ref_labels):
    """A plausible hypothesis: the reference relabelled and jittered, with speakers split, dropped and added."""
    hyp_labels = [f"h{i}" for i in range(len(ref_labels) + 2)]
    rename = dict(zip(ref_labels, rng.permutation(hyp_labels[: len(ref_labels)]).tolist()))
    hyp = []
    for segment in ref:
        if rng.uniform() < 0.15:
            continue
        label = rename[segment["speaker"]] if rng.uniform() < 0.8 else str(rng.choice(hyp_labels))
        start = round(max(0.0, segment["start"] + float(rng.normal(0, 0.3))), 3)
        end = round(segment["end"] + float(rng.normal(0, 0.3)), 3)
        hyp.append({"speaker": label, "start": start, "end": end})
    if rng.uniform() < 0.5:
        hyp.extend(random_segments(rng, [hyp_labels[-1]], 20.0)[:1])
    return hyp


def frame_of(seconds, step):
    return math.ceil(seconds / step - 0.5)


def activity(segments, labels, frames, step):
    grid = np.zeros((frames, len(labels)), dtype=bool)
    for segment in segments:
        if segment["start"] < segment["end"]:
            first = max(0, frame_of(segment["start"], step))
            last = min(frames, frame_of(segment["end"], step))
            grid[first:last, labels.index(segment["speaker"])] = True
    return grid


def scored_frames(ref, frames, step, collar):
    scored = np.ones(frames, dtype=bool)
    if collar > 0:
        for segment in ref:
            if segment["start"] < segment["end"]:
                for boundary in (segment["start"], segment["end"]):
                    first = max(0, math.floor((boundary - collar / 2) / step))
                    last = min(frames, math.ceil((boundary + collar / 2) / step))
                    scored[first:last] = False
    return scored


def unique_mapping(overlap):
    """The positive-overlap pairs of the maximum-overlap matching, or None when optima disagree on them."""
    hyps, refs = overlap.shape
    size = max(hyps, refs)
    padded = np.zeros((size, size), dtype=np.int64)
    padded[:hyps, :refs] = overlap
    best, pair_sets = -1, set()
    for chosen in itertools.permutations(range(size)):
        total = int(sum(padded[h, r] for h, r in enumerate(chosen)))
        pairs = frozenset((h, r) for h, r in enumerate(chosen) if padded[h, r] > 0)
        if total > best:
            best, pair_sets = total, {pairs}
        elif total == best:
            pair_sets.add(pairs)
    if len(pair_sets) != 1:
        return None
    rows, cols = linear_sum_assignment(overlap, maximize=True)
    mapping = {(int(h), int(r)) for h, r in zip(rows, cols) if overlap[h, r] > 0}
    assert mapping == set(next(iter(pair_sets)))
    return sorted(mapping)


def der_case(rng):
    while True:
        ref_labels = [f"r{i}" for i in range(int(rng.integers(1, 4)))]
        ref = random_segments(rng, ref_labels, 20.0)
        hyp = hypothesis_from(rng, ref, ref_labels)
        step = float(rng.choice([0.01, 0.02, 0.1, 0.25]))
        collar = float(rng.choice([0.0, 0.25, 0.5]))

        ref_order = list(dict.fromkeys(s["speaker"] for s in ref))
        hyp_order = list(dict.fromkeys(s["speaker"] for s in hyp))
        max_end = max([0.0] + [s["end"] for s in ref + hyp])
        frames = math.ceil(max_end / step) + 1
        ref_grid = activity(ref, ref_order, frames, step)
        hyp_grid = activity(hyp, hyp_order, frames, step)
        overlap = hyp_grid.T.astype(np.int64) @ ref_grid.astype(np.int64)
        pairs = unique_mapping(overlap) if hyp_order else []
        if pairs is not None:
            break

    scored = scored_frames(ref, frames, step, collar)
    n_ref = ref_grid.sum(axis=1)
    n_hyp = hyp_grid.sum(axis=1)
    n_correct = np.zeros(frames, dtype=np.int64)
    for h, r in pairs:
        n_correct += hyp_grid[:, h] & ref_grid[:, r]
    miss = int(np.maximum(0, n_ref - n_hyp)[scored].sum())
    false_alarm = int(np.maximum(0, n_hyp - n_ref)[scored].sum())
    confusion = int((np.minimum(n_ref, n_hyp) - n_correct)[scored].sum())
    return {
        "ref": ref,
        "hyp": hyp,
        "frameStep": step,
        "collar": collar,
        "miss": miss * step,
        "falseAlarm": false_alarm * step,
        "confusion": confusion * step,
        "totalRefSpeech": int(n_ref[scored].sum()) * step,
        "mapping": {hyp_order[h]: ref_order[r] for h, r in pairs},
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kind", choices=["assignment", "der"])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=30)
    args = parser.parse_args()
    rng = np.random.default_rng(args.seed)
    if args.kind == "assignment":
        document = {
            "integerCases": [integer_case(rng) for _ in range(args.count)],
            "scoreCases": [score_case(rng) for _ in range(args.count)],
        }
    else:
        document = {"cases": [der_case(rng) for _ in range(args.count)]}
    json.dump(document, sys.stdout, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
