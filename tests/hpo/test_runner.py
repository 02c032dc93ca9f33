"""HPORunner against a fake study package (written to tmp_path and put first on sys.path) that records the six
calls and returns scripted trials, and against the shipped kelvo_hpo package over optuna."""
import math
import sys
import textwrap

import numpy
import pytest

from kelvo_zudar._native import hpo

FAKE_TYPES = """
CALLS = []

class PrunerConfig:
    def __init__(self, *args, **kwargs):
        CALLS.append(("PrunerConfig", args, kwargs))

class SamplerConfig:
    def __init__(self, *args, **kwargs):
        CALLS.append(("SamplerConfig", args, kwargs))
"""

FAKE_RUNNER = """
from kelvo_hpo.types import CALLS

RESULTS = []
RUN_RAISES = None
OBJECTIVE_ARGS = None

class OptunaHPO:
    def __init__(self, *args, **kwargs):
        CALLS.append(("OptunaHPO", args, kwargs))
        self.objective_fn = args[1]

    def run(self, *args, **kwargs):
        CALLS.append(("run", args, kwargs))
        if OBJECTIVE_ARGS is not None:
            CALLS.append(("objective", self.objective_fn(OBJECTIVE_ARGS)))
        if RUN_RAISES is not None:
            raise RUN_RAISES

    def collect_results(self, *args, **kwargs):
        CALLS.append(("collect_results", args, kwargs))
        return RESULTS
"""


def _drop_kelvo_hpo():
    return {name: sys.modules.pop(name) for name in list(sys.modules)
            if name == "kelvo_hpo" or name.startswith("kelvo_hpo.")}


@pytest.fixture
def package_dir(tmp_path):
    """Puts tmp_path first on sys.path with nothing of kelvo_hpo imported; restores both afterwards."""
    saved = _drop_kelvo_hpo()
    sys.path.insert(0, str(tmp_path))
    yield tmp_path
    sys.path.remove(str(tmp_path))
    _drop_kelvo_hpo()
    sys.modules.update(saved)


@pytest.fixture
def fake(package_dir):
    pkg = package_dir / "kelvo_hpo"
    pkg.mkdir()
    (pkg / "__init__.py").write_text("")
    (pkg / "types.py").write_text(textwrap.dedent(FAKE_TYPES))
    (pkg / "optuna_runner.py").write_text(textwrap.dedent(FAKE_RUNNER))
    import kelvo_hpo.optuna_runner as runner_module
    return runner_module


def config(**changes):
    cfg = {
        "study": {"study_name": "s1", "direction": "maximize"},
        "search_space": {"x": {"type": "uniform", "low": 0, "high": 1}},
        "objective": {"type": "single", "direction": "minimize", "timeout_seconds": 5},
        "hpo": {"n_trials": 20, "n_jobs": 2, "timeout_seconds": 60},
    }
    cfg.update(changes)
    return cfg


def trial(trial_id, values, state="COMPLETE", params=None, duration_ms=3):
    return {"trial_id": trial_id, "state": state, "values": values, "duration_ms": duration_ms,
            "params": params if params is not None else {}}


def single(direction):
    return {"type": "single", "direction": direction}


# ---- the six calls ----

