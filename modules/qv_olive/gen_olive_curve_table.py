#!/usr/bin/env python3
"""Writes olive_curve_table.cpp: the drive's curve table, 7 drive x 3 shape x
3 depth x 2 headroom records of 258 signed 16-bit values (an odd curve of 129
points, then an even curve of 129 points; point k is the input magnitude
k/64; 12000 is 1.0).

The rows fixed by the design are kept verbatim (ANCHORS below); the points
between them are filled by monotone cubic (Fritsch-Carlson) interpolation, and
the curves without fixed rows follow the same rules:
  odd, headroom off: 0 at x = 0, 1.0 at x = 1 and flat beyond; the slope at 0
    grows with depth and with shape (a normalised tanh(k x) / tanh(k));
  odd, headroom on: the headroom-off curve up to x = 1, then on to a peak of
    about 1.12 at x = 1.5 and back to about 1.0 at x = 2;
  even: 0 at x = 0, all 0 at depth 0, at x = 1 about -0.03 to -0.06 at depth
    50 and -0.06 to -0.12 at depth 100 (most negative at shape 50), flat beyond
    x = 1 with headroom off; with headroom on it falls on to about 2.2 times
    its x = 1 value at x = 1.875 and ends near 1.67 times it;
  depth 0 is the linear curve clipped at 1.0 with or without headroom.
The seven drive slices are equal: the drive is applied as a gain.

Usage: gen_olive_curve_table.py > olive_curve_table.cpp
"""
import math
import sys

POINTS = 129
DRIVES, SHAPES, DEPTHS, HEADROOMS = 7, 3, 3, 2
SHAPE_VALUES = (-50, 0, 50)
DEPTH_VALUES = (0, 50, 100)


def pchip(xs, ys):
    """Monotone cubic through (xs, ys), evaluated at every integer xs[0]..xs[-1]."""
    n = len(xs)
    h = [xs[i + 1] - xs[i] for i in range(n - 1)]
    d = [(ys[i + 1] - ys[i]) / h[i] for i in range(n - 1)]
    m = [0.0] * n
    m[0], m[-1] = d[0], d[-1]
    for i in range(1, n - 1):
        if d[i - 1] * d[i] <= 0:
            m[i] = 0.0
        else:
            w1, w2 = 2 * h[i] + h[i - 1], h[i] + 2 * h[i - 1]
            m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i])
    out = {}
    for i in range(n - 1):
        for x in range(xs[i], xs[i + 1] + 1):
            t = (x - xs[i]) / h[i]
            h00 = 2 * t**3 - 3 * t**2 + 1
            h10 = t**3 - 2 * t**2 + t
            h01 = -2 * t**3 + 3 * t**2
            h11 = t**3 - t**2
            out[x] = h00 * ys[i] + h10 * h[i] * m[i] + h01 * ys[i + 1] + h11 * h[i] * m[i + 1]
    for x, y in zip(xs, ys):
        out[x] = y  # anchors exactly
    return [out[x] for x in range(xs[0], xs[-1] + 1)]


def rounded(values):
    return [int(math.floor(v + 0.5)) for v in values]


EIGHTHS = list(range(0, 65, 8))

# Fixed rows (shape, depth, headroom) -> odd or even anchors, then the flat
# value beyond x = 1 (headroom off).


def linear_odd():
    # Linear through the fixed points 0, 1500 (point 8), 3001 (16), 11987 (64), flat 12004 beyond.
    xs, ys = [0, 8, 16, 64], [0, 1500, 3001, 11987]
    row = []
    for k in range(65):
        for i in range(len(xs) - 1):
            if xs[i] <= k <= xs[i + 1]:
                row.append(ys[i] + (ys[i + 1] - ys[i]) * (k - xs[i]) / (xs[i + 1] - xs[i]))
                break
    return rounded(row) + [12004] * 64


S0D50_ODD = [0, 1865, 3691, 5448, 7104, 8625, 9974, 11114, 11995]
S0D50_EVEN = [0, -11, -37, -77, -134, -207, -299, -409, -532]
S50D100_ODD = [0, 2813, 5252, 7315, 9003, 10316, 11254, 11816, 12004]
ODD_FLAT = 12004


