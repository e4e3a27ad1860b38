#!/usr/bin/env python3
"""Derives the constants and polynomial coefficients of dsp/maths.h.

Writes dsp/maths_coefficients.h (run from anywhere: python3 dsp/fit_maths.py).
Standard library only. The constants (pi, ln 2, ln 10) come from exact
rational series, rounded once to double. Each polynomial is a minimax fit of
the relative error (Remez exchange, linear systems solved in exact rationals);
the header records the relative error each fit reaches. The kernels evaluate
them in double precision, so a fit error near 2^-34 leaves the float result
within 0.5 + 2^-10 units in the last place before the final rounding.

The float kernels (exp2, exp and the logarithms) evaluate in float: their fits
are made the same way, their coefficients rounded to float, and the header
records the relative error of the rounded polynomial. Constants that must give
exact products are split into a head of few bits and a float tail.
"""
import math
import os
import struct
from fractions import Fraction

BITS = 256  # working precision of the exact constants


def atan_inv(n):
    """atan(1/n) as a Fraction accurate to about 2^-BITS."""
    total, k, term = Fraction(0), 0, Fraction(1, n)
    while abs(term) > Fraction(1, 2 ** BITS):
        total += term / (2 * k + 1) * (1 if k % 2 == 0 else -1)
        term /= n * n
        k += 1
    return total


def atanh_inv(n):
    """atanh(1/n) as a Fraction accurate to about 2^-BITS."""
    total, k, term = Fraction(0), 0, Fraction(1, n)
    while term > Fraction(1, 2 ** BITS):
        total += term / (2 * k + 1)
        term /= n * n
        k += 1
    return total


PI = 16 * atan_inv(5) - 4 * atan_inv(239)  # Machin
LN2 = 2 * atanh_inv(3)                     # ln 2 = 2 atanh(1/3)
LN10 = 3 * LN2 + 2 * atanh_inv(9)          # ln 10 = 3 ln 2 + ln(5/4)


def round_bits(x, bits):
    """x rounded to a binary fraction with `bits` significant bits."""
    e = math.floor(math.log2(float(x)))
    scale = Fraction(2) ** (bits - 1 - e)
    return Fraction(round(x * scale)) / scale


def solve(a, b):
    """Gaussian elimination in exact rationals."""
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for c in range(n):
        p = next(r for r in range(c, n) if m[r][c] != 0)
        m[c], m[p] = m[p], m[c]
        for r in range(n):
            if r != c and m[r][c] != 0:
                f = m[r][c] / m[c][c]
                m[r] = [x - f * y for x, y in zip(m[r], m[c])]
    return [m[i][n] / m[i][i] for i in range(n)]


def horner(c, z):
    acc = 0.0
    for k in reversed(c):
        acc = acc * z + k
    return acc


def remez(f, lo, hi, degree, iterations=40, grid=6000):
    """Coefficients (doubles) of the degree-`degree` polynomial in z that
    minimises max |p(z)/f(z) - 1| on [lo, hi]; returns (coefficients, error)."""
    n = degree + 2
    nodes = sorted(lo + (hi - lo) * (1 - math.cos(math.pi * j / (n - 1))) / 2 for j in range(n))
    pts = [lo + (hi - lo) * (1 - math.cos(math.pi * j / grid)) / 2 for j in range(grid + 1)]
    fv = [f(z) for z in pts]
    best = None
    for _ in range(iterations):
        rows, rhs = [], []
        for j, z in enumerate(nodes):
            fz = Fraction(f(z))
            zf = Fraction(z)
            rows.append([zf ** i for i in range(degree + 1)] + [fz * (-1) ** j])
            rhs.append(fz)
        sol = solve(rows, rhs)
        coeffs = [float(c) for c in sol[:-1]]
        err = [horner(coeffs, z) / fz - 1 for z, fz in zip(pts, fv)]
        worst = max(abs(e) for e in err)
        if best is None or worst < best[1]:
            best = (coeffs, worst)
        # one extremum per run of equal sign: these alternate by construction
        ext = []
        for i, e in enumerate(err):
            s = e >= 0
            if ext and ext[-1][0] == s:
                if abs(e) > abs(err[ext[-1][1]]):
                    ext[-1] = (s, i)
            else:
                ext.append((s, i))
        while len(ext) > n:
            ext.pop(0 if abs(err[ext[0][1]]) < abs(err[ext[-1][1]]) else -1)
        if len(ext) < n:
            break
        nodes = [pts[i] for _, i in ext]
    return best  # once rounding noise dominates the exchange stops improving


