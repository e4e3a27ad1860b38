#!/usr/bin/env python3
"""Generates birch_tables.cpp: the channel strip's equaliser correction tables.

Every shape (LF bell, LF shelf, LM, HM, HF bell, HF shelf) has two frequency
rows of 14 factors (small and large gains) over 14 nodes evenly spaced in ln f
across the band's range, and a gain table and a Q table over 5 coarse ln f
nodes and the gain nodes 3, 9 and 15 dB (LM and HM: 5 x 3 x 3 grids with a
third axis over ln Q at 0.5, 1.5 and 3, the Q table being a factor on the
port's Q).

The measured values are the ends of every row, table and grid (the entry at
the lowest nodes and the one at the highest), the peak of the LF bell's
large-gain row at its fourth node, and the LF bell's 30 Hz rows of its gain
and Q tables. They are kept exactly as given. The other entries follow one
model, chosen because it is smooth, meets every given value exactly and moves
monotonically from one end to the other along every axis that the given
values do not bend:

- log-multiplicative and separable: ln v = ln v_first + sum over the axes of
  phi_axis(u_axis), each axis coordinate u running from 0 at its first node to
  1 at its last, in the axis' own measure (ln f, dB, ln Q), so the corrections
  change by equal ratios for equal musical steps;
- an axis whose profile is given (the gain axis of the LF bell tables) takes
  that profile; the other axes share what is left of ln(v_last / v_first)
  equally and linearly in u;
- a frequency row is a monotone cubic (PCHIP) of ln F over the node index
  through its given points: a straight line in ln F (a geometric row) where
  only the ends are given, and a smooth hump with its top exactly at the
  given peak for the LF bell's large-gain row.

Interior values are written with five decimals, as the measured ones are.

Run it from this directory: python3 gen_birch_tables.py > birch_tables.cpp
"""
import math

ROW_NODES = 14
RANGES = {"lf": (30.0, 450.0), "lm": (200.0, 2500.0), "hm": (600.0, 7000.0), "hf": (1500.0, 16000.0)}
COARSE_HZ = {
    "lf": (30, 60, 100, 200, 450),
    "lm": (300, 700, 1000, 1500, 2500),
    "hm": (600, 1500, 3000, 5000, 7000),
    "hf": (1500, 3000, 8000, 12000, 16000),
}
GAIN_DB = (3.0, 9.0, 15.0)
Q_NODES = (-0.69315, 0.40547, 1.09861)  # ln 0.5, ln 1.5, ln 3

# Shape: band, (low-gain row points), (high-gain row points), gain table, Q table.
# Row points are (node index, factor); tables give (first, last) and an
# optional given profile along gain at the first frequency node.
SHAPES = [
    ("lf_bell", "lf", [(0, 1.21802), (13, 0.8788)], [(0, 1.22441), (3, 1.41431), (13, 0.92727)],
     {"ends": (0.99884, 1.15311), "row0": (0.99884, 0.96105, 1.18188)},
     {"ends": (1.32497, 0.75503), "row0": (1.32497, 1.1111, 0.76875)}),
    ("lf_shelf", "lf", [(0, 2.126), (13, 1.60642)], [(0, 3.33123), (13, 2.57246)],
     {"ends": (0.91249, 1.09035)}, {"ends": (0.49188, 0.45621)}),
    ("lm", "lm", [(0, 0.69488), (13, 0.74099)], [(0, 0.70074), (13, 0.80427)],
     {"ends": (0.8384, 1.21367)}, {"ends": (0.74115, 0.51116)}),
    ("hm", "hm", [(0, 1.07039), (13, 1.35788)], [(0, 1.07141), (13, 1.39443)],
     {"ends": (0.81038, 1.2415)}, {"ends": (0.66231, 0.40312)}),
    ("hf_bell", "hf", [(0, 0.97127), (13, 1.01733)], [(0, 1.00178), (13, 1.0421)],
     {"ends": (0.98416, 1.20171)}, {"ends": (0.46136, 0.20822)}),
    ("hf_shelf", "hf", [(0, 0.43055), (13, 0.46107)], [(0, 0.28321), (13, 0.32839)],
     {"ends": (0.84, 0.93297)}, {"ends": (0.54346, 0.47582)}),
]
GRID_SHAPES = ("lm", "hm")


def r5(v):
    return round(v, 5)


