"""Event-driven backtest of a moving-average crossover on a generated BTC/USDT price series.

Everything is embedded: the 15-minute price series comes from a seeded random walk (no download), the matching
engine is the built-in level-1 book, refilled with seeded liquidity around each bar's price. The strategy sends its
orders as `order_submitted` events through `push_event`; the engine books fills with a taker fee and records NAV at each fill (the
equity curve, from which drawdown and the per-fill Sharpe ratio come) and at each bar (the bar NAV curve); at the end it
closes what is still open and reports a `RunResult`.

Run:  python examples/backtest_demo.py [--bars N]
"""
import argparse
import math
import random
import time

from kelvo_zudar import backtest as bt

BTC = {"kind": "spot", "base": "BTC", "quote": "USDT"}
START_NS = 1_704_067_200_000_000_000  # 2024-01-01T00:00:00Z
BAR_NS = 15 * 60 * 1_000_000_000


def price_series(n, seed=20240101, start=42_000.0):
    """A geometric random walk with slow regime changes in drift, so trends come and go."""
    rng = random.Random(seed)
    prices, p, drift = [], start, 0.0
    for i in range(n):
        if i % 200 == 0:
            drift = rng.uniform(-0.0006, 0.0006)
        p *= math.exp(drift + rng.gauss(0.0, 0.004))
        prices.append(round(p, 2))
    return prices


class Crossover:
    """Long 0.5 BTC while the fast average is above the slow one, flat otherwise."""

    def __init__(self, fast=12, slow=48, size=0.5):
        self.fast, self.slow, self.size = fast, slow, size
        self.window = []
        self.next_id = 1

    def orders(self, price, position):
        self.window.append(price)
        if len(self.window) > self.slow:
            self.window.pop(0)
        if len(self.window) < self.slow:
            return []
        fast = sum(self.window[-self.fast:]) / self.fast
        slow = sum(self.window) / self.slow
        target = self.size if fast > slow else 0.0
        delta = target - position
        if abs(delta) < 1e-9:
            return []
        self.next_id += 1
        return [{"id": self.next_id, "instrument": BTC, "side": "buy" if delta > 0 else "sell",
                 "type": "market", "quantity": abs(delta), "tif": "ioc"}]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bars", type=int, default=3000)
    args = ap.parse_args()

    prices = price_series(args.bars)
    engine = (bt.BacktestEngine(100_000.0)
              .with_fee_config(0.0005)
              .with_seed_liquidity(5.0, 5, 2.0)   # 5 levels a side, 5 USDT apart, 2 BTC each
              .with_force_liquidate(True))
    strategy = Crossover()

    t0 = time.perf_counter()
    for i, price in enumerate(prices):
        ts = START_NS + i * BAR_NS
        engine.set_clock(ts)
        engine.begin_bar(price, BTC)          # fresh book around this bar's price
        for o in strategy.orders(price, engine.get_position(BTC)):
            engine.push_event({"type": "order_submitted", "timestamp_ns": ts, "order": o})
        while engine.step() is not None:      # dispatch this bar's events now
            pass
    result = engine.run()                     # closes the open position and computes the figures
    elapsed = time.perf_counter() - t0

    print(result)
    print()
    rows = [
        ("bars", f"{len(prices)}"),
        ("price first / last", f"{prices[0]:,.2f} / {prices[-1]:,.2f}"),
        ("events processed", f"{result.events_processed}"),
        ("orders accepted / rejected", f"{result.orders_accepted} / {result.orders_rejected}"),
        ("fills", f"{result.fills}"),
        ("closed trades", f"{len(result.trades)}"),
        ("win rate", f"{result.win_rate * 100:.1f} %"),
        ("final NAV", f"{result.final_nav:,.2f}"),
        ("total PnL", f"{result.total_pnl:,.2f}"),
        ("total fees", f"{result.total_fees:,.2f}"),
        ("max drawdown", f"{result.max_drawdown:,.2f} ({result.max_drawdown_pct * 100:.2f} %)"),
        ("Sharpe (per-fill returns x sqrt(35040))", f"{result.sharpe_ratio:.2f}"),
        ("equity / bar NAV points", f"{len(result.equity_curve)} / {len(result.bar_nav_curve)}"),
        ("open positions at end", f"{result.positions or 'none'}"),
        ("wall time", f"{elapsed:.3f} s"),
    ]
    peak, bar_drawdown = 0.0, 0.0
    for _, nav in result.bar_nav_curve:
        peak = max(peak, nav)
        bar_drawdown = max(bar_drawdown, (peak - nav) / peak)
    rows.insert(11, ("max drawdown (bar NAV curve)", f"{bar_drawdown * 100:.2f} %"))
    width = max(len(k) for k, _ in rows)
    for k, v in rows:
        print(f"{k:<{width}}  {v}")


if __name__ == "__main__":
    main()
