#!/usr/bin/env python3
"""Generates alder_prototypes.cpp: the equaliser's high-pass and low-pass prototypes.

The table is [high-pass 0, low-pass 1][filter type 0..5][order 0..8], each
entry a first-order scale (read for odd orders) and four (frequency scale, Q)
pairs of which the first order // 2 are used. A section's frequency scale is
its natural frequency relative to the band frequency; the high-pass reads the
same prototype through w = K / u.

Every first-order scale and the measured pairs (Butterworth orders 2, 4, 8;
Critical 2, 4; Bessel 2, 4; Chebyshev 2, 4, 8; every Gaussian low-pass) are
kept exactly as measured. The other pairs come from the named prototypes:

- Butterworth: scales 1, Q = 1 / (2 sin((2k - 1) pi / (2n)));
- Custom Q: the Butterworth entries (the band Q multiplies the last Q at run time);
- Bessel: the roots of the reverse Bessel polynomial, scaled to -3 dB at 1;
- Chebyshev: type I with 0.01 dB ripple, scaled to -3 dB at 1;
- Critical: n equal real poles at 1 / sqrt(2^(1/n) - 1), sections of Q 0.5;
- Gaussian high-pass: the Gaussian low-pass pairs.

At the band frequency (s = j) a high-pass and a low-pass built from the same
entry have the same magnitude, and under the pre-warped bilinear transform the
digital response there equals the analog one at any rate. A derived row is
fitted so the whole cascade is 3 dB down there: its pair frequencies are
multiplied by the one factor near 1 that brings the cascade, measured first-order
section included, to 1/sqrt(2). (The measured first-order scales are not
those of the closed forms: an order-7 Butterworth high-pass with closed-form
pairs is only 2.65 dB down.) Rows sort their sections by rising Q, as the
measured rows do, so Custom Q scales the most resonant one.

Run it from this directory: python3 gen_alder_prototypes.py > alder_prototypes.cpp
"""
import cmath
import math
import struct

HIGH_PASS, LOW_PASS = 0, 1
CUSTOM_Q, CRITICAL, BESSEL, GAUSSIAN, BUTTERWORTH, CHEBYSHEV = range(6)
TYPE_NAMES = ["Custom Q", "Critical", "Bessel", "Gaussian", "Butterworth", "Chebyshev"]
HALF_POWER = 1.0 / math.sqrt(2.0)

# First-order scales, orders 1, 3, 5, 7 (None: the matched low-pass section replaces it).
FIRST_ORDER = {
    (HIGH_PASS, CUSTOM_Q): [1.00132, 1.0004, 1.00297, 1.09018],
    (HIGH_PASS, CRITICAL): [1.00057, 1.82322, 2.29702, 2.32969],
    (HIGH_PASS, BESSEL): [1.00132, 1.32701, 1.51061, 1.40663],
    (HIGH_PASS, GAUSSIAN): [1.00132, 0.9363, 0.813912, 0.628802],
    (HIGH_PASS, BUTTERWORTH): [1.00132, 1.0004, 1.00297, 1.09018],
    (HIGH_PASS, CHEBYSHEV): [1.00132, 0.847058, 0.633731, 0.487377],
    (LOW_PASS, CUSTOM_Q): [None, 0.999416, 0.999695, 0.992084],
    (LOW_PASS, CRITICAL): [0.999399, 1.9596, 2.18276, 2.64727],
    (LOW_PASS, BESSEL): [None, 1.32621, 1.50455, 1.71897],
    (LOW_PASS, GAUSSIAN): [None, 0.935417, 0.812679, 0.628677],
    (LOW_PASS, BUTTERWORTH): [None, 0.999416, 0.999695, 0.992084],
    (LOW_PASS, CHEBYSHEV): [None, 0.846197, 0.632406, 0.487331],
}

