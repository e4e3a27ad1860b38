#!/usr/bin/env python3
"""Prints the constants of dsp/design_maths.h that are not exact rationals:
ln 2 and pi / 2 split into a head and a tail, and atan(k / 8) for k = 1..32 as
a head and a tail, all from 60-digit decimal arithmetic (standard library only).

    python3 dsp/gen_design_constants.py
"""
import struct
from decimal import Decimal, getcontext

getcontext().prec = 60


def atan(x):
    # Halve the angle until the series converges fast: atan x = 2 atan(x / (1 + sqrt(1 + x^2))).
    doublings = 0
    while abs(x) > Decimal("0.05"):
        x = x / (1 + (1 + x * x).sqrt())
        doublings += 1
    total, term, n, z = Decimal(0), x, 1, x * x
    while abs(term) > Decimal(10) ** -70:
        total += term / n
        term = -term * z
        n += 2
    return total * (2 ** doublings)


def head(v, bits):
    """v rounded to a double, then to `bits` significant bits (low bits cleared)."""
    d = float(v)
    i = struct.unpack("<q", struct.pack("<d", d))[0]
    i &= ~((1 << (52 - (bits - 1))) - 1)
    return struct.unpack("<d", struct.pack("<q", i))[0]


def split(v, bits=53):
    hi = head(v, bits) if bits < 53 else float(v)
    lo = float(v - Decimal(hi))
    return hi, lo


pi = 16 * atan(Decimal(1) / 5) - 4 * atan(Decimal(1) / 239)
ln2 = Decimal(2).ln()
print("ln 2 (head of 32 bits): %r, %r" % split(ln2, 32))
print("pi / 2: %r, %r" % split(pi / 2))
for k in range(1, 33):
    print("    {%r, %r},  // atan(%d / 8)" % (split(atan(Decimal(k) / 8)) + (k,)))
