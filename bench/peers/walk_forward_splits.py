"""Walk-forward splits from Python beside PyPI `scikit-learn`'s `TimeSeriesSplit` (bench/peers/requirements.txt,
installed into their own venv by `bash scripts/bench.sh --peers`) and beside plain Python building the same dicts.

Workload: n = 1,000,000 samples, rolling windows of 10,000 training and 1,000 test samples moved by 1,000: 990 folds.
- ours: `WalkForwardRunner({...}).split(n)`, a list of 990 dicts of the seven fold bounds;
- scikit-learn: `list(TimeSeriesSplit(n_splits=990, test_size=1000, max_train_size=10000).split(X))` over an
  (n, 1) array made before the clock starts: 990 pairs of index arrays (views of one arange);
- plain Python: a loop building the same 990 dicts as ours from the bounds (the list comprehension a user writes).
Answer check (asserted before timing): all three give the same folds: each scikit-learn pair's first and last index
+ 1 are our train_start/train_end and test_start/test_end, and the plain dicts equal ours. Each figure is the best of
many interleaved rounds with the cycle collector held off; operations are folds; ratios above 1 mean we are faster.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.append(os.path.join(HERE, "..", "..", "python"))

from _report import report, report_ratio, timed  # noqa: E402

from kelvo_zudar._native import walk_forward as wf  # noqa: E402

try:
    import numpy as np
    from sklearn.model_selection import TimeSeriesSplit
except ImportError:  # pragma: no cover - the peers venv has them
    TimeSeriesSplit = None

N = 1_000_000
TRAIN, TEST, STEP = 10_000, 1_000, 1_000
FOLDS = (N - TRAIN - TEST) // STEP + 1
ROUNDS = 200


def plain(n):
    return [{"fold_id": k, "train_start": s, "train_end": s + TRAIN, "validation_start": s + TRAIN,
             "validation_end": s + TRAIN, "test_start": s + TRAIN, "test_end": s + TRAIN + TEST}
            for k, s in enumerate(range(0, n - TRAIN - TEST + 1, STEP))]


def main():
    if TimeSeriesSplit is None:
        print("walk_forward_splits: scikit-learn is not installed (bash scripts/bench.sh --peers makes its venv)",
              flush=True)
        return
    runner = wf.WalkForwardRunner({"train_size": TRAIN, "test_size": TEST, "step_size": STEP,
                                   "window_type": "rolling"})
    tss = TimeSeriesSplit(n_splits=FOLDS, test_size=TEST, max_train_size=TRAIN)
    x = np.zeros((N, 1))

    ours = runner.split(N)
    theirs = list(tss.split(x))
    assert len(ours) == len(theirs) == FOLDS
    for f, (train, test) in zip(ours, theirs):
        assert (f["train_start"], f["train_end"], f["test_start"], f["test_end"]) == \
            (train[0], train[-1] + 1, test[0], test[-1] + 1)
    assert plain(N) == ours

    t_ours = t_peer = t_plain = float("inf")
    for _ in range(ROUNDS):
        t_ours = min(t_ours, timed(runner.split, N)[0])
        t_peer = min(t_peer, timed(lambda: list(tss.split(x)))[0])
        t_plain = min(t_plain, timed(plain, N)[0])
    report("walk_forward.WalkForwardRunner.split, folds", FOLDS, t_ours)
    report("sklearn TimeSeriesSplit.split (index arrays), folds", FOLDS, t_peer)
    report("plain Python dicts of the bounds, folds", FOLDS, t_plain)
    report_ratio("  split ratio (scikit-learn / ours)", t_peer / t_ours)
    report_ratio("  split ratio (plain Python dicts / ours)", t_plain / t_ours)


if __name__ == "__main__":
    main()
