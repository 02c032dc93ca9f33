"""Walk-forward index utilities on a million positions: the fold split against plain Python dicts of the bounds;
purge, leakage and embargo from Python lists, against the NumPy equivalent (list -> array -> list, conversions
included) and plain Python. One line per figure: name,
operations (positions read), seconds, ops/s; then the native rate over each reference."""
import gc
import math
import time

import numpy as np
from _report import report, report_ratio

from kelvo_zudar._native import walk_forward as wf

N = 1_000_000
ROUNDS = 5
TRAIN = list(range(N))
TEST = list(range(N + 20, 2 * N + 20))  # a time-ordered test block after the training block
HORIZON = 15
LAG = 25
PCT = 0.01


def py_purge(train, test, h):
    cutoff = max(min(test) - h, 0)
    return [p for p in train if p < cutoff]


def np_purge(train, test, h):
    t = np.asarray(train, dtype=np.uint64)
    lo = int(np.asarray(test, dtype=np.uint64).min())
    cutoff = lo - h if lo >= h else 0
    return t[t < cutoff].tolist()


def py_leakage(train, test, lag):
    shared = set(train) & set(test)
    if shared:
        return True, [(p, p) for p in shared]
    hi, lo = max(train), min(test)
    gap = lo - hi if lo >= hi else 0
    return (True, [(hi, lo)]) if lag and gap <= lag else (False, [])


def np_leakage(train, test, lag):
    a = np.asarray(train, dtype=np.uint64)
    b = np.asarray(test, dtype=np.uint64)
    shared = np.intersect1d(a, b)
    if shared.size:
        return True, [(p, p) for p in shared.tolist()]
    hi, lo = int(a.max()), int(b.min())
    gap = lo - hi if lo >= hi else 0
    return (True, [(hi, lo)]) if lag and gap <= lag else (False, [])


def py_embargo(test, pct, n_total):
    start = max(test) + 1
    width = max(math.ceil(pct * len(test)), 1)
    return list(range(start, min(n_total, start + width)))


def np_embargo(test, pct, n_total):
    start = int(np.asarray(test, dtype=np.uint64).max()) + 1
    width = max(math.ceil(pct * len(test)), 1)
    return np.arange(start, min(n_total, start + width), dtype=np.uint64).tolist()


def timed(fn, *args):
    best = float("inf")
    result = fn(*args)  # warm-up: first-touch page faults are not the steady state
    for _ in range(ROUNDS):
        t0 = time.perf_counter()
        result = fn(*args)
        best = min(best, time.perf_counter() - t0)
    return best, result


def compare(name, native, numpy_fn, python_fn, args, ops):
    t_native, r_native = timed(native, *args)
    t_numpy, r_numpy = timed(numpy_fn, *args)
    t_python, r_python = timed(python_fn, *args)
    assert r_native == r_numpy == r_python, name
    report(f"walk_forward {name} (native)", ops, t_native)
    report(f"walk_forward {name} (numpy, with list conversion)", ops, t_numpy)
    report(f"walk_forward {name} (pure python)", ops, t_python)
    report_ratio(f"walk_forward {name}: native / numpy", t_numpy / t_native)
    report_ratio(f"walk_forward {name}: native / pure python", t_python / t_native)


def split_folds():
    """WalkForwardRunner.split over the million positions (10,000 training, 1,000 test, step 1,000: 990 fold dicts)
    beside plain Python building the same dicts; the best of interleaved rounds, cycle collector held off."""
    runner = wf.WalkForwardRunner({"train_size": 10_000, "test_size": 1_000, "step_size": 1_000,
                                   "window_type": "rolling"})

    def plain():
        return [{"fold_id": k, "train_start": s, "train_end": s + 10_000, "validation_start": s + 10_000,
                 "validation_end": s + 10_000, "test_start": s + 10_000, "test_end": s + 11_000}
                for k, s in enumerate(range(0, N - 11_000 + 1, 1_000))]

    assert runner.split(N) == plain()
    t_native = t_python = float("inf")
    gc.disable()
    try:
        for _ in range(100):
            t0 = time.perf_counter()
            folds = runner.split(N)
            t_native = min(t_native, time.perf_counter() - t0)
            t0 = time.perf_counter()
            folds = plain()
            t_python = min(t_python, time.perf_counter() - t0)
    finally:
        gc.enable()
    report("walk_forward split, folds (native)", len(folds), t_native)
    report("walk_forward split, folds (pure python dicts)", len(folds), t_python)
    report_ratio("walk_forward split: native / pure python", t_python / t_native)


def main():
    split_folds()
    compare("purge", wf.py_purge_overlapping_labels, np_purge, py_purge, (TRAIN, TEST, HORIZON), 2 * N)
    compare("leakage", wf.py_detect_leakage, np_leakage, py_leakage, (TRAIN, TEST, LAG), 2 * N)
    compare("embargo", wf.py_embargo_indices, np_embargo, py_embargo, (TEST, PCT, 3 * N), N)


if __name__ == "__main__":
    main()
