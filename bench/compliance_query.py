"""query_trades({}) over many recorded trades: every trade comes back as a 21-key dict. One line per figure: name,
operations, seconds, ops/s.

    PYTHONPATH=python python3 bench/compliance_query.py [trades] [tmpfs_dir]
"""
import gc
import shutil
import sys
import tempfile
import time

from _report import report

from kelvo_zudar._native import compliance

N = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
WHERE = sys.argv[2] if len(sys.argv) > 2 else "/dev/shm"


def main():
    config = compliance.ComplianceConfig("bench", "USDT", 1e12, 1e12, 1.0, 7, [])
    storage = tempfile.mkdtemp(prefix="kelvo_compliance_query_", dir=WHERE)
    try:
        m = compliance.ComplianceModule(config, storage)
        for i in range(N):
            m.record_trade({"strategy_id": "strat-1", "symbol": "BTC-USDT", "side": "buy", "quantity": 1 + i % 5,
                            "price": 50_000.5, "fee": 0.25, "fee_currency": "USDT", "exchange": "BINANCE",
                            "realized_pnl": 1.0, "execution_time": "2024-05-17T10:00:00.120Z"})
        gc.collect()
        start = time.perf_counter()
        rows = m.query_trades({})
        seconds = time.perf_counter() - start
        assert len(rows) == N
        report("compliance query_trades({}) (one call, trades returned)", N, seconds)
        print(f"{'':<58} one call over {N} trades: {seconds:.3f} s")
    finally:
        shutil.rmtree(storage, ignore_errors=True)


if __name__ == "__main__":
    main()