def test_calls_and_their_arguments(fake):
    space = {
        "u": {"type": "uniform", "low": 0, "high": 1},
        "l": {"type": "log_uniform", "low": 0.001, "high": 1},
        "i": ["int_uniform", -3, 9],
        "d": {"type": "discrete", "choices": [3, 0.5]},
        "c": {"type": "choice", "choices": [1, "a", None, [2, 3], {"b": 1, "a": 2}]},
        "k": {"type": "categorical", "choices": [True, 2 ** 64 - 1]},
    }
    objective = object()
    hpo.HPORunner(config(search_space=space)).run(objective)
    names = [c[0] for c in fake.CALLS]
    assert names == ["PrunerConfig", "SamplerConfig", "OptunaHPO", "run", "collect_results"]
    assert fake.CALLS[0][1:] == ((), {}) and fake.CALLS[1][1:] == ((), {})
    args, kwargs = fake.CALLS[2][1], fake.CALLS[2][2]
    assert kwargs == {} and len(args) == 7
    got_space, fn, name, directions, pruner, sampler, storage = args
    assert got_space == {
        "u": {"type": "uniform", "low": 0.0, "high": 1.0},
        "l": {"type": "log_uniform", "low": 0.001, "high": 1.0},
        "i": {"type": "int_uniform", "low": -3, "high": 9, "step": 1},
        "d": {"type": "discrete", "choices": [3.0, 0.5]},
        "c": {"type": "choice", "choices": [1, "a", None, [2, 3], {"a": 2, "b": 1}]},
        "k": {"type": "categorical", "choices": [True, 2 ** 64 - 1]},
    }
    assert list(got_space["c"]["choices"][4]) == ["a", "b"]
    assert list(got_space["u"]) == ["type", "low", "high"] and list(got_space["i"]) == ["type", "low", "high", "step"]
    assert isinstance(got_space["u"]["low"], float) and isinstance(got_space["d"]["choices"][0], float)
    assert fn is objective and name == "s1"
    assert directions == ("minimize",)  # from the objective, not from the study's own direction
    assert type(pruner).__name__ == "PrunerConfig" and type(sampler).__name__ == "SamplerConfig"
    assert storage == "None"
    assert fake.CALLS[3][1:] == ((20, 2, 60), {})  # the objective's own timeout is never passed
    assert fake.CALLS[4][1:] == ((), {})


@pytest.mark.parametrize("changes, ctor_extra, run_args", [
    ({"hpo": None}, {}, (0, 0, None)),  # no hpo section: nothing to run
    ({"hpo": {}}, {}, (50, 1, None)),
    ({"study": {"study_name": "s2", "direction": "minimize", "storage": "sqlite:///x.db"}},
     {"storage": "sqlite:///x.db", "name": "s2"}, (20, 2, 60)),
    ({"objective": {"type": "multi", "directions": ["maximize", "minimize"]}},
     {"directions": ("maximize", "minimize")}, (20, 2, 60)),
    ({"objective": {"type": "multi", "directions": []}}, {"directions": ()}, (20, 2, 60)),
    ({"search_space": {}}, {"space": {}}, (20, 2, 60)),
])
def test_arguments_follow_the_configuration(fake, changes, ctor_extra, run_args):
    cfg = config(**changes)
    if cfg["hpo"] is None:
        del cfg["hpo"]
    hpo.HPORunner(cfg).run(len)
    args = dict(zip(["space", "fn", "name", "directions", "pruner", "sampler", "storage"], fake.CALLS[2][1]))
    for key, value in ctor_extra.items():
        assert args[key] == value
    assert fake.CALLS[3][1] == run_args


def test_search_space_rule_stops_the_run_before_any_import(package_dir):
    with pytest.raises(ValueError) as e:
        hpo.HPORunner(config(search_space={"lr": {"type": "uniform", "low": 1, "high": 0}})).run(len)
    assert e.value.args == ("lr: Uniform: low (1) must be < high (0)",)
    assert "kelvo_hpo" not in sys.modules


def test_missing_study_package_raises_module_not_found(package_dir):
    (package_dir / "kelvo_hpo").mkdir()
    (package_dir / "kelvo_hpo" / "__init__.py").write_text("")
    with pytest.raises(ModuleNotFoundError) as e:
        hpo.HPORunner(config()).run(len)
    assert e.value.name == "kelvo_hpo.optuna_runner"


def test_exceptions_of_the_study_pass_unchanged(fake):
    err = KeyboardInterrupt("stop")
    fake.RUN_RAISES = err
    with pytest.raises(KeyboardInterrupt) as e:
        hpo.HPORunner(config()).run(len)
    assert e.value is err


