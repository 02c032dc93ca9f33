"""Memory per resting order of L1MatchingEngine: resident set growth while 1,000,000 limit orders come to rest, one
order per price level (a sparse book) and 100 orders per level (a dense book). One order dict is reused (the engine
copies what it reads), so the growth is the book's own. Printed in the rate column: bytes per resting order.
"""

import os
import subprocess
import sys

sys.path.append(__file__.rsplit("/bench/", 1)[0] + "/python")

from kelvo_zudar._native import backtest as bt  # noqa: E402

N = 1_000_000
PAGE = os.sysconf("SC_PAGE_SIZE")


def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


def per_order(per_level):
    order = {"id": 0, "instrument": {"kind": "spot", "base": "BTC", "quote": "USDT"}, "side": "buy",
             "type": "limit", "quantity": 1.0, "tif": "gtc", "price": 0.0}
    engine = bt.L1MatchingEngine()
    submit = engine.submit
    before = rss()
    for i in range(N):
        order["id"] = i
        order["price"] = 1.0 + (i // per_level) * 0.01
        submit(order)
    grown = rss() - before
    assert engine.active_order_count == N
    return grown / N


def main():
    # Each book is built in a fresh process: memory freed by an earlier book would hide the next one's growth.
    for name, per_level in (("one order per level", 1), ("100 orders per level", 100)):
        out = subprocess.run([sys.executable, __file__, str(per_level)], capture_output=True, text=True, check=True)
        b = float(out.stdout)
        print(f"{'L1 memory per resting order, ' + name:<58} {N:>9} {'':>10} {b:>14,.0f} B/order", flush=True)


if __name__ == "__main__":
    if len(sys.argv) > 1:
        print(per_order(int(sys.argv[1])))
    else:
        main()