def tanh_odd(gain):
    """Headroom-off odd curve whose slope at 0 is `gain` times the linear one."""
    # k / tanh(k) = gain
    lo, hi = 1e-9, 20.0
    for _ in range(200):
        k = 0.5 * (lo + hi)
        if k / math.tanh(k) < gain:
            lo = k
        else:
            hi = k
    return rounded([12000 * math.tanh(k * x / 64) / math.tanh(k) for x in range(65)]) + [ODD_FLAT] * 64


# Slope at 0 over the linear curve's, by (shape, depth), for the curves the
# design leaves open; shape 50 is steeper than shape -50.
ODD_GAIN = {(-50, 50): 1.15, (50, 50): 1.35, (-50, 100): 1.55, (0, 100): 1.70}


def odd_off(shape, depth):
    if depth == 0:
        return linear_odd()
    if (shape, depth) == (0, 50):
        return rounded(pchip(EIGHTHS, S0D50_ODD)) + [ODD_FLAT] * 64
    if (shape, depth) == (50, 100):
        return rounded(pchip(EIGHTHS, S50D100_ODD)) + [ODD_FLAT] * 64
    return tanh_odd(ODD_GAIN[(shape, depth)])


def even_off(shape, depth):
    if depth == 0:
        return [0] * POINTS
    if (shape, depth) == (0, 50):
        return rounded(pchip(EIGHTHS, S0D50_EVEN)) + [-534] * 64
    if (shape, depth) == (50, 100):
        return rounded([-1397 * k / 64 for k in range(65)]) + [-1399] * 64
    if (shape, depth) == (-50, 100):
        head = rounded(pchip([0, 8, 16, 24, 64], [0, 84, 158, 182, -725]))
        return head + [-725] * 64
    # The rest scale a fixed curve of the same shape to their value at x = 1.
    base = {(-50, 50): (even_off(-50, 100), -400), (50, 50): (even_off(50, 100), -700),
            (0, 100): (even_off(0, 50), -1100)}[(shape, depth)]
    curve, at_one = base
    head = rounded([v * at_one / curve[64] for v in curve[:65]])
    return head + [head[64]] * 64


# The headroom-on tails past x = 1, fixed for shape 0 and depth 50.
ODD_PEAK, ODD_END = 13483, 11975
EVEN_LOW_RATIO, EVEN_END_RATIO = -1173 / -532, -889 / -532


def odd_on(shape, depth):
    off = odd_off(shape, depth)
    if depth == 0:
        return off
    v64 = off[64]
    rise = pchip([64, 96, 128], [v64, ODD_PEAK, ODD_END])
    return off[:65] + rounded(rise[1:])


def even_on(shape, depth):
    off = even_off(shape, depth)
    if depth == 0:
        return off
    v64 = off[64]
    if (shape, depth) == (0, 50):
        low, end = -1173, -889
    else:
        low, end = v64 * EVEN_LOW_RATIO, v64 * EVEN_END_RATIO
    tail = pchip([64, 120, 128], [v64, low, end])
    return off[:65] + rounded(tail[1:])


def table():
    values = []
    for _drive in range(DRIVES):
        for shape in SHAPE_VALUES:
            for depth in DEPTH_VALUES:
                for headroom in (0, 1):
                    odd = odd_on(shape, depth) if headroom else odd_off(shape, depth)
                    even = even_on(shape, depth) if headroom else even_off(shape, depth)
                    assert len(odd) == POINTS and len(even) == POINTS
                    values += odd + even
    assert len(values) == 32508
    assert all(-32768 <= v <= 32767 for v in values)
    return values


def main():
    values = table()
    lines = [
        "// Generated by gen_olive_curve_table.py; edit the generator, not this file.",
        "// The drive's curve table: [drive 7][shape 3][depth 3][headroom 2][258],",
        "// an odd curve of 129 points then an even curve of 129 points, point k at",
        "// input magnitude k/64, 12000 standing for 1.0.",
        '#include "olive_curve_table.h"',
        "",
        "extern const int16_t OliveCurveTable[kOliveTableSize] = {",
    ]
    for at in range(0, len(values), 16):
        lines.append("    " + ", ".join(str(v) for v in values[at:at + 16]) + ",")
    lines.append("};")
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
