"""Python-level throughput: level-1 vs impact-aware submissions, level-2 location lookups and modify.
Prints one line per figure: name, operations, seconds, ops/s."""
import time

from kelvo_zudar._native import backtest as bt

from _report import report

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


def main():
    n = 50_000
    l1 = bt.L1MatchingEngine()
    l1.seed_liquidity(1000.0, 1.0, 200, 5.0, INST, 10_000_000)
    report("l1_submit", 2 * n, submit_round_trips(l1, n))
    imp = bt.ImpactedMatchingEngine("linear", 0.1)
    imp.seed_liquidity(1000.0, 1.0, 200, 5.0, INST, 10_000_000)
    report("impact_submit", 2 * n, submit_round_trips(imp, n))

    count = 100_000
    entries = [bt.OrderBookEntry(i + 1, "buy" if i % 2 == 0 else "sell",
                                 1000.0 - 0.01 * (i // 2 + 1) if i % 2 == 0 else 1000.0 + 0.01 * (i // 2 + 1),
                                 2.0, 0.0) for i in range(count)]
    l2 = bt.L2MatchingEngine.from_entries(entries, INST)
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


if __name__ == "__main__":
    main()
