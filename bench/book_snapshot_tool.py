"""GetBookSnapshotTool.execute over a Python book whose depth() returns 10 levels per side."""

import sys
import time

from _report import report

sys.path.append(__file__.rsplit("/bench/", 1)[0] + "/python")

from kelvo_zudar._native import trading as t  # noqa: E402

N = 200_000


class Book:
    def __init__(self):
        self.result = {
            "bids": [{"price": 100.0 - 0.5 * k, "quantity": 1.0, "order_count": 1} for k in range(1, 11)],
            "asks": [{"price": 100.0 + 0.5 * k, "quantity": 1.0, "order_count": 1} for k in range(1, 11)],
        }

    def depth(self, levels):
        return self.result


def main():
    execute = t.GetBookSnapshotTool(Book(), "BTC-USDT").execute
    args = {"levels": 10}
    t0 = time.perf_counter()
    for _ in range(N):
        execute(args)
    report("GetBookSnapshotTool.execute (10-level Python depth)", N, time.perf_counter() - t0)


if __name__ == "__main__":
    main()
