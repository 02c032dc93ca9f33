"""Exchange Python objects that need no network on their hot path, each beside a plain-Python equivalent:

1. TokenBucketRateLimiter.try_acquire beside a pure-Python token bucket on time.monotonic.
2. OrderLifecycleManager.register_order + update_status to filled beside a dict-based Python tracker that reads
   the same dicts with decimal.Decimal and uuid.
3. get_ticker and get_depth (20 levels per side) on a BinanceAdapter whose caches were filled by a local
   WebSocket peer (each call builds new dicts and lists).
"""
import decimal
import json
import os
import subprocess
import sys
import time
import urllib.request
import uuid
from pathlib import Path

from _report import report, report_ratio

ROOT = Path(__file__).resolve().parents[1]
sys.path.append(str(ROOT / "python"))

from kelvo_zudar._native import exchange as ex  # noqa: E402

ROUNDS = 3


def best(fn, n):
    return min(fn(n) for _ in range(ROUNDS))


# ---- 1. token bucket ----

class PyBucket:
    def __init__(self, rate):
        self.capacity = rate
        self.rate = float(rate)
        self.tokens = float(rate)
        self.last = time.monotonic()

    def try_acquire(self):
        now = time.monotonic()
        self.tokens = min(self.tokens + max(now - self.last, 0.0) * self.rate, self.capacity)
        self.last = now
        if self.tokens >= 1.0:
            self.tokens -= 1.0
            return True
        return False


def bucket_run(make):
    def run(n):
        acquire = make().try_acquire
        wall = time.perf_counter()
        for _ in range(n):
            acquire()
        return time.perf_counter() - wall
    return run


# ---- 2. tracker ----

ORDER = {"symbol": "BTCUSDT", "side": "buy", "type": "limit", "quantity": "0.010", "tif": "GTC",
         "exchange": "binance", "price": "65000.10"}
FILLED = {"status": "filled", "filled_qty": "0.010", "avg_price": "65000.10"}


class PyTracker:
    FINAL = {"filled", "cancelled", "rejected"}

    def __init__(self):
        self.active, self.history = {}, []

    def register_order(self, d):
        side = d["side"].lower()
        if side not in ("buy", "sell"):
            raise ValueError(f"invalid parse_side: {d['side']}")
        kind = d["type"].lower()
        tif = d["tif"].lower()
        if tif not in ("gtc", "ioc", "fok"):
            raise ValueError(f"invalid parse_tif: {d['tif']}")
        exchange = d["exchange"].lower()
        if exchange not in ("binance", "okx"):
            raise ValueError("invalid exchange id")
        order = {"symbol": d["symbol"], "side": side, "type": kind, "quantity": decimal.Decimal(str(d["quantity"])),
                 "tif": tif, "exchange": exchange,
                 "price": decimal.Decimal(str(d["price"])) if "price" in d else None}
        if kind == "limit" and order["price"] is None:
            raise KeyError("limit order requires 'price'")
        order_id = uuid.UUID(d["client_order_id"]) if "client_order_id" in d else uuid.uuid4()
        now = time.time()
        self.active[order_id] = {"order": order, "status": ("pending",), "created": now, "updated": now}
        return str(order_id)

    def update_status(self, order_id, d):
        key = uuid.UUID(order_id)
        status = d["status"].lower()
        fields = (decimal.Decimal(str(d["filled_qty"])), decimal.Decimal(str(d["avg_price"])))
        entry = self.active.get(key)
        if entry is None:
            raise KeyError(order_id)
        entry["status"] = (status, *fields)
        entry["updated"] = time.time()
        if status in self.FINAL:
            self.history.append(self.active.pop(key))


def tracker_run(make):
    def run(n):
        tracker = make()
        register, update = tracker.register_order, tracker.update_status
        wall = time.perf_counter()
        for _ in range(n):
            update(register(ORDER), FILLED)
        return time.perf_counter() - wall
    return run


# ---- 3. snapshot reads ----

def level(i, side):
    return [f"{67000 - i if side == 'b' else 67001 + i}.10", f"{1 + i}.500"]


TICKER = {"stream": "btcusdt@ticker", "data": {"e": "24hrTicker", "E": 1714564800250, "s": "BTCUSDT",
                                               "b": "67000.10", "a": "67000.20", "c": "67000.15", "v": "1234.00100000"}}
DEPTH = {"stream": "btcusdt@depth20@100ms", "data": {"lastUpdateId": 160, "bids": [level(i, "b") for i in range(20)],
                                                     "asks": [level(i, "a") for i in range(20)]}}


def filled_adapter():
    def start(script):
        proc = subprocess.Popen([sys.executable, str(ROOT / "tests/exchange/peers" / script)],
                                stdout=subprocess.PIPE, text=True)
        port = int(proc.stdout.readline())
        return proc, port

    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def control(port, path, payload):
        opener.open(urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=json.dumps(payload).encode()))

    rest, rest_port = start("rest_peer.py")
    rest.stdout.readline()
    ws, ws_port = start("stream_peer.py")
    control(rest_port, "/_peer/script", {"path": "/api/v3/ping", "replies": [{"status": 200, "body": "{}"}]})
    control(ws_port, "/_peer/script", {"path": "/ws", "exchange": "binance",
                                       "push": [json.dumps(TICKER), json.dumps(DEPTH)]})
    a = ex.BinanceAdapter(ex.ExchangeConfig(ex.ExchangeId.Binance, "k", "s", f"http://127.0.0.1:{rest_port}",
                                            f"ws://127.0.0.1:{ws_port}/ws"))
    a.subscribe(["BTCUSDT"])
    a.connect()
    for _ in range(500):
        if a.get_ticker("BTCUSDT") and a.get_depth("BTCUSDT"):
            break
        a.subscribe([])
        time.sleep(0.01)
    return a, (rest, ws)


def read_run(read):
    def run(n):
        wall = time.perf_counter()
        for _ in range(n):
            read("BTCUSDT")
        return time.perf_counter() - wall
    return run


def main():
    for v in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        os.environ.pop(v, None)
    n = 2_000_000
    ours = best(bucket_run(lambda: ex.TokenBucketRateLimiter(1_000_000_000)), n)
    theirs = best(bucket_run(lambda: PyBucket(1_000_000_000)), n)
    report("exchange TokenBucketRateLimiter.try_acquire", n, ours)
    report("exchange try_acquire (pure-Python token bucket)", n, theirs)
    report_ratio("exchange try_acquire: native over python", theirs / ours)

    n = 200_000
    ours = best(tracker_run(ex.OrderLifecycleManager), n)
    theirs = best(tracker_run(PyTracker), n)
    report("exchange OrderLifecycleManager register+fill", n, ours)
    report("exchange register+fill (dict tracker, Decimal, uuid)", n, theirs)
    report_ratio("exchange register+fill: native over python", theirs / ours)

    a, peers = filled_adapter()
    try:
        assert a.get_depth("BTCUSDT") and len(a.get_depth("BTCUSDT")["bids"]) == 20, "cache not filled"
        n = 1_000_000
        report("exchange get_ticker (cached, new dict per call)", n, best(read_run(a.get_ticker), n))
        n = 200_000
        report("exchange get_depth 20x20 (cached, new dict and lists)", n, best(read_run(a.get_depth), n))
        a.disconnect()
    finally:
        for p in peers:
            p.kill()
            p.wait()


if __name__ == "__main__":
    main()