def pchip(points, n):
    """Monotone cubic through (x, y) points, evaluated at 0..n-1."""
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    k = len(xs)
    h = [xs[i + 1] - xs[i] for i in range(k - 1)]
    d = [(ys[i + 1] - ys[i]) / h[i] for i in range(k - 1)]
    if k == 2:
        m = [d[0], d[0]]
    else:
        m = [0.0] * k
        for i in range(1, k - 1):
            if d[i - 1] * d[i] <= 0:
                m[i] = 0.0
            else:
                w1, w2 = 2 * h[i] + h[i - 1], h[i] + 2 * h[i - 1]
                m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i])
        # Three-point end slopes, held to the sign of the end interval.
        s0 = ((2 * h[0] + h[1]) * d[0] - h[0] * d[1]) / (h[0] + h[1])
        m[0] = 0.0 if s0 * d[0] <= 0 else s0
        s1 = ((2 * h[-1] + h[-2]) * d[-1] - h[-1] * d[-2]) / (h[-1] + h[-2])
        m[-1] = 0.0 if s1 * d[-1] <= 0 else s1
    out = []
    for x in range(n):
        i = max(j for j in range(k - 1) if xs[j] <= x) if x < xs[-1] else k - 2
        t = (x - xs[i]) / h[i]
        h00 = 2 * t**3 - 3 * t**2 + 1
        h10 = t**3 - 2 * t**2 + t
        h01 = -2 * t**3 + 3 * t**2
        h11 = t**3 - t**2
        out.append(h00 * ys[i] + h10 * h[i] * m[i] + h01 * ys[i + 1] + h11 * h[i] * m[i + 1])
    return out


def row(points):
    """A frequency row: PCHIP of ln F, given points kept verbatim."""
    logs = pchip([(x, math.log(v)) for x, v in points], ROW_NODES)
    given = dict(points)
    return [given[i] if i in given else r5(math.exp(v)) for i, v in enumerate(logs)]


def coordinates(band):
    lf = [math.log(f) for f in COARSE_HZ[band]]
    uf = [(v - lf[0]) / (lf[-1] - lf[0]) for v in lf]
    ug = [(g - GAIN_DB[0]) / (GAIN_DB[-1] - GAIN_DB[0]) for g in GAIN_DB]
    uq = [(q - Q_NODES[0]) / (Q_NODES[-1] - Q_NODES[0]) for q in Q_NODES]
    return uf, ug, uq


def table2(band, spec):
    """5 x 3: row = coarse frequency node, column = gain node."""
    first, last = spec["ends"]
    uf, ug, _ = coordinates(band)
    out = []
    for i in range(5):
        for j in range(3):
            if "row0" in spec:
                row0 = spec["row0"]
                if i == 0:
                    v = row0[j]
                else:
                    v = r5(row0[j] * (last / row0[-1]) ** uf[i])
            else:
                share = math.log(last / first) / 2
                v = r5(first * math.exp(share * (uf[i] + ug[j])))
            out.append(v)
    out[0], out[-1] = first, last
    return out


def table3(band, spec):
    """5 x 3 x 3: entry = 9 x frequency node + 3 x Q node + gain node."""
    first, last = spec["ends"]
    uf, ug, uq = coordinates(band)
    share = math.log(last / first) / 3
    out = [r5(first * math.exp(share * (uf[i] + uq[k] + ug[j]))) for i in range(5) for k in range(3) for j in range(3)]
    out[0], out[-1] = first, last
    return out


def fmt(v):
    s = repr(float(v))
    return s + "f"


def lines(values, per_line):
    return [
        "        " + ", ".join(fmt(v) for v in values[i:i + per_line]) + ","
        for i in range(0, len(values), per_line)
    ]


def main():
    out = []
    out.append("// Generated by gen_birch_tables.py: do not edit by hand.")
    out.append('#include "birch_tables.h"')
    out.append("")
    out.append("namespace birch {")
    out.append("")
    for band in ("lf", "lm", "hm", "hf"):
        lo, hi = (math.log(f) for f in RANGES[band])
        nodes = [r5(lo + (hi - lo) * k / (ROW_NODES - 1)) for k in range(ROW_NODES)]
        coarse = [r5(math.log(f)) for f in COARSE_HZ[band]]
        out.append(f"const BandNodes k{band.upper()}Nodes = {{")
        out.append("    {")
        out += lines(nodes, 7)
        out.append("    },")
        out.append("    {")
        out += lines(coarse, 5)
        out.append("    },")
        out.append("};")
        out.append("")
    for name, band, low, high, gain, q in SHAPES:
        cname = "".join(part.capitalize() for part in name.split("_"))
        grid = name in GRID_SHAPES
        out.append(f"const {'GridShape' if grid else 'TableShape'} k{cname}Shape = {{")
        out.append("    {")
        out += lines(row(low), 7)
        out.append("    },")
        out.append("    {")
        out += lines(row(high), 7)
        out.append("    },")
        make = table3 if grid else table2
        for spec in (gain, q):
            out.append("    {")
            out += lines(make(band, spec), 9 if grid else 3)
            out.append("    },")
        out.append("};")
        out.append("")
    out.append("}  // namespace birch")
    print("\n".join(out))


if __name__ == "__main__":
    main()
