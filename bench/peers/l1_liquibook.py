"""L1MatchingEngine.submit and cancel from Python beside PyPI `liquibook` (bench/peers/requirements.txt, installed
into their own venv by `bash scripts/bench.sh --peers`).

The same scenarios on both: resting limits over 1,000 price levels, a sell that rests then a buy that takes it (one
fill), one taker through ten makers (ten fills), and cancels newest first on one level. liquibook runs each once with
an order listener and once without. The listener builds the same fill dict we return and notes each cancelled order
id (our cancel returns whether the order was there); without a listener liquibook reports neither fills nor cancels.
Each figure is the best of a few interleaved rounds; ratios above 1 mean we are faster.
"""

import gc
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))

from _report import report, report_ratio  # noqa: E402

from kelvo_zudar._native import backtest as bt  # noqa: E402

try:
    import liquibook as lb
except ImportError:  # pragma: no cover - the extra is optional
    lb = None

SPOT = {"kind": "spot", "base": "BTC", "quote": "USDT"}
N = 100_000
N_CANCEL = 20_000  # liquibook searches its level on each cancel: a larger level takes minutes
ROUNDS = 5


def limit(oid, side, qty, price):
    return {"id": oid, "instrument": SPOT, "side": side, "type": "limit", "quantity": qty, "tif": "gtc",
            "price": price}


def timed(fn):
    prepared = fn()
    gc.disable()
    t0 = time.perf_counter()
    prepared()
    dt = time.perf_counter() - t0
    gc.enable()
    return dt


def best_of(*fns, rounds=ROUNDS):
    """The best time of each function over `rounds` rounds that run them in turn, so that a burst of load on a shared
    machine falls on every side alike."""
    best = [None] * len(fns)
    for _ in range(rounds):
        for i, fn in enumerate(fns):
            dt = timed(fn)
            best[i] = dt if best[i] is None else min(best[i], dt)
    return best


# ---- ours ----

def ours_rest():
    orders = [limit(i, "buy", 1.0, 100.0 - (i % 1000) * 0.01) for i in range(N)]
    engine = bt.L1MatchingEngine()
    submit = engine.submit

    def run():
        for o in orders:
            submit(o)
    return run


def ours_cross(makers):
    orders = []
    oid = 0
    for _ in range(N // (makers + 1)):
        for _ in range(makers):
            orders.append(limit(oid, "sell", 1.0, 100.0))
            oid += 1
        orders.append(limit(oid, "buy", float(makers), 100.0))
        oid += 1
    engine = bt.L1MatchingEngine()
    submit = engine.submit

    def run():
        for o in orders:
            submit(o)
    return run


def ours_cancel():
    engine = bt.L1MatchingEngine()
    for i in range(N_CANCEL):
        engine.submit(limit(i, "buy", 1.0, 100.0))
    cancel = engine.cancel
    ids = list(range(N_CANCEL - 1, -1, -1))

    def run():
        for i in ids:
            cancel(i)
    return run


# ---- liquibook ----

def listener():
    fills = []

    class Fills(lb.OrderListener):
        def __init__(self):
            super().__init__()
            self.count = 0
            self.cancelled = []

        def on_fill(self, order, matched, qty, cost):
            fills.append({"fill_id": self.count, "taker_order_id": order.order_id_,
                          "maker_order_id": matched.order_id_, "price": cost / qty, "quantity": float(qty),
                          "taker_side": "BUY" if order.is_buy() else "SELL", "timestamp_ns": 0})
            self.count += 1

        def on_accept(self, order): pass
        def on_reject(self, order, reason): pass
        def on_cancel(self, order):
            self.cancelled.append(order.order_id_)

        def on_cancel_reject(self, order, reason): pass
        def on_replace(self, order, size_delta, new_price): pass
        def on_replace_reject(self, order, reason): pass
        def on_trigger_stop(self, order): pass

    return Fills(), fills


def lb_book(with_listener):
    book = lb.DepthOrderBook()
    keep = None
    if with_listener:
        keep = listener()
        book.set_order_listener(keep[0])
    return book, keep


def lb_adds(with_listener, make_orders):
    """A fresh book (with or without the listener) and a run that adds the orders `make_orders` builds."""
    def prepare():
        book, keep = lb_book(with_listener)
        orders = make_orders()
        add = book.add

        def run():
            for o in orders:
                add(o)
            run.keep = (book, keep, orders)
        return run
    return prepare


def lb_rest(with_listener):
    return lb_adds(with_listener, lambda: [lb.SimpleOrder(True, 10_000 - (i % 1000), 100) for i in range(N)])


def lb_cross(makers, with_listener):
    def orders():
        out = []
        for _ in range(N // (makers + 1)):
            out.extend(lb.SimpleOrder(False, 10_000, 100) for _ in range(makers))
            out.append(lb.SimpleOrder(True, 10_000, 100 * makers))
        return out
    return lb_adds(with_listener, orders)


def lb_cancel(with_listener):
    def prepare():
        book, keep = lb_book(with_listener)
        orders = [lb.SimpleOrder(True, 10_000, 100) for _ in range(N_CANCEL)]
        for o in orders:
            book.add(o)
        if keep is not None:
            assert keep[0].cancelled == []
        rev = orders[::-1]
        cancel = book.cancel

        def run():
            for o in rev:
                cancel(o)
            run.keep = (book, keep, orders)
        return run
    return prepare


def main():
    scenarios = [
        ("resting limit", ours_rest, N,
         (lb_rest(True), lb_rest(False)) if lb else None),
        ("take, one fill", lambda: ours_cross(1), N // 2 * 2,
         (lb_cross(1, True), lb_cross(1, False)) if lb else None),
        ("take, ten fills", lambda: ours_cross(10), N // 11 * 11,
         (lb_cross(10, True), lb_cross(10, False)) if lb else None),
    ]
    for name, ours, n, peer in scenarios:
        if peer is None:
            (t_ours,) = best_of(ours)
            report(f"kelvo L1 submit: {name}", n, t_ours)
            print(f"liquibook not installed: {name} has no reference", flush=True)
            continue
        t_ours, t_with, t_without = best_of(ours, peer[0], peer[1])
        report(f"kelvo L1 submit: {name}", n, t_ours)
        report(f"liquibook add, fill listener: {name}", n, t_with)
        report(f"liquibook add, no listener: {name}", n, t_without)
        report_ratio(f"  ours vs liquibook with listener: {name}", t_with / t_ours)
        report_ratio(f"  ours vs liquibook without listener: {name}", t_without / t_ours)
    if not lb:
        (t_ours,) = best_of(ours_cancel)
        report("kelvo L1 cancel: newest first, one level", N_CANCEL, t_ours)
    else:
        t_ours, t_with, t_without = best_of(ours_cancel, lb_cancel(True), lb_cancel(False), rounds=2)
        report("kelvo L1 cancel: newest first, one level", N_CANCEL, t_ours)
        report("liquibook cancel, listener: newest first, one level", N_CANCEL, t_with)
        report("liquibook cancel, no listener: newest first, one level", N_CANCEL, t_without)
        report_ratio("  ours vs liquibook with listener: cancel", t_with / t_ours)
        report_ratio("  ours vs liquibook without listener: cancel", t_without / t_ours)


if __name__ == "__main__":
    main()
