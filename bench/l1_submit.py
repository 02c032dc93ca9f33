"""L1MatchingEngine.submit throughput with order dicts (one line per figure: name, operations, seconds, ops/s).

Order dicts are built before timing; each figure times only the submit calls (dict reading, matching, result dict).
Each further fill of a take costs (submit_market_take_ten_levels - submit_market_take_one_level) / 9.
"""

import sys
import time

from _report import report

# After PYTHONPATH: bench/_interleave.py runs this script against another build's package through it.
sys.path.append(__file__.rsplit("/bench/", 1)[0] + "/python")

from kelvo_zudar._native import backtest as bt  # noqa: E402

SPOT = {"kind": "spot", "base": "BTC", "quote": "USDT"}
N = 200_000


def limit(oid, side, qty, price):
    return {"id": oid, "instrument": SPOT, "side": side, "type": "limit", "quantity": qty, "tif": "gtc",
            "price": price}


def market(oid, side, qty):
    return {"id": oid, "instrument": SPOT, "side": side, "type": "market", "quantity": qty, "tif": "ioc"}


def run(name, orders, prepare=None):
    engine = bt.L1MatchingEngine()
    if prepare:
        prepare(engine)
    submit = engine.submit
    t0 = time.perf_counter()
    for o in orders:
        submit(o)
    dt = time.perf_counter() - t0
    report(name, len(orders), dt)


def main():
    resting = [limit(i, "buy", 1.0, 100.0 - (i % 1000) * 0.01) for i in range(N)]
    run("submit_resting_limit", resting)

    # alternating: a sell rests, then a buy limit takes it (one fill dict per pair)
    crossing = []
    for i in range(0, N, 2):
        crossing.append(limit(i, "sell", 1.0, 100.0))
        crossing.append(limit(i + 1, "buy", 1.0, 100.0))
    run("submit_rest_then_cross", crossing)

    takes = [market(N + i, "buy", 1.0) for i in range(N)]

    def ladder(engine):
        for i in range(N):
            engine.submit(limit(i, "sell", 1.0, 100.0 + i * 0.01))

    run("submit_market_take_one_level", takes, ladder)

    # each market buy walks ten one-lot levels (ten fill dicts): against the figure above, the cost of nine more fills
    walks = [market(N + i, "buy", 10.0) for i in range(N // 10)]
    run("submit_market_take_ten_levels", walks, ladder)


if __name__ == "__main__":
    main()