def to_float(x):
    """x rounded to the nearest float (binary32)."""
    return struct.unpack("f", struct.pack("f", float(x)))[0]


def remez_float(f, lo, hi, degree, grid=20000):
    """remez() with the coefficients rounded to float; the error returned is
    that of the rounded polynomial (evaluated in double) on a fine grid."""
    c, _ = remez(f, lo, hi, degree)
    c = [to_float(v) for v in c]
    pts = [lo + (hi - lo) * j / grid for j in range(grid + 1)]
    return c, max(abs(horner(c, z) / f(z) - 1) for z in pts)


def limit(g, at0):
    return lambda z: at0 if z == 0 else g(z)


LN2F = float(LN2)
PI_4 = float(PI / 4)
TAN_PI_8 = math.sqrt(2) - 1

FITS = [
    # name, function of z, interval, degree, what it is
    ("kExp2M1", limit(lambda r: math.expm1(r * LN2F) / r, LN2F), -0.5, 0.5, 6,
     "(2^r - 1) / r for r in [-1/2, 1/2]"),
    ("kLogAtanh", limit(lambda z: math.atanh(math.sqrt(z)) / math.sqrt(z), 1.0),
     0.0, ((math.sqrt(2) - 1) / (math.sqrt(2) + 1)) ** 2, 4,
     "atanh(s) / s as a polynomial in z = s^2, |s| <= (sqrt 2 - 1) / (sqrt 2 + 1)"),
    ("kSin", limit(lambda z: math.sin(math.sqrt(z)) / math.sqrt(z), 1.0), 0.0, PI_4 ** 2, 4,
     "sin(r) / r as a polynomial in z = r^2, |r| <= pi/4"),
    ("kCos", lambda z: math.cos(math.sqrt(z)), 0.0, PI_4 ** 2, 4,
     "cos(r) as a polynomial in z = r^2, |r| <= pi/4"),
    ("kAtan", limit(lambda z: math.atan(math.sqrt(z)) / math.sqrt(z), 1.0), 0.0, TAN_PI_8 ** 2, 6,
     "atan(t) / t as a polynomial in z = t^2, |t| <= tan(pi/8)"),
]


def log_tail(z):
    """(atanh(s) / s - 1) / z * 2 for z = s^2, from its series (no cancellation)."""
    return 2 * sum(z ** (k - 1) / (2 * k + 1) for k in range(1, 30))


# ln 2 / 2 widened a little: the float reduction's r can pass it by a rounding.
EXP_HALF_RANGE = 0.3467

def expm1_tail(r):
    """(e^r - 1 - r) / r^2 from its series (no cancellation)."""
    return sum(r ** (k - 2) / math.factorial(k) for k in range(2, 24))


def tanh_tail(z):
    """(tanh(a) / a - 1) / z for z = a^2: the series below 1/64, where the
    quotient would cancel, else the quotient (its error stays below 2^-40)."""
    if z < 1 / 64:
        series = [Fraction(-1, 3), Fraction(2, 15), Fraction(-17, 315), Fraction(62, 2835),
                  Fraction(-1382, 155925), Fraction(21844, 6081075), Fraction(-929569, 638512875),
                  Fraction(6404582, 10854718875)]
        return float(sum(c * Fraction(z) ** k for k, c in enumerate(series)))
    a = math.sqrt(z)
    return (math.tanh(a) / a - 1) / z


# Below this |x| tanh takes its odd polynomial, above it 1 - 2 / (e^(2|x|) + 1).
TANH_SPLIT = 0.5625

FLOAT_FITS = [
    ("kExp2F", limit(lambda r: math.expm1(r * LN2F) / r, LN2F), -0.5, 0.5, 5,
     "(2^r - 1) / r for r in [-1/2, 1/2]"),
    ("kExpF", limit(lambda r: math.expm1(r) / r, 1.0), -EXP_HALF_RANGE, EXP_HALF_RANGE, 5,
     "(e^r - 1) / r for |r| <= ln 2 / 2 (and a rounding)"),
    ("kLogF", log_tail, 0.0, ((math.sqrt(2) - 1) / (math.sqrt(2) + 1)) ** 2, 3,
     "2 (atanh(s) / s - 1) / s^2 as a polynomial in z = s^2, |s| <= (sqrt 2 - 1) / (sqrt 2 + 1)"),
    ("kExpm1F", expm1_tail, -EXP_HALF_RANGE, EXP_HALF_RANGE, 5,
     "(e^r - 1 - r) / r^2 for |r| <= ln 2 / 2 (and a rounding)"),
    ("kTanhF", tanh_tail, 0.0, TANH_SPLIT ** 2, 6,
     "(tanh(a) / a - 1) / a^2 as a polynomial in z = a^2, |a| <= 9/16"),
]


