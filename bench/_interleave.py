"""One build against another on the same machine: runs the given benchmark scripts alternately with this checkout's
package and with a reference package folder (for example a build of main made elsewhere), `--runs` times each, and
prints the best rate of every figure for both and their ratio. Alternating keeps a burst of load on a shared machine
from favouring one side.

usage: python3 bench/_interleave.py REF_PYTHON_DIR [--runs N] bench/l1_submit.py [bench/oms_ledger.py ...]

With --python (given twice or more) it compares interpreters instead: this checkout's package run by each named
interpreter in turn (each loads its own module from python/kelvo_zudar/, built by `PYTHON=... bash scripts/setup.sh`),
printing the best time of every figure per interpreter, one column each:

       python3 bench/_interleave.py --python python3 --python .venv-3.13/bin/python --runs 5 bench/l1_submit.py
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


def figures(script, python_dir, interpreter=sys.executable):
    env = dict(os.environ, PYTHONPATH=python_dir)
    out = subprocess.run([interpreter, script], env=env, cwd=HERE, capture_output=True, text=True, check=True)
    for line in out.stdout.splitlines():
        m = RATE.match(line.strip()) or RATIO.match(line.strip())
        if m:
            yield m.group("name").strip(), float(m.group("rate").replace(",", "")), m.re is RATIO


def version_of(interpreter):
    out = subprocess.run([interpreter, "-c", "import sys; print(sys.version.split()[0])"], capture_output=True,
                         text=True, check=True)
    return out.stdout.strip()


def by_interpreter(interpreters, scripts, runs):
    names = [version_of(i) for i in interpreters]
    best = {}  # (figure, interpreter) -> best rate
    kinds = {}
    order = []
    for _ in range(runs):
        for script in scripts:
            for interpreter in interpreters:
                for name, rate, is_ratio in figures(os.path.abspath(script), OWN_PYTHON, interpreter):
                    if name not in kinds:
                        kinds[name] = is_ratio
                        order.append(name)
                    best[(name, interpreter)] = max(best.get((name, interpreter), 0.0), rate)
    print(f"best of {runs} interleaved runs of {OWN_PYTHON}")
    print(f"{'figure':<40}" + "".join(f"{'CPython ' + n:>16}" for n in names))
    for name in order:
        cells = []
        for interpreter in interpreters:
            rate = best.get((name, interpreter))
            if not rate:
                cells.append(f"{'-':>16}")
            elif kinds[name]:
                cells.append(f"{rate:>15.1f}x")
            else:
                cells.append(f"{1e9 / rate:>13,.0f} ns")
        print(f"{name:<40}" + "".join(cells))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--python", action="append", default=[], help="an interpreter to compare (twice or more)")
    ap.add_argument("args", nargs="+", metavar="[REF_PYTHON_DIR] SCRIPT")
    a = ap.parse_intermixed_args()  # options may come between the folder and the scripts
    if a.python:  # the scripts run in bench/: paths are taken from here
        by_interpreter([os.path.abspath(p) if os.sep in p else p for p in a.python], a.args, a.runs)
        return
    a.ref_python, a.scripts = a.args[0], a.args[1:]
    if not a.scripts:
        ap.error("a reference package folder and at least one script")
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
