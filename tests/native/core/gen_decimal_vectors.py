"""Writes decimal_vectors.inc: expected results of the 96-bit decimal's arithmetic, computed with Python's
`decimal` module at a precision wide enough to be exact, then cut to the 96-bit / 28-decimal limit with
round-half-even. Run: python3 tests/native/core/gen_decimal_vectors.py > tests/native/core/decimal_vectors.inc"""
import random
from decimal import Decimal, Context, ROUND_HALF_EVEN, localcontext

LIMIT = 1 << 96
CTX = Context(prec=400, rounding=ROUND_HALF_EVEN, Emin=-999999, Emax=999999)


def scale_of(d):
    return max(0, -d.as_tuple().exponent)


def fits(d):
    return abs(int(d.scaleb(scale_of(d), context=CTX))) < LIMIT


def at_scale(d, s):
    return d.quantize(Decimal(1).scaleb(-s), rounding=ROUND_HALF_EVEN, context=CTX)


def fit(exact, scale):
    """Keep as many decimals (at most `scale`, at most 28) as fit the mantissa; None when even 0 does not."""
    for s in range(min(scale, 28), -1, -1):
        r = at_scale(exact, s)
        if abs(int(r.scaleb(s, context=CTX))) < LIMIT:
            return r
    return None


def strip(d, base):
    s = scale_of(d)
    while s > base and int(d.scaleb(s, context=CTX)) % 10 == 0:
        s -= 1
        d = at_scale(d, s)
    return d


def text(d):
    if d is None:
        return "overflow"
    s = scale_of(d)
    out = format(at_scale(d, s), "f")
    if out.startswith("-") and Decimal(out) == 0:
        out = out[1:]
    return out


def add(a, b):
    return fit(CTX.add(a, b), max(scale_of(a), scale_of(b)))


def sub(a, b):
    return fit(CTX.subtract(a, b), max(scale_of(a), scale_of(b)))


def mul(a, b):
    if a == 0 or b == 0:
        return Decimal(0)
    return fit(CTX.multiply(a, b), scale_of(a) + scale_of(b))


def div(a, b):
    if a == 0:
        return Decimal(0)
    base = max(scale_of(a) - scale_of(b), 0)
    r = fit(CTX.divide(a, b), 28)
    return None if r is None else strip(r, base)


def operand(rng):
    bits = rng.choice([1, 4, 10, 20, 32, 50, 64, 80, 95, 96])
    m = rng.getrandbits(bits) or 1
    while m >= LIMIT:
        m >>= 1
    s = rng.choice([0, 0, 1, 2, 3, 5, 8, 12, 18, 27, 28])
    sign = rng.choice([1, -1])
    return Decimal(sign * m).scaleb(-s, context=CTX)


def main():
    rng = random.Random(20261213)
    fixed = [
        ("add", "1.5", "2.25"), ("add", "1.50", "1"), ("sub", "1.5", "1.50"), ("mul", "2.0", "100.5"),
        ("div", "10", "0.5"), ("div", "302", "3"), ("div", "1", "4"), ("div", "2", "3"), ("div", "1", "3"),
        ("div", "100.0", "4"), ("div", "7", "7.00"), ("div", "0.001", "8"),
        ("mul", "79228162514264337593543950335", "10"), ("add", "79228162514264337593543950335", "1"),
        ("add", "79228162514264337593543950335", "0.4"), ("add", "79228162514264337593543950335", "0.5"),
        ("add", "-79228162514264337593543950335", "-1"), ("div", "79228162514264337593543950335", "0.1"),
        ("mul", "0.0000000000000001", "0.0000000000000001"), ("mul", "1.0000000000000000000000000001", "1.0000000000000000000000000001"),
        ("div", "1", "79228162514264337593543950335"), ("sub", "0.0000000000000000000000000001", "7922816251426433759354395033"),
        ("div", "-5", "2"), ("div", "5", "-0.3"), ("mul", "-1.5", "-1.5"),
        ("div", "7922816251426433759354395033.5", "1"),
        ("add", "7922816251426433759354395033.5", "0.06"), ("sub", "7922816251426433759354395033.5", "-0.06"),
        ("div", "79228162514264337593543950335", "10"),
        ("div", "79228162514264337593543950335", "9.99999999999999"), ("div", "-1", "0.0000000000000000000000000003"),
        ("div", "0.0000000000000000000000000001", "3"), ("div", "0.0000000000000000000000000015", "10"), ("add", "0.5000000000000000000000000001", "7922816251426433759354395033"),
        # 64-bit mantissas at the edge of the inline paths
        ("add", "18446744073709551615", "1"), ("sub", "-18446744073709551615", "1"), ("mul", "4294967296", "4294967296"),
        ("add", "1844674407370955161.5", "0.01"), ("sub", "0.01", "1844674407370955161.5"), ("add", "12345.6", "-12345.60"),
        # ledger-sized averages and profits: rescaling beyond 10^19, a rounding carry up to 2^96, long quotients
        ("add", "0.0000000000000000000000000001", "12345.6"), ("add", "3241451.0796318200476517109780", "8125.00000"),
        ("mul", "50.000", "65024.134910091446676372405763"), ("sub", "65000.00", "65024.134910091446676372405763"),
        ("div", "3249581.1421318200476517109780", "50.025"), ("div", "3257711.2671318200476517109780", "50.100"),
        ("mul", "1.1", "72025602285694852357767227578"), ("mul", "0.11", "72025602285694852357767227578"),
        ("div", "79228162514264337593543950335", "18446744073709551617"), ("div", "1", "18446744073709551617"),
        ("div", "1000000000", "7"), ("div", "0.000000001", "0.000000007"),
    ]
    ops = {"add": add, "sub": sub, "mul": mul, "div": div}
    cases = [(op, Decimal(a), Decimal(b)) for op, a, b in fixed]
    for _ in range(1500):
        op = rng.choice(list(ops))
        a, b = operand(rng), operand(rng)
        cases.append((op, a, b))
    print("// Generated by gen_decimal_vectors.py (Python decimal as the oracle). Do not edit by hand.")
    for op, a, b in cases:
        print(f'{{"{op}", "{text(a)}", "{text(b)}", "{text(ops[op](a, b))}"}},')


if __name__ == "__main__":
    main()