# Measured (frequency scale, Q) pairs, first section first.
MEASURED = {
    (LOW_PASS, BUTTERWORTH, 2): [(0.999389, 0.707106)],
    (HIGH_PASS, BUTTERWORTH, 2): [(1.00056, 0.707142)],
    (LOW_PASS, BUTTERWORTH, 4): [(0.999418, 0.541202), (0.999426, 1.30653)],
    (HIGH_PASS, BUTTERWORTH, 4): [(1.00002, 0.541721), (1.0009, 1.30555)],
    (LOW_PASS, BUTTERWORTH, 8): [(1.00399, 0.507103), (0.993758, 0.605456), (1.0009, 0.898292), (0.999355, 2.56317)],
    (HIGH_PASS, BUTTERWORTH, 8): [(0.975408, 0.520958), (1.03025, 0.586313), (0.995771, 0.905402), (1.00083, 2.56187)],
    (LOW_PASS, CRITICAL, 2): [(1.55284, 0.5)],
    (HIGH_PASS, CRITICAL, 2): [(1.55463, 0.500035)],
    (LOW_PASS, CRITICAL, 4): [(2.12833, 0.501403), (2.48024, 0.50155)],
    (HIGH_PASS, CRITICAL, 4): [(2.31141, 0.492058), (2.28961, 0.508041)],
    (LOW_PASS, BESSEL, 2): [(1.27459, 0.577085)],
    (HIGH_PASS, BESSEL, 2): [(1.27608, 0.577116)],
    (LOW_PASS, BESSEL, 4): [(1.41837, 0.521941), (1.5903, 0.805521)],
    (HIGH_PASS, BESSEL, 4): [(1.41927, 0.522268), (1.5929, 0.805169)],
    (LOW_PASS, CHEBYSHEV, 2): [(0.976774, 0.724723)],
    (HIGH_PASS, CHEBYSHEV, 2): [(0.977914, 0.724765)],
    (LOW_PASS, CHEBYSHEV, 4): [(0.776572, 0.574556), (0.965033, 1.7237)],
    (HIGH_PASS, CHEBYSHEV, 4): [(0.777477, 0.574582), (0.966212, 1.72368)],
    (LOW_PASS, CHEBYSHEV, 8): [(0.469312, 0.549577), (0.662314, 0.915765), (0.865338, 1.79163), (0.983895, 5.79805)],
    (HIGH_PASS, CHEBYSHEV, 8): [(0.470067, 0.549465), (0.662941, 0.91546), (0.866324, 1.79217), (0.985092, 5.79834)],
}
GAUSSIAN_LOW_PASS = {
    2: [(1.27459, 0.577085)],
    3: [(1.53424, 0.820073)],
    4: [(1.07366, 0.58434), (1.93506, 1.04345)],
    5: [(1.28245, 0.794506), (2.17287, 1.51979)],
    6: [(0.823821, 0.587179), (1.45396, 1.09104), (2.18142, 2.43666)],
    7: [(0.9854, 0.801031), (1.61071, 1.46892), (2.16685, 3.73165)],
    8: [(0.638866, 0.587611), (1.12196, 1.08498), (1.66629, 1.92615), (2.07849, 5.25638)],
}
for _order, _pairs in GAUSSIAN_LOW_PASS.items():
    MEASURED[(LOW_PASS, GAUSSIAN, _order)] = _pairs


def f32(x):
    """x rounded to single precision, as the table stores it."""
    return struct.unpack("f", struct.pack("f", x))[0]


def magnitude_at_band(first_order, pairs):
    """|H(j1)| of the cascade: a first-order section at scale s (or none) and
    second-order sections (u, Q), each with unity gain in its pass band."""
    m = 1.0
    if first_order is not None:
        m *= first_order / math.sqrt(first_order * first_order + 1.0)
    for u, q in pairs:
        m *= u * u / math.hypot(u * u - 1.0, u / q)
    return m


def poly_roots(coefficients):
    """Roots of the polynomial sum c[k] s^k (Durand-Kerner; orders up to 8)."""
    n = len(coefficients) - 1
    monic = [c / coefficients[n] for c in coefficients]
    roots = [(0.4 + 0.9j) ** k for k in range(n)]
    for _ in range(500):
        moved = 0.0
        for i in range(n):
            value = sum(monic[k] * roots[i] ** k for k in range(n + 1))
            denominator = 1.0
            for j in range(n):
                if j != i:
                    denominator *= roots[i] - roots[j]
            step = value / denominator
            roots[i] -= step
            moved = max(moved, abs(step))
        if moved < 1e-15:
            break
    return roots


def scaled_to_half_power(poles):
    """The poles of an all-pole low-pass (unity DC gain) scaled so |H(j1)| = 1/sqrt(2)."""
    def magnitude(w):
        m = 1.0
        for p in poles:
            m *= abs(p) / abs(1j * w - p)
        return m
    lo, hi = 1e-3, 1e3  # magnitude falls through 1/sqrt(2) once for these prototypes
    for _ in range(200):
        mid = math.sqrt(lo * hi)
        if magnitude(mid) > HALF_POWER:
            lo = mid
        else:
            hi = mid
    w3 = math.sqrt(lo * hi)
    return [p / w3 for p in poles]


def sections_of(poles):
    """(first-order scale or None, [(u, Q)...] by rising Q) of a set of left-half-plane poles."""
    real = [p for p in poles if abs(p.imag) < 1e-9]
    upper = [p for p in poles if p.imag >= 1e-9]
    pairs = sorted(((abs(p), abs(p) / (-2.0 * p.real)) for p in upper), key=lambda pq: pq[1])
    first = abs(real[0].real) if real else None
    return first, pairs


def bessel_poles(n):
    coefficients = [math.factorial(2 * n - k) / (2 ** (n - k) * math.factorial(k) * math.factorial(n - k))
                    for k in range(n + 1)]
    return scaled_to_half_power(poly_roots(coefficients))


def chebyshev_poles(n, ripple_db=0.01):
    epsilon = math.sqrt(10.0 ** (ripple_db / 10.0) - 1.0)
    v = math.asinh(1.0 / epsilon) / n
    poles = []
    for k in range(1, n + 1):
        theta = (2 * k - 1) * math.pi / (2 * n)
        poles.append(complex(-math.sinh(v) * math.sin(theta), math.cosh(v) * math.cos(theta)))
    return scaled_to_half_power(poles)