def test_objective_may_reenter_the_runner(fake):
    runner = hpo.HPORunner(config())
    fake.OBJECTIVE_ARGS = {"x": 1}
    fake.RESULTS = [trial(0, [1.0])]
    result = runner.run(lambda params: (repr(runner), params))
    assert ("objective", ("HPORunner(study=s1, n_trials=20, n_jobs=2)", {"x": 1})) in fake.CALLS


# ---- reading the results ----

def test_result_and_trial_dicts(fake):
    fake.RESULTS = [trial(4, [0.25], params={"b": 1, "a": [2, {"z": None, "y": 1.5}]}, duration_ms=12)]
    result = hpo.HPORunner(config()).run(len)
    assert list(result) == ["best_trial", "all_trials", "param_importances", "pareto_front", "elapsed_ms",
                            "n_complete"]
    expected = {"trial_id": 4, "params": {"a": [2, {"y": 1.5, "z": None}], "b": 1}, "values": [0.25],
                "state": "complete", "duration_ms": 12, "intermediate_values": []}
    assert result["all_trials"] == [expected] and result["best_trial"] == expected
    assert list(result["best_trial"]) == list(expected)
    assert list(result["best_trial"]["params"]) == ["a", "b"]
    assert list(result["best_trial"]["params"]["a"][1]) == ["y", "z"]
    assert result["param_importances"] == {} and result["pareto_front"] is None
    assert result["n_complete"] == 1 and isinstance(result["elapsed_ms"], int)


@pytest.mark.parametrize("objective, values, states, best", [
    (single("maximize"), [[0.5], [0.9], [0.9]], ["COMPLETE"] * 3, 2),  # ties go to the later trial
    (single("minimize"), [[0.5], [0.9], [0.9]], ["COMPLETE"] * 3, 0),
    (single("minimize"), [[], [0.9], [1.5]], ["COMPLETE"] * 3, 1),  # no values: the worst
    (single("maximize"), [[math.nan], [0.9]], ["complete", "complete"], 1),  # NaN comparison: the later one
    (single("minimize"), [[0.1], [0.2], [0.3]], ["PRUNED", "FAIL", "running"], None),
    (single("minimize"), [[0.1], [0.2]], ["Complete", "COMPLETE"], 1),  # mixed case reads as failed
    ({"type": "multi", "directions": ["maximize"]}, [[0.5], [0.9]], ["COMPLETE"] * 2, 1),
    ({"type": "multi", "directions": []}, [[0.5]], ["COMPLETE"], None),
])
def test_best_trial(fake, objective, values, states, best):
    fake.RESULTS = [trial(i, v, s) for i, (v, s) in enumerate(zip(values, states))]
    result = hpo.HPORunner(config(objective=objective)).run(len)
    assert (result["best_trial"] or {}).get("trial_id") == best
    assert result["pareto_front"] is None
    assert result["n_complete"] == sum(s in ("COMPLETE", "complete") for s in states)


def test_state_texts(fake):
    fake.RESULTS = [trial(i, [1.0], s) for i, s in enumerate(["RUNNING", "pruned", "failed", "Complete", "WAITING"])]
    result = hpo.HPORunner(config()).run(len)
    assert [t["state"] for t in result["all_trials"]] == ["running", "pruned", "fail", "fail", "fail"]


def test_two_objectives_give_the_front(fake):
    fake.RESULTS = [trial(0, [1, 4], params={"p": 0}), trial(1, [2, 2]), trial(2, [3, 3]),
                    trial(3, [0, 0], "PRUNED"), trial(4, [4, 1])]
    result = hpo.HPORunner(config(objective={"type": "multi", "directions": ["minimize", "minimize"]})).run(len)
    assert result["best_trial"] is None
    assert result["pareto_front"] == [{"trial_id": 0, "params": {"p": 0}, "objectives": [1.0, 4.0]},
                                      {"trial_id": 1, "params": {}, "objectives": [2.0, 2.0]},
                                      {"trial_id": 4, "params": {}, "objectives": [4.0, 1.0]}]
    assert list(result["pareto_front"][0]) == ["trial_id", "params", "objectives"]


