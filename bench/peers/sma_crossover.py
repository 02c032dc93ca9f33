"""An SMA(10/30) crossover over 200,000 seeded bars: our BacktestEngine driven from Python beside PyPI `backtrader`
and `backtesting` (bench/peers/requirements.txt, installed into their own venv by `bash scripts/bench.sh --peers`).

The same run on all three:
- bars: one seeded random walk (random.Random(SEED)), 200,000 one-minute OHLC bars, built before any clock starts;
- strategy: long only, one unit. Buy 1 when SMA(10) of the close crosses above SMA(30) (it was below on the bar
  before) and we are flat; sell the unit when it crosses back below and we are long;
- fills: market orders at the close of the bar that gave the signal (backtrader `set_coc(True)`, backtesting
  `trade_on_close=True`; ours: the engine seeds its book around the bar's close, one level HALF_SPREAD = 1e-9 either
  side, as a seeded book needs a spread: each of our fills is 1e-9 off the close, which moves the final equity by
  under 1e-5 over all the trades);
- costs: 0.1 % of the traded value on every fill (backtrader `setcommission(0.001)`, backtesting `commission=0.001`,
  ours `with_fee_config(0.001)`), 1,000,000 of starting cash;
- a trade is one buy and its closing sell; all three must count the same trades (asserted, both counts printed) and
  end with the same equity to 1e-9 relative (the position still open at the end is valued at the last close).

What each side does inside its timed run (each gets the bars already in the form it reads: a list of closes for us,
one DataFrame for both peers; a run is timed from there to its result, so the peers' feed handling counts):
- ours: a Python loop over the bars keeps both moving sums (one add and one subtract per bar), and per bar calls
  `set_clock` and `begin_bar(close)` (the engine seeds its book at the close and samples the equity curve); on a
  signal it pushes one market order event and calls `run()` to dispatch it. A last `run()` returns the result.
- backtrader: Cerebro over a PandasData feed of the same bars, `SMA` and `CrossOver` indicators, no observers
  (stdstats=False: no plotting objects), preload and runonce on (its fastest mode), a TradeAnalyzer for the count.
- backtesting: `Backtest(...).run()` over a DataFrame of the same bars, the two SMAs as `self.I` indicators
  (pandas rolling means) and its `crossover` helper in `next`; `run` also computes its statistics, as it always does.
Operations are bars. Each figure is the best of a few interleaved rounds; ratios above 1 mean we are faster.
"""

import math
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))

from _report import report, report_ratio, timed  # noqa: E402

from kelvo_zudar._native import backtest as kb  # noqa: E402

try:
    import pandas as pd
except ImportError:  # pragma: no cover - the peers venv has it
    pd = None
try:
    import backtrader as bt
except ImportError:  # pragma: no cover
    bt = None
try:
    from backtesting import Backtest, Strategy
    from backtesting.lib import crossover
except ImportError:  # pragma: no cover
    Backtest = None

N_BARS = 200_000
FAST, SLOW = 10, 30
SEED = 35
CASH = 1_000_000.0
FEE = 0.001
SIZE = 1
HALF_SPREAD = 1e-9
ROUNDS = 3
SPOT = {"kind": "spot", "base": "BTC", "quote": "USDT"}
MINUTE_NS = 60_000_000_000
START_NS = 1_577_836_800_000_000_000  # 2020-01-01T00:00:00Z


def make_bars(n=N_BARS, seed=SEED):
    """Open, high, low, close lists of a geometric random walk (no rounding, so the two means never tie)."""
    rng = random.Random(seed)
    opens, highs, lows, closes = [], [], [], []
    price = 100.0
    for _ in range(n):
        o = price
        price = o * math.exp(rng.gauss(0.0, 0.002))
        hi = max(o, price) * (1.0 + rng.random() * 0.001)
        lo = min(o, price) * (1.0 - rng.random() * 0.001)
        opens.append(o)
        highs.append(hi)
        lows.append(lo)
        closes.append(price)
    return opens, highs, lows, closes


# ---- ours ----

