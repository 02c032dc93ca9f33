"""Signed Binance GET round trips against one local scripted peer, side by side: Python http.client + hmac, then the
native transport (build/bench_exchange_rest, built with KELVO_BUILD_BENCH=ON). Both keep one connection alive and
parse the JSON reply. Besides the usual line, each prints the client's own CPU time per request (the peer is
another process).
"""
import hashlib
import hmac
import http.client
import json
import os
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

from _report import report

ROOT = Path(__file__).resolve().parents[1]
N = 3000
KEY, SECRET = "bench-key", b"bench-secret"


def start_peer():
    proc = subprocess.Popen([sys.executable, str(ROOT / "tests/exchange/peers/rest_peer.py")],
                            stdout=subprocess.PIPE, text=True)
    port = int(proc.stdout.readline())
    proc.stdout.readline()
    body = json.dumps({"path": "/api/v3/account", "replies": [
        {"status": 200, "headers": [["Content-Type", "application/json"]], "body": '{"balances":[]}'}]}).encode()
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    opener.open(urllib.request.Request(f"http://127.0.0.1:{port}/_peer/script", data=body))
    return proc, port


def python_round_trips(port):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    wall, cpu = time.perf_counter(), time.process_time()
    for _ in range(N):
        query = f"symbol=BTCUSDT&timestamp={int(time.time() * 1000)}"
        sig = hmac.new(SECRET, query.encode(), hashlib.sha256).hexdigest()
        conn.request("GET", f"/api/v3/account?{query}&signature={sig}", headers={"X-MBX-APIKEY": KEY})
        json.loads(conn.getresponse().read())
    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    conn.close()
    return wall, cpu


def native_round_trips(port):
    exe = ROOT / os.environ.get("KELVO_BUILD_DIR", "build") / "bench_exchange_rest"
    if not exe.exists():
        return None
    env = dict(os.environ, KELVO_BENCH_PEER_PORT=str(port))
    out = subprocess.run([str(exe), "--benchmark_format=json"], env=env, capture_output=True, text=True, check=True)
    b = json.loads(out.stdout)["benchmarks"][0]
    scale = {"us": 1e-6, "ms": 1e-3, "ns": 1e-9, "s": 1.0}[b["time_unit"]]
    return b["iterations"], b["real_time"] * scale * b["iterations"], b["cpu_time"] * scale * b["iterations"]


def main():
    for v in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
        os.environ.pop(v, None)
    proc, port = start_peer()
    try:
        python_round_trips(port)  # warm the peer
        wall, cpu = python_round_trips(port)
        report("exchange signed GET round trip (python http.client+hmac)", N, wall)
        print(f"{'  client CPU per request (python)':<58} {cpu / N * 1e6:>9.1f} us", flush=True)
        native = native_round_trips(port)
        if native is None:
            print("native figure: build with KELVO_BUILD_BENCH=ON for build/bench_exchange_rest", flush=True)
            return
        n, wall, cpu = native
        report("exchange signed GET round trip (native)", n, wall)
        print(f"{'  client CPU per request (native)':<58} {cpu / n * 1e6:>9.1f} us", flush=True)
    finally:
        proc.kill()
        proc.wait()


if __name__ == "__main__":
    main()
