"""Ledger throughput from Python: Portfolio.apply_fill and OrderManager.add_fill, against the same ledger written
with Python's `decimal` module (the reference). One line per figure: name, operations, seconds, ops/s."""
import gc
import time
from datetime import datetime, timezone
from decimal import Decimal

from _report import report as _report
from _report import report_ratio

from kelvo_zudar._native import oms

N = 200_000


class DecimalLedger:
    """The reference: cash in "USDT", weighted average entry price, realised profit on reduction."""

    def __init__(self):
        self.cash = {}
        self.positions = {}

    def deposit(self, currency, amount):
        self.cash[currency] = self.cash.get(currency, Decimal(0)) + Decimal(str(amount))

    def apply_fill(self, fill_id, symbol, price, quantity, fee, timestamp=None):
        price, q, fee = Decimal(str(price)), Decimal(str(quantity)), Decimal(str(fee))
        # The same time handling as the native ledger: RFC 3339 text converted to UTC, or the current time.
        when = datetime.fromisoformat(timestamp).astimezone(timezone.utc) if timestamp else datetime.now(timezone.utc)
        if q == 0:
            raise ValueError(f"zero-quantity fill: {fill_id}")
        notional = price * abs(q)
        have = self.cash.get("USDT", Decimal(0))
        if q < 0:
            self.cash["USDT"] = have + (notional - fee)
        else:
            need = notional + fee
            if have < need:
                raise ValueError(f"insufficient cash: need {need} USDT, have {have}")
            self.cash["USDT"] = have - need
        pos = self.positions.get(symbol)
        if pos is None:
            pos = self.positions[symbol] = [Decimal(0), Decimal(0), Decimal(0), when]
        old = pos[0]
        new = old + q
        if old == 0 or (old > 0) == (q > 0):
            pos[1] = (abs(old) * pos[1] + abs(q) * price) / (abs(old) + abs(q))
        else:
            closed = min(abs(q), abs(old))
            pos[2] += ((price - pos[1]) if old > 0 else (pos[1] - price)) * closed
            if new == 0:
                pos[1] = Decimal(0)
            elif (new > 0) != (old > 0):
                pos[1] = price
        pos[0] = new
        pos[3] = when


def fills(n):
    # Alternating buys and sells around a position of a few units, with typical price texts.
    out = []
    for i in range(n):
        price = f"{65000 + (i % 97) * 0.5:.2f}"
        qty = "0.125" if i % 3 != 2 else "-0.2"
        out.append((f"f{i}", "BTC-USDT", price, qty, "0.01"))
    return out


def best_time(setup):
    run = setup()
    gc.disable()
    try:
        t0 = time.perf_counter()
        run()
        return time.perf_counter() - t0
    finally:
        gc.enable()


def report(name, n, seconds):
    _report(name, n, seconds)
    return n / seconds


def timed(name, n, setup, repeats=9):
    """Best of `repeats` runs, each on a fresh object from `setup()` (a shared machine makes single runs noisy)."""
    return report(name, n, min(best_time(setup) for _ in range(repeats)))


def main():
    data = fills(N)
    ts = "2024-01-01T00:00:00Z"

    def native_ledger(stamp):
        def setup():
            p = oms.Portfolio()
            p.deposit("USDT", "100000000000")
            apply = p.apply_fill
            return lambda: [apply(*f, stamp) for f in data]
        return setup

    def reference_ledger(stamp):
        def setup():
            ref = DecimalLedger()
            ref.deposit("USDT", "100000000000")
            apply = ref.apply_fill
            return lambda: [apply(*f, stamp) for f in data]
        return setup

    # Interleaved, so that a burst of load on the machine hits both sides alike.
    ratios = []
    for stamp, label in ((ts, ""), (None, " (timestamp=None)")):
        native_best = reference_best = float("inf")
        for _ in range(9):
            native_best = min(native_best, best_time(native_ledger(stamp)))
            reference_best = min(reference_best, best_time(reference_ledger(stamp)))
        native = report("Portfolio.apply_fill" + label, N, native_best)
        reference = report("python-decimal ledger apply_fill" + label, N, reference_best)
        ratios.append((label, native / reference))

    # Both ledgers agree on the outcome: cash and quantity exactly. The running average price is rounded at each fill
    # to the reference's 28 significant digits and to the native decimal's 96-bit mantissa (up to 29 digits), so the
    # two agree to about 26 digits, and the realised profit, which sums fills' differences from those averages, to
    # about 18.
    p, ref = oms.Portfolio(), DecimalLedger()
    p.deposit("USDT", "100000000000")
    ref.deposit("USDT", "100000000000")
    for f in data[:5000]:
        p.apply_fill(*f, ts)
        ref.apply_fill(*f, ts)
    assert p.cash["USDT"] == str(ref.cash["USDT"]), (p.cash, ref.cash)
    pos, (quantity, avg, realized, _) = p.positions["BTC-USDT"], ref.positions["BTC-USDT"]
    assert Decimal(pos.quantity) == quantity, (pos, quantity)
    assert abs(Decimal(pos.avg_price) - avg) <= avg.scaleb(-26), (pos, avg)
    assert abs(Decimal(pos.realized_pnl) - realized) <= abs(realized).scaleb(-18), (pos, realized)

    n_fill = N // 4  # the history keeps every fill, so keep the run moderate

    def manager():
        m = oms.OrderManager()
        m.deposit("USDT", "100000000000")
        oid = m.submit(oms.Order("BTC-USDT", oms.Side.Buy, oms.OrderType.Limit, "1000000000", "65000"))
        m.update_status(oid, oms.OrderStatus.from_dict({"kind": "Acknowledged"}))
        buys = [(oid, f"g{i}", "BTC-USDT", f"{65000 + (i % 97) * 0.5:.2f}", "0.125", "0.01") for i in range(n_fill)]
        add = m.add_fill
        return lambda: [add(*b, ts) for b in buys]

    timed("OrderManager.add_fill", n_fill, manager)
    for label, ratio in ratios:
        report_ratio("apply_fill speed-up vs Python's decimal" + label, ratio)


if __name__ == "__main__":
    main()
