"""Python-level backtest throughput: dict events through push_event, then run().

Prints one line per figure: name, operations, seconds, operations per second.
"""
import time

from _report import report

from kelvo_zudar._native import backtest as bt

BTC = {"kind": "spot", "base": "BTC", "quote": "USDT"}


def order_event(i, ts):
    return {"type": "order_submitted", "timestamp_ns": ts,
            "order": {"id": i, "instrument": BTC, "side": "buy" if i % 2 else "sell", "type": "market",
                      "quantity": 0.5, "tif": "ioc"}}


def bench_push_and_run(n_bars=2_000, per_bar=50):
    engine = bt.BacktestEngine(1e9).with_seed_liquidity(0.5, 5, 1_000.0)
    events = [[order_event(b * per_bar + k + 1, b * 1_000 + k) for k in range(per_bar)] for b in range(n_bars)]
    t0 = time.perf_counter()
    for b, bar_events in enumerate(events):
        engine.set_clock(b * 1_000)
        engine.begin_bar(30_000.0 + (b % 50), BTC)
        push = engine.push_event
        for ev in bar_events:
            push(ev)
        engine.run()
    dt = time.perf_counter() - t0
    n = n_bars * per_bar
    report(f"backtest push_event+run (bars of {per_bar} market orders)", n, dt)


def bench_one_run(n=200_000):
    engine = bt.BacktestEngine(1e9).with_seed_liquidity(0.5, 5, 1e9)
    engine.begin_bar(30_000.0, BTC)
    events = [order_event(i + 1, i) for i in range(n)]
    t0 = time.perf_counter()
    push = engine.push_event
    for ev in events:
        push(ev)
    t1 = time.perf_counter()
    r = engine.run()
    t2 = time.perf_counter()
    assert r.fills == n
    report("backtest push_event only", n, t1 - t0)
    report("backtest run only", n, t2 - t1)
    report("backtest push_event+run (one run)", n, t2 - t0)
    t3 = time.perf_counter()
    fills = r.fills_detail
    t4 = time.perf_counter()
    report("RunResult.fills_detail build", len(fills), t4 - t3)


if __name__ == "__main__":
    bench_push_and_run()
    bench_one_run()
