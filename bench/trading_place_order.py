"""PlaceOrderTool.execute from Python, direct mode on the mock back end, side by side with the same steps in plain
Python (json round trip of the request, dict-based limits, mock bookkeeping, json round trip of the acknowledgement).
"""

import json
import sys
import time

from _report import report, report_ratio

sys.path.append(__file__.rsplit("/bench/", 1)[0] + "/python")

from kelvo_zudar._native import trading as t  # noqa: E402

N = 200_000
ORDER = {"symbol": "BTC-USDT", "side": "Buy", "order_type": "Limit", "quantity": 0.001, "price": 50000.0}


class PlainMock:
    """The mock account and the tool's checks written in plain Python."""

    def __init__(self):
        self.balances = {"USDT": 10000.0, "BTC": 0.1}
        self.positions = {"BTC-USDT": {"quantity": 0.1, "entry_price": 50000.0}}
        self.log = []
        self.counter = 0
        self.limits = {"max_order_notional": 1e9, "max_position_abs": 1e9, "allowed_symbols": ["BTC-USDT"]}

    def execute(self, args):
        req = json.loads(json.dumps(args))
        for key in ("symbol", "side", "quantity"):
            if key not in req:
                raise ValueError(f"missing field `{key}`")
        req.setdefault("order_type", "Limit")
        req.setdefault("time_in_force", "GTC")
        lim = self.limits
        if req["symbol"] not in lim["allowed_symbols"]:
            raise RuntimeError("symbol")
        price = req.get("price")
        if price is not None and req["quantity"] * price > lim["max_order_notional"]:
            raise RuntimeError("notional")
        sign = 1.0 if req["side"] == "Buy" else -1.0
        pos = self.positions.get(req["symbol"], {"quantity": 0.0, "entry_price": 0.0})
        if abs(pos["quantity"] + sign * req["quantity"]) > lim["max_position_abs"]:
            raise RuntimeError("position")
        self.counter += 1
        ack = {"order_id": f"MOCK-{self.counter}", "symbol": req["symbol"], "side": req["side"],
               "quantity": req["quantity"], "status": "Filled", "timestamp_ms": int(time.time() * 1000)}
        self.log.append(ack)
        base, quote = req["symbol"].split("-", 1)
        px = price if price is not None else 50000.0
        self.balances[quote] = self.balances.get(quote, 0.0) - sign * req["quantity"] * px
        self.balances[base] = self.balances.get(base, 0.0) + sign * req["quantity"]
        q, p = sign * req["quantity"], pos["quantity"]
        if q > 0 and p > 0:
            pos["entry_price"] = (q * px + p * pos["entry_price"]) / (q + p)
        pos["quantity"] = q + p
        self.positions[req["symbol"]] = pos
        return json.loads(json.dumps(ack, sort_keys=True))


def timed(fn):
    t0 = time.perf_counter()
    for _ in range(N):
        fn(ORDER)
    return time.perf_counter() - t0


def main():
    tool = t.PlaceOrderTool(t.MockTradingBackend(), "direct",
                            t.RiskLimits(max_order_notional=1e9, max_position_abs=1e9, allowed_symbols=["BTC-USDT"]))
    native = timed(tool.execute)
    report("PlaceOrderTool.execute (direct, mock)", N, native)
    plain = timed(PlainMock().execute)
    report("same steps in plain Python", N, plain)
    report_ratio("native over plain Python", plain / native)


if __name__ == "__main__":
    main()
