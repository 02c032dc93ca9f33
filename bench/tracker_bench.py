"""LocalTracker.log_metric x 100,000 plus one flush, against the same metric lines made with json.dumps and
appended to a file in Python. One line per figure: name, operations, seconds, ops/s."""

import json
import os
import sys
import tempfile
import time

from _report import report

sys.path.append(__file__.rsplit("/bench/", 1)[0] + "/python")

from kelvo_zudar._native import tracker  # noqa: E402

N = 100_000


def python_reference(path):
    pending = []
    for step in range(N):
        now = time.time_ns()
        pending.append(("loss", 0.25 + step * 1e-6, step, now))
    with open(path, "a", encoding="utf-8") as f:
        for key, value, step, now in pending:
            f.write(json.dumps({"key": key, "value": {"Scalar": value}, "step": step,
                                "timestamp": {"secs_since_epoch": now // 10**9, "nanos_since_epoch": now % 10**9}},
                               separators=(",", ":")) + "\n")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        t = tracker.LocalTracker(tmp)
        log = t.log_metric
        t0 = time.perf_counter()
        for step in range(N):
            log("loss", 0.25 + step * 1e-6, step)
        t.flush()
        native = time.perf_counter() - t0

        t0 = time.perf_counter()
        python_reference(os.path.join(tmp, "reference.jsonl"))
        python = time.perf_counter() - t0

    report("tracker.log_metric + flush (native)", N, native)
    report("tracker.log_metric + flush (python json.dumps reference)", N, python)
    print(f"# native is {python / native:.1f}x the reference", flush=True)


if __name__ == "__main__":
    main()