def hexd(x):
    return float.hex(float(x))


def hexf(x):
    return float.hex(to_float(x)) + "f"


def split_float(x, bits):
    """A head of `bits` significant bits and the float nearest to the rest."""
    head = round_bits(x, bits)
    return head, x - head


def main():
    half_pi = PI / 2
    half_pi_hi = round_bits(half_pi, 33)  # k * hi stays exact for |k| < 2^20
    consts = [
        ("kLn2", LN2, "ln 2"),
        ("kLog2e", 1 / LN2, "log2 e"),
        ("kLog10of2", LN2 / LN10, "log10 2"),
        ("kLog10e", 1 / LN10, "log10 e"),
        ("kPi4", PI / 4, "pi / 4"),
        ("kPi2", half_pi, "pi / 2"),
        ("kTwoOverPi", 2 / PI, "2 / pi"),
        ("kPi2Hi", half_pi_hi, "pi / 2, leading 33 bits"),
        ("kPi2Lo", half_pi - half_pi_hi, "pi / 2 - kPi2Hi"),
        ("kSqrtHalf", Fraction(math.sqrt(0.5)), "sqrt(1/2) rounded to double"),
        ("kTanPi8", TAN_PI_8, "tan(pi/8) = sqrt 2 - 1 rounded to double"),
    ]
    out = [
        "// Generated by dsp/fit_maths.py: do not edit by hand.",
        "#pragma once",
        "",
        "namespace dsp::maths_detail {",
        "",
    ]
    for name, value, what in consts:
        out.append(f"inline constexpr double {name} = {hexd(value)};  // {what}")
    out.append("")
    for name, f, lo, hi, degree, what in FITS:
        c, err = remez(f, lo, hi, degree)
        out.append(f"// {what}: degree {degree}, relative error {err:.2e} (2^{math.log2(err):.1f})")
        out.append(f"inline constexpr double {name}[{len(c)}] = {{")
        out.extend(f"    {hexd(v)}," for v in c)
        out.append("};")
        out.append("")
    # Float constants. Heads: ln 2 and log10 2 times an exponent of at most
    # 8 bits stay exact with 16 bits; log2 e and log10 e times a 12-bit head
    # of the reduced argument with 12 bits.
    ln2_hi, ln2_lo = split_float(LN2, 16)
    lg2_hi, lg2_lo = split_float(LN2 / LN10, 16)
    log2e_hi, log2e_lo = split_float(1 / LN2, 12)
    log10e_hi, log10e_lo = split_float(1 / LN10, 12)
    fconsts = [
        ("kLog2eF", 1 / LN2, "log2 e"),
        ("kLn2HiF", ln2_hi, "ln 2, leading 16 bits"),
        ("kLn2LoF", ln2_lo, "ln 2 - kLn2HiF"),
        ("kLog10of2HiF", lg2_hi, "log10 2, leading 16 bits"),
        ("kLog10of2LoF", lg2_lo, "log10 2 - kLog10of2HiF"),
        ("kLog2eHiF", log2e_hi, "log2 e, leading 12 bits"),
        ("kLog2eLoF", log2e_lo, "log2 e - kLog2eHiF"),
        ("kLog10eHiF", log10e_hi, "log10 e, leading 12 bits"),
        ("kLog10eLoF", log10e_lo, "log10 e - kLog10eHiF"),
    ]
    for name, value, what in fconsts:
        out.append(f"inline constexpr float {name} = {hexf(value)};  // {what}")
    out.append("")
    for name, f, lo, hi, degree, what in FLOAT_FITS:
        c, err = remez_float(f, lo, hi, degree)
        out.append(f"// {what}: degree {degree}, float coefficients, relative error {err:.2e} (2^{math.log2(err):.1f})")
        out.append(f"inline constexpr float {name}[{len(c)}] = {{")
        out.extend(f"    {hexf(v)}," for v in c)
        out.append("};")
        out.append("")
    out.append("}  // namespace dsp::maths_detail")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "maths_coefficients.h")
    with open(path, "w") as fh:
        fh.write("\n".join(out) + "\n")
    print("\n".join(l for l in out if l.startswith("//")))


if __name__ == "__main__":
    main()
