"""verify_audit_integrity over a store of many events: it re-reads every audit line from disk and re-hashes it (and
the in-memory chain of the module that wrote them). The store is built on tmpfs by recording the trades. One line
per figure: name, operations, seconds, ops/s.

    PYTHONPATH=python python3 bench/compliance_verify.py [events] [tmpfs_dir]
"""
import gc
import os
import shutil
import sys
import tempfile
import time

from _report import report

from kelvo_zudar._native import compliance

N = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
WHERE = sys.argv[2] if len(sys.argv) > 2 else "/dev/shm"


def main():
    config = compliance.ComplianceConfig("bench", "USDT", 1e12, 1e12, 1.0, 7, [])
    storage = tempfile.mkdtemp(prefix="kelvo_compliance_verify_", dir=WHERE)
    try:
        writer = compliance.ComplianceModule(config, storage)
        t = {"strategy_id": "strat-1", "symbol": "BTC-USDT", "side": "buy", "quantity": 1.5, "price": 50_000.5,
             "fee": 0.25, "fee_currency": "USDT", "exchange": "BINANCE"}
        for _ in range(N):
            writer.record_trade(t)
        gc.collect()

        fresh = compliance.ComplianceModule(config, storage)  # nothing in memory: the files alone
        start = time.perf_counter()
        ok = fresh.verify_audit_integrity()
        report("compliance verify_audit_integrity (files only)", N, time.perf_counter() - start)
        assert ok

        start = time.perf_counter()
        ok = writer.verify_audit_integrity()
        report("compliance verify_audit_integrity (memory + files)", N, time.perf_counter() - start)
        assert ok
    finally:
        shutil.rmtree(storage, ignore_errors=True)


if __name__ == "__main__":
    main()
