"""Pareto front and hypervolume on plain Python data: py_compute_pareto_front on 10^4 two-objective trials against
the same pairwise loop in pure Python and optuna's `best_trials` on the same trials, and the 2-D hypervolume of
10^4 points. One line per figure: name, operations (trials or points), seconds, ops/s; then the ratios."""
import random
import time

from _report import report, report_ratio

from kelvo_zudar._native import hpo

N = 10_000
DIRECTIONS = ["minimize", "maximize"]
rng = random.Random(42)
TRIALS = [{"trial_id": i, "values": [rng.random(), rng.random()], "state": "complete"} for i in range(N)]


def py_front(trials, directions):
    minimize = [d == "minimize" for d in directions]
    cands = [t for t in trials if t.get("state", "complete") not in ("fail", "running", "pruned")
             and len(t["values"]) == len(directions)]

    def dominates(a, b):
        better = False
        for x, y, mn in zip(a, b, minimize):
            if (x > y) if mn else (x < y):
                return False
            if (x < y) if mn else (x > y):
                better = True
        return better

    front = []
    for i, b in enumerate(cands):
        if not any(j != i and dominates(a["values"], b["values"]) for j, a in enumerate(cands)):
            front.append({"params": {}, "objectives": list(b["values"]), "trial_id": b["trial_id"]})
    return front


def best_of(fn, rounds=3):
    best, result = float("inf"), None
    for _ in range(rounds):
        t0 = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t0)
    return best, result


def main():
    t_native, front = best_of(lambda: hpo.py_compute_pareto_front(TRIALS, DIRECTIONS), rounds=5)
    t_python, py_result = best_of(lambda: py_front(TRIALS, DIRECTIONS), rounds=1)
    assert front == py_result
    report("hpo pareto front 2-D (native)", N, t_native)
    report("hpo pareto front 2-D (pure python pairwise)", N, t_python)
    report_ratio("hpo pareto front: native / pure python", t_python / t_native)
    try:
        import optuna
    except ImportError:
        optuna = None
    if optuna is not None:
        optuna.logging.set_verbosity(optuna.logging.WARNING)
        study = optuna.create_study(directions=DIRECTIONS)
        dist = {"x": optuna.distributions.FloatDistribution(0, 1)}
        study.add_trials([optuna.trial.create_trial(params={"x": 0.5}, distributions=dist, values=t["values"])
                          for t in TRIALS])
        t_optuna, best = best_of(lambda: study.best_trials)
        assert sorted(t.number for t in best) == sorted(p["trial_id"] for p in front)
        report("hpo pareto front 2-D (optuna best_trials)", N, t_optuna)
        report_ratio("hpo pareto front: native / optuna best_trials", t_optuna / t_native)

    points = [{"objectives": [rng.random(), rng.random()]} for _ in range(N)]
    t_hv, volume = best_of(lambda: hpo.py_compute_hypervolume(points, ["minimize", "minimize"], [1.0, 1.0]), 10)
    assert 0.0 < volume < 1.0
    report(f"hpo hypervolume 2-D ({t_hv * 1e3:.2f} ms per call)", N, t_hv)


if __name__ == "__main__":
    main()