@pytest.mark.parametrize("value, expected", [
    (True, True), (3, 3), (2 ** 63 - 1, 2 ** 63 - 1), (-2 ** 63, -2 ** 63), (2 ** 63, float(2 ** 63)),
    (2 ** 70, float(2 ** 70)), (0.5, 0.5), ("t", "t"), (None, None), ([1, [2.5]], [1, [2.5]]),
])
def test_param_values_round_trip(fake, value, expected):
    fake.RESULTS = [trial(0, [1.0], params={"v": value})]
    got = hpo.HPORunner(config()).run(len)["all_trials"][0]["params"]["v"]
    assert got == expected and type(got) is type(expected)


def deep_list(n):
    v = []
    for _ in range(n):
        v = [v]
    return v


def self_referencing():
    v = []
    v.append(v)
    return v


@pytest.mark.parametrize("results, exc, args", [
    ([trial(0, [1.0], params={"t": (1, 2)})], TypeError, ("unsupported type: tuple",)),
    ([trial(0, [1.0], params={"t": 10 ** 400})], TypeError, ("unsupported type: int",)),
    ([trial(0, [1.0], params={"n": float("nan")})], ValueError, ("non-finite number",)),
    ([trial(0, [1.0], params={"n": [float("-inf")]})], ValueError, ("non-finite number",)),
    ([trial(0, [1.0], params={"d": {1: "x"}})], TypeError, None),
    ([trial(0, [1.0], params={1: "x"})], TypeError, None),
    ([trial(0, [1.0], params=[("a", 1)])], TypeError, None),
    ([trial(0, [1.0], params={"deep": self_referencing()})], RecursionError, None),
    ([trial(0, [1.0], params={"deep": deep_list(100000)})], RecursionError, None),
    ([{k: v for k, v in trial(0, [1.0]).items() if k != "duration_ms"}], KeyError, ("duration_ms",)),
    ([trial(1.5, [1.0])], TypeError, None),
    ([trial(2 ** 31, [1.0])], OverflowError, None),
    ([trial(0, None)], TypeError, None),
    ([trial(0, "1.0")], TypeError, None),
    ([{**trial(0, [1.0]), "state": None}], TypeError, None),
    ("COMPLETE", TypeError, None),
    (42, TypeError, None),
])
def test_unreadable_trials_end_the_run(fake, results, exc, args):
    fake.RESULTS = results
    with pytest.raises(exc) as e:
        hpo.HPORunner(config()).run(len)
    if args is not None:
        assert e.value.args == args


@pytest.mark.parametrize("duration, expected", [(12.5, 0), (-3, 0), (None, 0), (2 ** 64, 0), (7, 7),
                                                (numpy.uint64(7), 7), (numpy.int64(-3), 0), (numpy.float64(7), 0)])
def test_unreadable_durations_read_as_zero(fake, duration, expected):
    fake.RESULTS = [trial(0, [1.0], duration_ms=duration)]
    assert hpo.HPORunner(config()).run(len)["all_trials"][0]["duration_ms"] == expected


# ---- the shipped package over optuna ----

@pytest.fixture
def optuna_quiet():
    optuna = pytest.importorskip("optuna")
    level = optuna.logging.get_verbosity()
    optuna.logging.set_verbosity(optuna.logging.WARNING)
    yield optuna
    optuna.logging.set_verbosity(level)


def test_single_objective_study_end_to_end(optuna_quiet):
    space = {"x": {"type": "uniform", "low": -5, "high": 5}, "n": ["int_uniform", 1, 9, 2],
             "shape": {"type": "choice", "choices": [[1, 2], {"k": "v"}, "flat"]},
             "lr": {"type": "log_uniform", "low": 1e-4, "high": 1e-1}, "d": ["discrete", [0.5, 1.5]]}
    seen = []

    def objective(params):
        seen.append(params)
        return (params["x"] - 2) ** 2 + params["n"]

    result = hpo.HPORunner(config(search_space=space, hpo={"n_trials": 25, "n_jobs": 0})).run(objective)
    assert result["n_complete"] == 25 and len(seen) == 25
    best = min((t for t in result["all_trials"]), key=lambda t: t["values"][0])
    assert result["best_trial"]["values"] == best["values"]
    for t, params in zip(result["all_trials"], seen):
        assert t["params"] == params and t["state"] == "complete"
        assert params["n"] in (1, 3, 5, 7, 9) and params["shape"] in ([1, 2], {"k": "v"}, "flat")
        assert 1e-4 <= params["lr"] <= 1e-1 and params["d"] in (0.5, 1.5)


