"""Risk engine throughput from Python: DefaultRiskEngine.check_order on a three-position portfolio dict, side by
side with the same six checks written in pure Python (the same dict reading, the same rules), and metrics() with a
full 252-value PnL window. One line per figure: name, operations, seconds, ops/s."""
import gc
import math
import time

from _report import report

from kelvo_zudar._native import risk

N = 200_000

ORDER = {"id": 7, "symbol": "BTC/USDT", "side": "buy", "type": "limit", "quantity": 0.25, "tif": "gtc",
         "price": 42_000.0}
PORTFOLIO = {
    "base_currency": "USDT",
    "commission_rate": 0.001,
    "cash": {"USDT": 250_000.0},
    "positions": {
        "BTC/USDT": {"quantity": 1.5, "avg_cost": 40_000.0, "market_price": 42_000.0},
        "ETH/USDT": {"quantity": -10.0, "avg_cost": 2_300.0, "market_price": 2_250.0},
        "SOL/USDT": {"quantity": 300.0, "avg_cost": 95.0, "market_price": 101.5},
    },
}


class PyRiskEngine:
    """The reference: the engine's dict readers and six ordered checks, in plain Python."""

    SIDES = {"buy": 1.0, "sell": -1.0}
    TIFS = {"gtc", "ioc", "fok", "gfd", "fak"}

    def __init__(self, config):
        self.c = config
        self.daily = 0.0
        self.peak = 0.0
        self.breaker_active = False
        self.triggered_at = 0

    @staticmethod
    def _field(d, key, kind):
        if key not in d:
            raise KeyError(f"missing '{key}'")
        v = d[key]
        try:
            if kind is str:
                if not isinstance(v, str):
                    raise TypeError
                return v
            if kind is int:
                if not isinstance(v, int) or v < 0 or v >= 1 << 64:
                    raise TypeError
                return v
            return float(v)
        except (TypeError, ValueError, OverflowError):
            raise ValueError(f"field '{key}' has wrong type or value") from None

    @staticmethod
    def _spot(symbol):
        base, slash, quote = symbol.partition("/")
        return (base, quote) if slash else (symbol, "USDT")

    def _order(self, d):
        f = self._field
        f(d, "id", int)
        instrument = self._spot(f(d, "symbol", str))
        side_text = f(d, "side", str)
        sign = self.SIDES.get(side_text.lower())
        if sign is None:
            raise ValueError(f"invalid parse_side: {side_text}")
        kind = f(d, "type", str)
        q = f(d, "quantity", float)
        if not math.isfinite(q):
            q = 0.0
        if q < 0.0:
            raise ValueError("field 'quantity' has wrong type or value")
        tif = f(d, "tif", str)
        if tif.lower() not in self.TIFS:
            raise ValueError(f"invalid parse_tif: {tif}")
        kind = kind.lower()
        price = None
        if kind == "limit":
            price = f(d, "price", float)
            if not math.isfinite(price) or price < 0.0:
                price = 0.0
        elif kind != "market":
            raise ValueError(f"unsupported order type: {kind} (RiskEngine input only accepts 'market' / 'limit')")
        return instrument, sign * q, q, price

    def _portfolio(self, d):
        f = self._field
        base = f(d, "base_currency", str)[:3]
        f(d, "commission_rate", float)
        cash = {}
        for ccy, amount in d.get("cash", {}).items():
            key = ccy[:3]
            cash[key] = cash.get(key, 0) + int(float(amount) * 1e6)
        positions = {}
        for symbol, p in d.get("positions", {}).items():
            q = f(p, "quantity", float)
            if not math.isfinite(q):
                q = 0.0
            f(p, "avg_cost", float)
            mp = p.get("market_price")
            if mp is not None:
                mp = float(mp)
                if not math.isfinite(mp) or mp < 0.0:
                    mp = 0.0
            if abs(q) >= 2.0 ** -52:
                positions[self._spot(symbol)] = (q, mp)
        nav = sum(cash.values()) + sum(int(mp * q * 1e6) for q, mp in positions.values() if mp is not None)
        return base, cash, positions, nav

    def check_order(self, order_dict, portfolio_dict):
        instrument, step, q, price = self._order(order_dict)
        base, cash, positions, nav_micros = self._portfolio(portfolio_dict)
        c = self.c
        if self.breaker_active:
            now = int(time.time())
            if now - self.triggered_at <= c["cooldown"]:
                return ("Reject", "CircuitBreakerActive", now + c["cooldown"])
            self.breaker_active = False
        if price is not None and price * q > c["max_order_value"]:
            return ("Reject", "OrderTooLarge", price * q)
        held = positions.get(instrument, (0.0, None))[0]
        if abs(held + step) > c["max_position"]:
            return ("Reject", "PositionLimitExceeded", f"{instrument[0]}/{instrument[1]}")
        base_cash = cash.get(base, 0) / 1e6
        if base_cash <= 0.0:
            return ("Reject", "InsufficientMargin", base_cash)
        nav = nav_micros / 1e6
        leverage = nav / base_cash
        if leverage > c["max_leverage"]:
            return ("Reject", "MaxLeverageExceeded", leverage)
        if not self.peak > 0.0:
            return ("Allow",)
        drop = self.peak - self.daily
        d = 0.0 if drop <= 0.0 else (1.0 if nav + drop <= 0.0 else drop / (nav + drop))
        if d > c["max_drawdown"]:
            return ("Reject", "MaxDrawdownExceeded", d)
        if d > 0.8 * c["max_drawdown"]:
            return ("Warn", f"drawdown approaching limit: {d * 100:.1f}%")
        return ("Allow",)


def timed(fn, n):
    gc.disable()
    try:
        t0 = time.perf_counter()
        fn(n)
        return time.perf_counter() - t0
    finally:
        gc.enable()


def best_of(fn, n, repeats=7):
    return min(timed(fn, n) for _ in range(repeats))


def main():
    engine = risk.DefaultRiskEngine(risk.RiskConfig())
    reference = PyRiskEngine({"max_order_value": 50_000.0, "max_position": 100_000.0, "max_leverage": 5.0,
                              "max_drawdown": 0.15, "cooldown": 3600})
    assert engine.check_order(ORDER, PORTFOLIO).kind == reference.check_order(ORDER, PORTFOLIO)[0] == "Allow"

    def native(n, check=engine.check_order, o=ORDER, p=PORTFOLIO):
        for _ in range(n):
            check(o, p)

    def python(n, check=reference.check_order, o=ORDER, p=PORTFOLIO):
        for _ in range(n):
            check(o, p)

    # Side by side: the two run in alternation, so a busy machine slows both alike; the best round of each counts.
    native_s = python_s = math.inf
    for _ in range(7):
        native_s = min(native_s, timed(native, N))
        python_s = min(python_s, timed(python, N // 4) * 4)
    report("DefaultRiskEngine.check_order (3 positions)", N, native_s)
    report("pure-Python six checks (3 positions)", N, python_s)
    print(f"{'check_order speed-up over pure Python':<58} {python_s / native_s:>9.1f}x", flush=True)

    full = risk.DefaultRiskEngine(risk.RiskConfig(max_daily_loss=1e18))
    for i in range(300):
        full.update_daily_pnl(((i * 7919) % 201 - 100) * 1.5)

    def metrics(n, m=full.metrics, p=PORTFOLIO):
        for _ in range(n):
            m(p)

    report("DefaultRiskEngine.metrics (252-value window, 3 positions)", N, best_of(metrics, N))


if __name__ == "__main__":
    main()
