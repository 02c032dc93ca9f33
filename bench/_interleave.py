"""One build against another on the same machine: runs the given benchmark scripts alternately with this checkout's
package and with a reference package folder (for example a build of main made elsewhere), `--runs` times each, and
prints the best rate of every figure for both and their ratio. Alternating keeps a burst of load on a shared machine
from favouring one side.

usage: python3 bench/_interleave.py REF_PYTHON_DIR [--runs N] bench/l1_submit.py [bench/oms_ledger.py ...]
"""
import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OWN_PYTHON = os.path.join(os.path.dirname(HERE), "python")
RATE = re.compile(r"^(?P<name>.+?)\s+\d+\s+[0-9.]+s\s+(?P<rate>[0-9,]+) ops/s$")
RATIO = re.compile(r"^(?P<name>.+?)\s+(?P<rate>[0-9.]+)x$")


def figures(script, python_dir):
    env = dict(os.environ, PYTHONPATH=python_dir)
    out = subprocess.run([sys.executable, script], env=env, cwd=HERE, capture_output=True, text=True, check=True)
    for line in out.stdout.splitlines():
        m = RATE.match(line.strip()) or RATIO.match(line.strip())
        if m:
            yield m.group("name").strip(), float(m.group("rate").replace(",", "")), m.re is RATIO


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("ref_python", help="the reference build's package folder (the one holding kelvo_zudar/)")
    ap.add_argument("scripts", nargs="+")
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    best = {}  # (name, side) -> best rate; higher is better for rates and for ratios alike
    kinds = {}
    order = []
    for _ in range(a.runs):
        for script in a.scripts:
            for side, folder in (("new", OWN_PYTHON), ("ref", a.ref_python)):
                for name, rate, is_ratio in figures(os.path.abspath(script), folder):
                    if name not in kinds:
                        kinds[name] = is_ratio
                        order.append(name)
                    best[(name, side)] = max(best.get((name, side), 0.0), rate)
    print(f"best of {a.runs} interleaved runs; new = {OWN_PYTHON}, ref = {a.ref_python}")
    for name in order:
        new, ref = best.get((name, "new")), best.get((name, "ref"))
        if not new or not ref:
            continue
        if kinds[name]:
            print(f"{name:<58} new {new:>8.1f}x  ref {ref:>8.1f}x")
        else:
            print(f"{name:<58} new {1e9 / new:>8.0f} ns  ref {1e9 / ref:>8.0f} ns  {new / ref:>5.2f}x")


if __name__ == "__main__":
    main()
