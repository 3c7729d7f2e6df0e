"""Double-precision reference for the de-esser's high shelf, run with Debian's python3 and SciPy.

Usage: shelf_reference.py <request.json> <answer.json>
The request holds "samples", "sampleRate", "frequency" and a list "gainsDb"; the answer holds "filtered",
for each gain the signal filtered from rest by the audio-equalizer cookbook high shelf with a quality of
0.707.
"""
import json
import math
import sys

import numpy as np
from scipy.signal import lfilter


def high_shelf(sample_rate, frequency, gain_db):
    a = 10.0 ** (gain_db / 40.0)
    w0 = 2.0 * math.pi * frequency / sample_rate
    c, s = math.cos(w0), math.sin(w0)
    k = 2.0 * math.sqrt(a) * s / 1.414
    b = [a * ((a + 1) + (a - 1) * c + k), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - k)]
    den = [(a + 1) - (a - 1) * c + k, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - k]
    return b, den


def main():
    with open(sys.argv[1]) as f:
        request = json.load(f)
    samples = np.array(request["samples"], dtype=np.float64)
    filtered = []
    for gain_db in request["gainsDb"]:
        b, a = high_shelf(request["sampleRate"], request["frequency"], gain_db)
        filtered.append(lfilter(b, a, samples).tolist())
    with open(sys.argv[2], "w") as f:
        json.dump({"filtered": filtered}, f)


main()
