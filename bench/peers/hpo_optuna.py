"""Per-trial cost of HPORunner.run beside the same study written against optuna directly.

Workload: 300 trials of a cheap two-parameter objective ((x - 1)^2 + window / 100 over x uniform in [-3, 3] and
window an integer in [5, 50] step 5), minimised, one job, in-memory storage, optuna's default TPE sampler and median
pruner on both sides (the runner builds its sampler and pruner with no arguments), optuna's logging at WARNING. The
peer is the loop a user would write: `optuna.create_study(...)` and `study.optimize(objective, n_trials=300)` with
the same `suggest_*` calls. Answer check: both studies complete all 300 trials, and every best parameter lies in
its range. What differs between the two is our overhead per trial: reading the configuration, turning each trial's
parameters into a dict, calling the objective and reading the trials back. Each side runs a few interleaved rounds;
the best counts. The ratio above 1 means ours is faster; near 1, our overhead is lost in optuna's own work.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.append(os.path.join(HERE, "..", "..", "python"))

import optuna  # noqa: E402
from _report import report, report_ratio, timed  # noqa: E402

from kelvo_zudar import hpo  # noqa: E402

N = 300
ROUNDS = 3
CONFIG = {
    "study": {"study_name": "bench", "direction": "minimize"},
    "search_space": {"x": {"type": "uniform", "low": -3, "high": 3},
                     "window": {"type": "int_uniform", "low": 5, "high": 50, "step": 5}},
    "objective": {"type": "single", "direction": "minimize"},
    "hpo": {"n_trials": N},
}


def loss(params):
    return (params["x"] - 1) ** 2 + params["window"] / 100


def ours():
    result = hpo.HPORunner(CONFIG).run(loss)
    return result["n_complete"], result["best_trial"]["params"]


def peer():
    def objective(trial):
        return loss({"x": trial.suggest_float("x", -3, 3), "window": trial.suggest_int("window", 5, 50, step=5)})

    study = optuna.create_study(study_name="bench", direction="minimize", sampler=optuna.samplers.TPESampler(),
                                pruner=optuna.pruners.MedianPruner())
    study.optimize(objective, n_trials=N)
    complete = sum(t.state == optuna.trial.TrialState.COMPLETE for t in study.trials)
    return complete, study.best_trial.params


def check(answer):
    complete, best = answer
    assert complete == N, answer
    assert -3 <= best["x"] <= 3 and best["window"] in range(5, 51, 5), answer


def main():
    optuna.logging.set_verbosity(optuna.logging.WARNING)
    best_ours = best_peer = float("inf")
    for _ in range(ROUNDS):
        seconds, mine = timed(ours)
        best_ours = min(best_ours, seconds)
        seconds, theirs = timed(peer)
        best_peer = min(best_peer, seconds)
        check(mine)
        check(theirs)
    report("kelvo HPORunner.run, per trial", N, best_ours)
    report("optuna study.optimize, per trial", N, best_peer)
    report_ratio("  ours vs raw optuna", best_peer / best_ours)
    print(f"{'  our overhead per trial':<58} {(best_ours - best_peer) / N * 1e6:>+10.1f} us", flush=True)


if __name__ == "__main__":
    main()