def ours(closes):
    engine = kb.BacktestEngine(CASH).with_fee_config(FEE).with_seed_liquidity(HALF_SPREAD, 1, 1e12)
    set_clock, begin_bar, push, run = engine.set_clock, engine.begin_bar, engine.push_event, engine.run
    fast_sum = slow_sum = 0.0
    prev_diff = None
    long = False
    oid = 0
    ts = START_NS
    for i, close in enumerate(closes):
        set_clock(ts)
        begin_bar(close, SPOT)
        fast_sum += close
        slow_sum += close
        if i >= FAST:
            fast_sum -= closes[i - FAST]
        if i >= SLOW:
            slow_sum -= closes[i - SLOW]
        if i >= SLOW - 1:
            diff = fast_sum / FAST - slow_sum / SLOW
            if prev_diff is not None:
                side = None
                if prev_diff < 0.0 < diff and not long:
                    side, long = "buy", True
                elif prev_diff > 0.0 > diff and long:
                    side, long = "sell", False
                if side is not None:
                    oid += 1
                    push({"type": "order_submitted", "timestamp_ns": ts,
                          "order": {"id": oid, "instrument": SPOT, "side": side, "type": "market",
                                    "quantity": float(SIZE), "tif": "ioc"}})
                    run()
            prev_diff = diff
        ts += MINUTE_NS
    result = run()
    return len(result.trades), result.final_nav


# ---- backtrader ----

def backtrader_run(frame):
    class SmaCross(bt.Strategy):
        def __init__(self):
            self.cross = bt.ind.CrossOver(bt.ind.SMA(period=FAST), bt.ind.SMA(period=SLOW))

        def next(self):
            if not self.position:
                if self.cross[0] > 0:
                    self.buy(size=SIZE)
            elif self.cross[0] < 0:
                self.close()

    cerebro = bt.Cerebro(stdstats=False)
    cerebro.broker.set_cash(CASH)
    cerebro.broker.setcommission(commission=FEE)
    cerebro.broker.set_coc(True)
    cerebro.adddata(bt.feeds.PandasData(dataname=frame))
    cerebro.addstrategy(SmaCross)
    cerebro.addanalyzer(bt.analyzers.TradeAnalyzer, _name="trades")
    strat = cerebro.run()[0]
    closed = strat.analyzers.trades.get_analysis().get("total", {}).get("closed", 0)
    return closed, cerebro.broker.getvalue()


# ---- backtesting ----

def backtesting_run(frame):
    def sma(values, n):
        return pd.Series(values).rolling(n).mean()

    class SmaCross(Strategy):
        def init(self):
            self.fast = self.I(sma, self.data.Close, FAST)
            self.slow = self.I(sma, self.data.Close, SLOW)

        def next(self):
            if not self.position:
                if crossover(self.fast, self.slow):
                    self.buy(size=SIZE)
            elif crossover(self.slow, self.fast):
                self.position.close()

    stats = Backtest(frame, SmaCross, cash=CASH, commission=FEE, trade_on_close=True).run()
    return int(stats["# Trades"]), float(stats["Equity Final [$]"])


def main():
    opens, highs, lows, closes = make_bars()
    sides = [("kelvo BacktestEngine", ours, (closes,))]
    if pd is not None:
        index = pd.date_range("2020-01-01", periods=N_BARS, freq="min")
        frame = pd.DataFrame({"Open": opens, "High": highs, "Low": lows, "Close": closes, "Volume": 1000.0},
                             index=index)
        if bt is not None:
            sides.append(("backtrader", backtrader_run, (frame,)))
        if Backtest is not None:
            sides.append(("backtesting", backtesting_run, (frame,)))
    best = {name: math.inf for name, _, _ in sides}
    outcome = {}
    for _ in range(ROUNDS):  # interleaved, so that a burst of load on the machine hits every side alike
        for name, fn, args in sides:
            seconds, outcome[name] = timed(fn, *args)
            best[name] = min(best[name], seconds)
    label = f"SMA({FAST}/{SLOW}) crossover"
    ours_name = sides[0][0]
    ours_trades, ours_equity = outcome[ours_name]
    report(f"{ours_name}: {label}", N_BARS, best[ours_name])
    for name, _, _ in sides[1:]:
        trades, equity = outcome[name]
        report(f"{name}: {label}", N_BARS, best[name])
        print(f"  trades: ours {ours_trades}, {name} {trades}; final equity: ours {ours_equity:.6f}, "
              f"{name} {equity:.6f}", flush=True)
        assert trades == ours_trades, (name, trades, ours_trades)
        assert math.isclose(equity, ours_equity, rel_tol=1e-9), (name, equity, ours_equity)
        report_ratio(f"  ours vs {name}: {label}", best[name] / best[ours_name])
    if len(sides) == 1:
        print("backtrader / backtesting not installed: the crossover has no reference", flush=True)


if __name__ == "__main__":
    main()
