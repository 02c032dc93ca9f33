"""One backtest bar from Python: advance_bar with 10 levels, three place_order, one query_portfolio; side by side
with the same bar on the Python L1MatchingEngine and a dict account."""

import sys
import time

from _report import report, report_ratio

sys.path.append(__file__.rsplit("/bench/", 1)[0] + "/python")

from kelvo_zudar._native import backtest as bt  # noqa: E402
from kelvo_zudar._native import trading as t  # noqa: E402

BARS = 50_000
SPOT = {"kind": "spot", "base": "BTC", "quote": "USDT"}
ORDERS = [
    {"symbol": "BTC-USDT", "side": "Buy", "order_type": "Market", "quantity": 0.5},
    {"symbol": "BTC-USDT", "side": "Sell", "order_type": "Market", "quantity": 0.3},
    {"symbol": "BTC-USDT", "side": "Buy", "order_type": "Limit", "quantity": 0.2, "price": 99.0},
]


def native_bars():
    b = t.BacktestTradingBackend()
    advance, place, query = b.advance_bar, b.place_order, b.query_portfolio
    t0 = time.perf_counter()
    for i in range(BARS):
        advance(100.0 + (i % 7) * 0.1, 0.5, 10, 1.0)
        for o in ORDERS:
            place(o)
        query()
    return time.perf_counter() - t0


class DictAccount:
    def __init__(self):
        self.cash = 100000.0
        self.positions = {}
        self.next_id = 1
        self.engine = bt.L1MatchingEngine()

    def order(self, side, kind, qty, price=None):
        o = {"id": self.next_id, "instrument": SPOT, "side": side, "type": kind, "quantity": qty, "tif": "gtc"}
        if price is not None:
            o["price"] = price
        self.next_id += 1
        return o

    def advance(self, mid, half, levels, size):
        self.engine = bt.L1MatchingEngine()
        for k in range(1, levels + 1):
            self.engine.submit(self.order("sell", "limit", size, mid + half * k))
            self.engine.submit(self.order("buy", "limit", size, mid - half * k))

    def place(self, side, kind, qty, price=None):
        res = self.engine.submit(self.order(side.lower(), kind.lower(), qty, price))
        pos = self.positions.setdefault("BTC-USDT", [0.0, 0.0])
        for f in res["fills"]:
            n = f["price"] * f["quantity"]
            if f["taker_side"] == "BUY":
                self.cash -= n
                new = pos[0] + f["quantity"]
                pos[1] = (n + pos[1] * pos[0]) / new if new else 0.0
                pos[0] = new
            else:
                self.cash += n
                pos[0] -= f["quantity"]
        return {"order_id": f"bt-{self.next_id - 1}", "status": "Filled" if res["is_filled"] else "Submitted"}

    def query(self):
        d = self.engine.depth(1)
        bid = d["bids"][0]["price"] if d["bids"] else 0.0
        ask = d["asks"][0]["price"] if d["asks"] else 0.0
        mark = (bid + ask) * 0.5 if bid > 0 and ask > 0 else (bid or ask)
        return {"balance": {"currencies": [{"currency": "USDT", "free": self.cash, "locked": 0.0}]},
                "positions": [{"symbol": s, "quantity": q, "entry_price": a,
                               "unrealized_pnl": q * (mark - a) if mark > 0 and a > 0 else 0.0}
                              for s, (q, a) in self.positions.items()]}


def python_bars():
    acc = DictAccount()
    t0 = time.perf_counter()
    for i in range(BARS):
        acc.advance(100.0 + (i % 7) * 0.1, 0.5, 10, 1.0)
        acc.place("Buy", "Market", 0.5)
        acc.place("Sell", "Market", 0.3)
        acc.place("Buy", "Limit", 0.2, 99.0)
        acc.query()
    return time.perf_counter() - t0


def main():
    native = native_bars()
    report("BacktestTradingBackend bar (10 levels, 3 orders, 1 query)", BARS, native)
    plain = python_bars()
    report("same bar on L1MatchingEngine + dict account", BARS, plain)
    report_ratio("native over L1MatchingEngine + dict", plain / native)


if __name__ == "__main__":
    main()
