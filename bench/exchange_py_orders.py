"""The Python exchange adapter objects on their hot paths.

1. BinanceAdapter.place_order + cancel_order against one local scripted peer, side by side with a Python stdlib
   client sending the same signed requests (hmac, urllib.parse, uuid, http.client keep-alive) to the same peer.
   One operation is one place plus one cancel.
2. The order-dict conversion alone: a dict refused at its last check (meta), so no request is made.
"""
import json
import os
import sys
import time
import urllib.request
from pathlib import Path

from _report import report, report_ratio

ROOT = Path(__file__).resolve().parents[1]
sys.path.append(str(ROOT / "python"))

from exchange_orders import KEY, SECRET, python_round_trips, start_peer  # noqa: E402
from kelvo_zudar._native import exchange as ex  # noqa: E402

N = 1500
ROUNDS = 3
M = 300_000


def control(port, path, payload):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    opener.open(urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=json.dumps(payload).encode()))


def script(port, path, body):
    control(port, "/_peer/script", {"path": path, "replies": [
        {"status": 200, "headers": [["Content-Type", "application/json"]], "body": body}]})


def fresh_peer(port):
    """Forgets the requests recorded so far (a peer holding thousands of them answers more slowly), then scripts
    the replies again: each run meets the same peer."""
    control(port, "/_peer/reset", {})
    script(port, "/api/v3/ping", "{}")
    script(port, "/api/v3/order", '{"orderId":28}')


def adapter(port):
    base = f"http://127.0.0.1:{port}"
    a = ex.BinanceAdapter(ex.ExchangeConfig(ex.ExchangeId.Binance, KEY, SECRET.decode(), base, "ws://127.0.0.1:9/ws",
                                            fapi_base_url=base))
    a.connect()
    return a


ORDER = {"symbol": "BTCUSDT", "side": "buy", "type": "limit", "quantity": "0.010", "tif": "GTC", "price": "65000.10"}


def native_round_trips(a, n):
    wall = time.perf_counter()
    for _ in range(n):
        a.cancel_order(a.place_order(ORDER))
    return time.perf_counter() - wall


def conversions(a, m):
    refused = dict(ORDER, client_order_id="0191d2a8-7c1e-7b3a-9f00-0123456789ab", meta={"k": 1})
    wall = time.perf_counter()
    for _ in range(m):
        try:
            a.place_order(refused)
        except TypeError:
            pass
    return time.perf_counter() - wall


def main():
    for v in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        os.environ.pop(v, None)
    proc, port = start_peer()
    try:
        fresh_peer(port)
        a = adapter(port)
        python_round_trips(port, 200)  # warm both clients and the peer
        native_round_trips(a, 200)
        py_wall = native_wall = float("inf")
        for _ in range(ROUNDS):  # interleaved rounds on a fresh peer each; the best of each side
            fresh_peer(port)
            py_wall = min(py_wall, python_round_trips(port, N))
            fresh_peer(port)
            native_wall = min(native_wall, native_round_trips(a, N))
        report("exchange py place+cancel (python http.client+hmac)", N, py_wall)
        report("exchange py place+cancel (BinanceAdapter)", N, native_wall)
        report_ratio("exchange py place+cancel: adapter over python", py_wall / native_wall)
        report("exchange py order-dict conversion (refused at meta)", M, conversions(a, M))
        a.disconnect()
    finally:
        proc.kill()
        proc.wait()


if __name__ == "__main__":
    main()
