"""record_trade throughput: the native compliance module against a pure-Python reference doing the same work per
trade (validation, an audit event with a UUID and UTC time, the compact JSON line with a SHA-256 chain hash from
hashlib, open + one append write + os.fdatasync + close of the day file, the trade kept in memory). Run once on disk
and once on tmpfs. One line per figure: name, operations, seconds, ops/s.

    PYTHONPATH=python python3 bench/compliance_record.py [trades] [disk_dir] [tmpfs_dir]
"""
import gc
import hashlib
import json
import os
import shutil
import sys
import tempfile
import time
import uuid
from datetime import datetime, timezone

from _report import report

from kelvo_zudar._native import compliance

N = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
DISK = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build")
TMPFS = sys.argv[3] if len(sys.argv) > 3 else "/dev/shm"


def trades(n):
    return [{"strategy_id": "strat-1", "symbol": "BTC-USDT", "side": "buy" if i % 2 else "sell",
             "quantity": 0.5 + i % 7, "price": 50_000.0 + i % 1000, "fee": 0.25, "fee_currency": "USDT",
             "exchange": "BINANCE", "realized_pnl": float(i % 11 - 5)} for i in range(n)]


class PythonReference:
    """The same work in Python: the line is the compact JSON of the event with its chain hashes filled in."""

    def __init__(self, storage):
        self.dir = os.path.join(storage, "audit_logs")
        os.makedirs(self.dir, exist_ok=True)
        self.last_hash = ""
        self.trades = []
        self.events = []

    def record_trade(self, t):
        q, p = float(t["quantity"]), float(t["price"])
        if not q > 0 or not p > 0:
            raise ValueError("invalid trade")
        notional = q * p
        now = datetime.now(timezone.utc)
        trade_id = str(uuid.uuid4())
        event = {"event_id": str(uuid.uuid4()), "timestamp": now.isoformat().replace("+00:00", "Z"),
                 "event_type": "TradeExecuted", "actor": t["strategy_id"], "action": "trade_executed",
                 "resource_type": "trade", "resource_id": trade_id,
                 "details": {"fee": t["fee"], "notional": notional, "price": p, "quantity": q,
                             "side": "Buy" if t["side"].lower() == "buy" else "Sell", "symbol": t["symbol"]},
                 "previous_hash": self.last_hash, "event_hash": "", "ip_address": None, "session_id": None}
        blank = json.dumps(event, separators=(",", ":"), ensure_ascii=False)
        event["event_hash"] = hashlib.sha256((blank + self.last_hash).encode()).hexdigest()
        line = (json.dumps(event, separators=(",", ":"), ensure_ascii=False) + "\n").encode()
        path = os.path.join(self.dir, now.strftime("%Y-%m-%d") + ".jsonl")
        fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o666)
        try:
            if os.write(fd, line) != len(line):
                raise OSError("short write")
            os.fdatasync(fd)
        finally:
            os.close(fd)
        self.last_hash = event["event_hash"]
        self.events.append(event)
        self.trades.append(dict(t, trade_id=trade_id, notional_value=notional))


def run(name, make, where):
    storage = tempfile.mkdtemp(prefix="kelvo_compliance_bench_", dir=where)
    try:
        m = make(storage)
        batch = trades(N)
        gc.collect()
        start = time.perf_counter()
        for t in batch:
            m.record_trade(t)
        seconds = time.perf_counter() - start
        report(name, N, seconds)
        return seconds
    finally:
        shutil.rmtree(storage, ignore_errors=True)


def main():
    config = compliance.ComplianceConfig("bench", "USDT", 1e12, 1e12, 1.0, 7, [])
    for label, where in (("disk", DISK), ("tmpfs", TMPFS)):
        native = run(f"compliance record_trade native ({label})",
                     lambda s: compliance.ComplianceModule(config, s), where)
        python = run(f"compliance record_trade python reference ({label})", PythonReference, where)
        print(f"{'':<58} native is {python / native:.2f}x the reference on {label}")


if __name__ == "__main__":
    main()
