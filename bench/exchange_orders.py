"""Binance place + cancel round trips against one local scripted peer, side by side: Python http.client + hmac
sending the same signed requests (POST /api/v3/order with the form body under the signature, then DELETE
/api/v3/order by origClientOrderId), then the native adapter's send_order + cancel_order
(build/bench_exchange_orders, built with KELVO_BUILD_BENCH=ON). Both keep one connection alive and parse the JSON
replies. One operation is one place plus one cancel.
"""
import hashlib
import hmac
import http.client
import json
import os
import subprocess
import sys
import time
import urllib.parse
import urllib.request
import uuid
from pathlib import Path

from _report import report, report_ratio

ROOT = Path(__file__).resolve().parents[1]
N = 1500
KEY = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A"
SECRET = b"NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j"


def start_peer():
    proc = subprocess.Popen([sys.executable, str(ROOT / "tests/exchange/peers/rest_peer.py")],
                            stdout=subprocess.PIPE, text=True)
    port = int(proc.stdout.readline())
    proc.stdout.readline()
    body = json.dumps({"path": "/api/v3/order", "replies": [
        {"status": 200, "headers": [["Content-Type", "application/json"]], "body": '{"orderId":28}'}]}).encode()
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    opener.open(urllib.request.Request(f"http://127.0.0.1:{port}/_peer/script", data=body))
    return proc, port


def signed(query, body=""):
    query = f"{query}&timestamp={int(time.time() * 1000)}" if query else f"timestamp={int(time.time() * 1000)}"
    return f"{query}&signature={hmac.new(SECRET, (query + body).encode(), hashlib.sha256).hexdigest()}"


def python_round_trips(port, n):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    headers = {"X-MBX-APIKEY": KEY}
    form = dict(headers, **{"Content-Type": "application/x-www-form-urlencoded"})
    wall = time.perf_counter()
    for _ in range(n):
        client_id = str(uuid.uuid4())
        body = urllib.parse.urlencode([("symbol", "BTCUSDT"), ("side", "BUY"), ("type", "LIMIT"),
                                       ("timeInForce", "GTC"), ("quantity", "0.010"), ("price", "65000.10"),
                                       ("newClientOrderId", client_id)])
        conn.request("POST", f"/api/v3/order?{signed('', body)}", body=body, headers=form)
        json.loads(conn.getresponse().read())
        query = urllib.parse.urlencode([("symbol", "BTCUSDT"), ("origClientOrderId", client_id)])
        conn.request("DELETE", f"/api/v3/order?{signed(query)}", headers=headers)
        json.loads(conn.getresponse().read())
    wall = time.perf_counter() - wall
    conn.close()
    return wall


def native_round_trips(port):
    exe = ROOT / os.environ.get("KELVO_BUILD_DIR", "build") / "bench_exchange_orders"
    if not exe.exists():
        return None
    env = dict(os.environ, KELVO_BENCH_PEER_PORT=str(port))
    out = subprocess.run([str(exe), "--benchmark_format=json", "--benchmark_filter=RoundTrip"], env=env,
                         capture_output=True, text=True, check=True)
    b = json.loads(out.stdout)["benchmarks"][0]
    scale = {"us": 1e-6, "ms": 1e-3, "ns": 1e-9, "s": 1.0}[b["time_unit"]]
    return b["iterations"], b["real_time"] * scale * b["iterations"]


def main():
    for v in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
        os.environ.pop(v, None)
    proc, port = start_peer()
    try:
        python_round_trips(port, 200)  # warm the peer
        wall = python_round_trips(port, N)
        report("exchange place+cancel round trip (python http.client+hmac)", N, wall)
        native = native_round_trips(port)
        if native is None:
            print("native figure: build with KELVO_BUILD_BENCH=ON for build/bench_exchange_orders", flush=True)
            return
        n, nwall = native
        report("exchange place+cancel round trip (native adapter)", n, nwall)
        report_ratio("exchange place+cancel: native over python", (n / nwall) / (N / wall))
    finally:
        proc.kill()
        proc.wait()


if __name__ == "__main__":
    main()
