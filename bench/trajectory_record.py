"""TrajectoryRecorder.record per bar, and flush of 100,000 bars against json.dumps(indent=2) plus a file write."""

import json
import os
import sys
import tempfile
import time

from _report import report, report_ratio

sys.path.append(__file__.rsplit("/bench/", 1)[0] + "/python")

from kelvo_zudar._native import trajectory  # noqa: E402

N = 100_000
ACTION = {"tool": "place_order", "symbol": "BTC-USDT", "side": "Buy", "quantity": 0.5}


def main():
    rec = trajectory.TrajectoryRecorder(42, "BTC-USDT", "ollama", "qwen")
    record = rec.record
    t0 = time.perf_counter()
    for i in range(N):
        record(i, i, "hold", None, None, 0.5, 1.5)
    report("TrajectoryRecorder.record (no action)", N, time.perf_counter() - t0)

    rec = trajectory.TrajectoryRecorder(42, "BTC-USDT", "ollama", "qwen")
    record = rec.record
    t0 = time.perf_counter()
    for i in range(N):
        record(i, i, "buy a little", ACTION, "filled", 0.5, 1.5)
    report("TrajectoryRecorder.record (action dict, observation)", N, time.perf_counter() - t0)

    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "run.json")
        t0 = time.perf_counter()
        rec.flush(path)
        native = time.perf_counter() - t0
        report("TrajectoryRecorder.flush (100,000 bars)", N, native)
        obj = rec.trajectory()
        t0 = time.perf_counter()
        with open(os.path.join(d, "plain.json"), "w", encoding="utf-8") as f:
            f.write(json.dumps(obj, indent=2, ensure_ascii=False))
        plain = time.perf_counter() - t0
        report("json.dumps(indent=2) + file write (100,000 bars)", N, plain)
        report_ratio("flush over json.dumps + write", plain / native)


if __name__ == "__main__":
    main()
