"""Market-data frames, side by side: Python json.loads plus building the same record (a dataclass with Decimal
prices and quantities and the parse time, stored in a dict as the native cache does), then the native parser +
cache update and the end-to-end run (build/bench_exchange_stream, built with KELVO_BUILD_BENCH=ON; its peer is
started from the repository root), and the native rate over the Python one per frame. Both sides report the best
of three runs (the machines here are shared and noisy).
"""
import json
import os
import subprocess
import time
from dataclasses import dataclass, field
from datetime import datetime, timezone
from decimal import Decimal, InvalidOperation
from pathlib import Path

from _report import report, report_ratio

ROOT = Path(__file__).resolve().parents[1]
N = 100_000
RUNS = 3

FRAMES = {
    "binance_depth20_documented": '{"stream":"bnbbtc@depth20@100ms","data":{"lastUpdateId":160,"bids":[["0.0024","10"]],'
                                  '"asks":[["0.0026","100"]]}}',
    "binance_ticker_documented": '{"stream":"bnbbtc@ticker","data":{"e":"24hrTicker","E":1672515782136,"s":"BNBBTC",'
                                 '"p":"0.0015","P":"250.00","w":"0.0018","x":"0.0009","c":"0.0025","Q":"10","b":"0.0024",'
                                 '"B":"10","a":"0.0026","A":"100","o":"0.0010","h":"0.0025","l":"0.0010","v":"10000",'
                                 '"q":"18","O":0,"C":86400000,"F":0,"L":18150,"n":18151}}',
}


@dataclass
class Ticker:
    symbol: str
    bid: Decimal
    ask: Decimal
    last: Decimal
    volume_24h: Decimal
    timestamp: datetime


@dataclass
class Depth:
    symbol: str
    bids: list = field(default_factory=list)
    asks: list = field(default_factory=list)
    timestamp: datetime = None


def dec(obj, key):
    v = obj.get(key)
    if not isinstance(v, str):
        return Decimal(0)
    try:
        return Decimal(v)
    except InvalidOperation:
        return Decimal(0)


def levels(value):
    out = []
    if isinstance(value, list):
        for item in value:
            if isinstance(item, list) and len(item) >= 2 and isinstance(item[0], str) and isinstance(item[1], str):
                try:
                    out.append((Decimal(item[0]), Decimal(item[1])))
                except InvalidOperation:
                    pass
    return out


def python_parse_and_cache(text, ticker_cache, depth_cache):
    msg = json.loads(text)
    data = msg["data"]
    now = datetime.now(timezone.utc)
    if "e" in data:
        t = Ticker(data.get("s", ""), dec(data, "b"), dec(data, "a"), dec(data, "c"), dec(data, "v"), now)
        ticker_cache[t.symbol] = t
    else:
        d = Depth(msg["stream"].split("@", 1)[0].upper(), levels(data.get("bids")), levels(data.get("asks")), now)
        depth_cache[d.symbol] = d


def python_rates():
    rates = {}
    for name, text in FRAMES.items():
        tickers, depths = {}, {}
        seconds = float("inf")
        for _ in range(RUNS):
            start = time.perf_counter()
            for _ in range(N):
                python_parse_and_cache(text, tickers, depths)
            seconds = min(seconds, time.perf_counter() - start)
        report(f"exchange_stream python json.loads+record {name}", N, seconds)
        rates[name] = N / seconds
    return rates


def native_rates():
    exe = ROOT / os.environ.get("KELVO_BUILD_DIR", "build") / "bench_exchange_stream"
    if not exe.exists():
        print(f"exchange_stream: {exe} not built (KELVO_BUILD_BENCH=ON)")
        return {}
    out = subprocess.run([str(exe), "--benchmark_format=json", "--benchmark_min_time=0.2",
                          f"--benchmark_repetitions={RUNS}"], cwd=ROOT, capture_output=True, text=True,
                         check=True).stdout
    best = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        name = b["name"].split("/")[1] if b["name"].startswith("ParseAndCache/") else "end_to_end"
        if name not in best or b["items_per_second"] > best[name]["items_per_second"]:
            best[name] = b
    rates = {}
    for name, b in best.items():
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        ops = int(b["iterations"]) * (500_000 if name == "end_to_end" else 1)
        report(f"exchange_stream native {name}", ops, b["real_time"] * unit * int(b["iterations"]))
        rates[name] = b["items_per_second"]
    return rates


def main():
    py = python_rates()
    nat = native_rates()
    for name, rate in py.items():
        if name in nat:
            report_ratio(f"exchange_stream native/python {name}", nat[name] / rate)


if __name__ == "__main__":
    main()