def test_multi_objective_front_matches_optuna(optuna_quiet):
    import kelvo_hpo.optuna_runner as runner_module

    studies = []

    class Recording(runner_module.OptunaHPO):
        def __init__(self, *args):
            super().__init__(*args)
            studies.append(self.study)

    original = runner_module.OptunaHPO
    runner_module.OptunaHPO = Recording
    try:
        cfg = config(search_space={"x": {"type": "uniform", "low": 0, "high": 1}},
                     objective={"type": "multi", "directions": ["minimize", "maximize"]},
                     hpo={"n_trials": 30})
        result = hpo.HPORunner(cfg).run(lambda p: [p["x"] ** 2, math.sqrt(p["x"]) - p["x"] ** 3])
    finally:
        runner_module.OptunaHPO = original
    front = {p["trial_id"] for p in result["pareto_front"]}
    assert front == {t.number for t in studies[0].best_trials}
    assert result["best_trial"] is None and result["n_complete"] == 30


def test_objective_failure_reaches_the_caller(optuna_quiet):
    def objective(params):
        raise ArithmeticError("bad trial")

    with pytest.raises(ArithmeticError):
        hpo.HPORunner(config(hpo={"n_trials": 3})).run(objective)


def test_study_in_a_storage_file(optuna_quiet, tmp_path):
    url = f"sqlite:///{tmp_path / 'study.db'}"
    cfg = config(study={"study_name": "stored", "direction": "minimize", "storage": url}, hpo={"n_trials": 4})
    result = hpo.HPORunner(cfg).run(lambda p: p["x"])
    assert result["n_complete"] == 4
    loaded = optuna_quiet.load_study(study_name="stored", storage=url)
    assert len(loaded.trials) == 4


def test_storage_password_stays_out_of_errors(optuna_quiet):
    url = "postgresql://trader:hunter2@127.0.0.1:1/nothing"
    with pytest.raises(Exception) as e:
        hpo.HPORunner(config(study={"study_name": "s", "direction": "minimize", "storage": url})).run(len)
    assert "hunter2" not in str(e.value) and all("hunter2" not in str(a) for a in e.value.args)
    assert e.value.__cause__ is None and e.value.__suppress_context__


class Clearing:
    """A number whose conversion empties the container it sits in."""

    def __init__(self, value, victim):
        self.value, self.victim = value, victim

    def __index__(self):
        self.victim.clear()
        return self.value

    def __float__(self):
        self.victim.clear()
        return float(self.value)


def test_conversions_that_change_the_results_are_survived(fake):
    params = {"a": 1, "z": 2}
    params["m"] = Clearing(5, params)
    values = [1.0, 2.0]
    values.insert(0, Clearing(0.5, values))
    fake.RESULTS = [trial(0, values, params=params)]
    got = hpo.HPORunner(config()).run(len)["all_trials"][0]
    assert got["params"] == {"a": 1, "m": 5, "z": 2} and got["values"] == [0.5, 1.0, 2.0]
    points = [1.0, 4.0]
    points.append(Clearing(3, points))
    assert hpo.py_compute_hypervolume([{"objectives": points}], ["minimize"] * 3, [5, 5, 5]) == 4 * 1 * 2


def test_without_a_run_section_the_study_runs_no_trial(optuna_quiet):
    cfg = config()
    del cfg["hpo"]
    result = hpo.HPORunner(cfg).run(lambda p: p["x"])
    assert (result["n_complete"], result["all_trials"], result["best_trial"]) == (0, [], None)
