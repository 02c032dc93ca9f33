"""Python-level throughput: level-1 vs impact-aware submissions, level-2 location lookups and modify, and the level-2
export and restore of 100,000 orders, one per price level against ten thousand per level (the cost per order should
not depend on how crowded the levels are).
Prints one line per figure: name, operations, seconds, ops/s."""
import time

from kelvo_zudar._native import backtest as bt

from _report import report, timed

INST = {"kind": "spot", "base": "BTC", "quote": "USDT"}


def submit_round_trips(engine, n):
    sell = {"id": 0, "instrument": INST, "side": "sell", "type": "limit", "price": 1000.5, "quantity": 1.0,
            "tif": "gtc"}
    buy = {"id": 0, "instrument": INST, "side": "buy", "type": "market", "quantity": 1.0, "tif": "gtc"}
    start = time.perf_counter()
    for i in range(n):
        sell["id"] = 2 * i + 1
        engine.submit(sell)
        buy["id"] = 2 * i + 2
        engine.submit(buy)
    return time.perf_counter() - start


def crowded_entries(count, per_level):
    """`count` entries alternating buy and sell, `per_level` of them at each price level of their side."""
    def price(i):
        step = 0.01 * (i // 2 // per_level + 1)
        return 1000.0 - step if i % 2 == 0 else 1000.0 + step
    return [bt.OrderBookEntry(i + 1, "buy" if i % 2 == 0 else "sell", price(i), 2.0, 0.0) for i in range(count)]


def main():
    n = 50_000
    l1 = bt.L1MatchingEngine()
    l1.seed_liquidity(1000.0, 1.0, 200, 5.0, INST, 10_000_000)
    report("l1_submit", 2 * n, submit_round_trips(l1, n))
    imp = bt.ImpactedMatchingEngine("linear", 0.1)
    imp.seed_liquidity(1000.0, 1.0, 200, 5.0, INST, 10_000_000)
    report("impact_submit", 2 * n, submit_round_trips(imp, n))

    count = 100_000
    l2 = bt.L2MatchingEngine.from_entries(crowded_entries(count, 1), INST)
    ids = [(k * 7919) % count + 1 for k in range(n)]
    start = time.perf_counter()
    for oid in ids:
        l2.location(oid)
    report("l2_location_100k", n, time.perf_counter() - start)
    start = time.perf_counter()
    for oid in ids:
        loc = l2.location(oid)
        l2.modify(oid, loc["price"] + (-0.001 if oid % 2 == 1 else 0.001))
    report("l2_location_and_modify_100k", n, time.perf_counter() - start)

    for per_level in (1, 10_000):
        entries = crowded_entries(count, per_level)
        seconds, l2 = timed(bt.L2MatchingEngine.from_entries, entries, INST)
        report(f"l2_restore_100k_{per_level}_per_level", count, seconds)
        seconds, _ = timed(l2.export_entries)
        report(f"l2_export_100k_{per_level}_per_level", count, seconds)


if __name__ == "__main__":
    main()