def closed_form_pairs(kind, filter_type, order):
    """The named prototype's second-order pairs before the fit."""
    half = order // 2
    if filter_type in (BUTTERWORTH, CUSTOM_Q):
        qs = [1.0 / (2.0 * math.sin((2 * k - 1) * math.pi / (2 * order))) for k in range(1, half + 1)]
        return sorted((1.0, q) for q in qs)
    if filter_type == CRITICAL:
        u = 1.0 / math.sqrt(2.0 ** (1.0 / order) - 1.0)
        return [(u, 0.5)] * half
    if filter_type == BESSEL:
        return sections_of(bessel_poles(order))[1]
    if filter_type == CHEBYSHEV:
        return sections_of(chebyshev_poles(order))[1]
    # Gaussian: only the high-pass is derived, from the measured low-pass.
    return list(GAUSSIAN_LOW_PASS[order])


def fitted(first_order, pairs, bound):
    """The pairs with their frequencies times the factor nearest 1, within 1 +- bound, that
    puts the cascade at 1/sqrt(2); where none does, the factor that comes closest."""
    def error_db(alpha):
        m = magnitude_at_band(first_order, [(u * alpha, q) for u, q in pairs])
        return 20.0 * math.log10(m / HALF_POWER)
    step = 1e-4
    best_alpha, best_error = 1.0, abs(error_db(1.0))
    for k in range(1, int(bound / step) + 1):
        for a, b in ((1.0 + (k - 1) * step, 1.0 + k * step), (1.0 - (k - 1) * step, 1.0 - k * step)):
            ea, eb = error_db(a), error_db(b)
            if ea * eb <= 0.0:  # the nearest crossing: bisect it
                for _ in range(100):
                    mid = 0.5 * (a + b)
                    if (error_db(mid) <= 0.0) == (ea <= 0.0):
                        a, ea = mid, error_db(mid)
                    else:
                        b = mid
                alpha = 0.5 * (a + b)
                return [(u * alpha, q) for u, q in pairs]
            if abs(eb) < best_error:
                best_alpha, best_error = b, abs(eb)
    return [(u * best_alpha, q) for u, q in pairs]


def first_order_scale(kind, filter_type, order):
    if order % 2 == 0:
        return None
    return FIRST_ORDER[(kind, filter_type)][order // 2]


def entry(kind, filter_type, order):
    """(first-order scale as stored, pairs as stored) of one entry."""
    stored_type = BUTTERWORTH if filter_type == CUSTOM_Q else filter_type
    first = first_order_scale(kind, stored_type, order)
    if order < 2:
        return first, []
    key = (kind, stored_type, order)
    if key in MEASURED:
        return first, MEASURED[key]
    pairs = closed_form_pairs(kind, stored_type, order)
    # The Gaussian high-pass stays within 0.3 % of the measured low-pass; the
    # other rows may move as far as their measured first-order scale needs.
    bound = 0.003 if stored_type == GAUSSIAN else 0.3
    return first, fitted(first, [(f32(u), f32(q)) for u, q in pairs], bound)


def number(x):
    """The shortest decimal that reads back as the same float."""
    x = f32(x)
    for digits in range(6, 10):
        text = f"{x:.{digits}g}"
        if f32(float(text)) == x:
            break
    if "e" not in text and "." not in text:
        text += ".0"
    return text + "f"


def main():
    print("// Generated by gen_alder_prototypes.py: do not edit by hand.")
    print('#include "alder_tables.h"')
    print()
    print("const AlderPrototype alder_prototypes[2][6][9] = {")
    worst = 0.0
    for kind, kind_name in ((HIGH_PASS, "high-pass"), (LOW_PASS, "low-pass")):
        print(f"    {{  // {kind_name}")
        for filter_type in range(6):
            print(f"        {{  // {TYPE_NAMES[filter_type]}")
            for order in range(9):
                first, pairs = entry(kind, filter_type, order)
                if order > 0 and not (kind == LOW_PASS and order == 1 and first is None):
                    m = magnitude_at_band(f32(first) if first is not None else None,
                                          [(f32(u), f32(q)) for u, q in pairs])
                    worst = max(worst, abs(20.0 * math.log10(m / HALF_POWER)))
                cells = [(pairs[k] if k < len(pairs) else (0.0, 0.0)) for k in range(4)]
                pair_text = ", ".join("{" + number(u) + ", " + number(q) + "}" for u, q in cells)
                first_text = number(first) if first is not None else "0.0f"
                print(f"            {{{first_text}, {{{pair_text}}}}},  // order {order}")
            print("        },")
        print("    },")
    print("};")
    if worst > 0.15:
        raise SystemExit(f"a row is {worst:.3f} dB away from -3 dB at the band frequency")


if __name__ == "__main__":
    main()
