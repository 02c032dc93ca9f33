"""oms.Portfolio.apply_fill from Python beside a plain Python `decimal` ledger doing the same bookkeeping.

The reference is bench/oms_ledger.py's `DecimalLedger` (imported, not copied): cash in "USDT", a weighted average
entry price, realised profit on each reduction, the fill's RFC 3339 time converted to UTC. Both sides get the same
200,000 fills as text tuples (alternating buys of 0.125 and sells of 0.2 around a small position, prices with two
decimals, a fee of 0.01), apply them one call each to a fresh ledger holding the same deposit, and must end with the
same cash and position quantity (exactly) and the same average price and realised profit to 15 significant digits
(asserted: the averages divide, and Python's default context rounds to 28 digits where ours keeps a few more). Each side runs twice: with a timestamp
text on every fill, and with none (then both take the current time). Each figure is the best of a few interleaved
rounds; the ratio above 1 means we are faster.
"""

import os
import sys
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.append(os.path.join(HERE, "..", "..", "python"))

from _report import report, report_ratio, timed  # noqa: E402
from oms_ledger import DecimalLedger, fills as make_fills  # noqa: E402

from kelvo_zudar._native import oms  # noqa: E402

N = 200_000
ROUNDS = 7
DEPOSIT = "100000000000"
STAMP = "2024-01-01T00:00:00Z"


def replay(ledger, fills, stamp):
    """The same bookkeeping on either ledger: one deposit, then every fill."""
    ledger.deposit("USDT", DEPOSIT)
    apply = ledger.apply_fill
    for f in fills:
        apply(*f, stamp)
    return ledger


def ours(fills, stamp):
    return replay(oms.Portfolio(), fills, stamp)


def reference(fills, stamp):
    return replay(DecimalLedger(), fills, stamp)


def same_books(native, ref):
    assert Decimal(native.cash["USDT"]) == ref.cash["USDT"], (native.cash, ref.cash)
    pos, (qty, avg, realised, _) = native.positions["BTC-USDT"], ref.positions["BTC-USDT"]
    assert Decimal(pos.quantity) == qty, (pos, qty)
    for ours_value, ref_value in ((Decimal(pos.avg_price), avg), (Decimal(pos.realized_pnl), realised)):
        assert abs(ours_value - ref_value) <= abs(ref_value) * Decimal("1e-15"), (pos, avg, realised)


def main():
    fills = make_fills(N)
    for stamp, label in ((STAMP, "timestamp text"), (None, "timestamp=None")):
        best_ours = best_ref = float("inf")
        for _ in range(ROUNDS):  # interleaved, so that a burst of load on the machine hits both sides alike
            seconds, native = timed(ours, fills, stamp)
            best_ours = min(best_ours, seconds)
            seconds, ref = timed(reference, fills, stamp)
            best_ref = min(best_ref, seconds)
        same_books(native, ref)
        report(f"kelvo Portfolio.apply_fill: {label}", N, best_ours)
        report(f"python decimal ledger apply_fill: {label}", N, best_ref)
        report_ratio(f"  ours vs python decimal: {label}", best_ref / best_ours)


if __name__ == "__main__":
    main()
