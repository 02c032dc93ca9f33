"""Multi-asset engine throughput from Python: continuous submissions over 100 instruments, and one call auction
over 10,000 queued orders. Prints one line per figure: name, operations, seconds, ops/s."""

import time

from _report import report

from kelvo_zudar._native import backtest as bt

INSTRUMENTS = [{"kind": "spot", "base": f"A{i}", "quote": "USDT"} for i in range(100)]


def order(oid, instrument):
    return {"id": oid, "instrument": instrument, "side": "buy" if oid % 2 else "sell", "type": "limit",
            "quantity": 1.0 + oid % 3, "tif": "gtc", "price": 100.0 + (oid * 7919) % 21 / 10.0 - 1.0}


def continuous(n=200_000):
    e = bt.MultiAssetMatchingEngine()
    for inst in INSTRUMENTS:
        e.register_instrument(inst)
    orders = [order(i, INSTRUMENTS[i % 100]) for i in range(n)]
    t = time.perf_counter()
    for o in orders:
        e.submit(o)
    report("l3_continuous_submit_100_instruments", n, time.perf_counter() - t)


def auction(n=10_000, rounds=20):
    total = 0.0
    for _ in range(rounds):
        e = bt.MultiAssetMatchingEngine()
        e.register_instrument(INSTRUMENTS[0])
        e.set_batch_mode("auction")
        e.submit_batch([order(i, INSTRUMENTS[0]) for i in range(n)])
        t = time.perf_counter()
        r = e.run_auction(INSTRUMENTS[0])
        total += time.perf_counter() - t
        assert r.clearing_volume > 0
    report(f"l3_run_auction_{n}_orders", rounds, total)


if __name__ == "__main__":
    continuous()
    auction()
