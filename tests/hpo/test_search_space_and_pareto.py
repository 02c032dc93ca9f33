import inspect
import itertools
import json
import math

import numpy
import pytest

from kelvo_zudar._native import hpo


def test_submodule_members_in_order():
    assert hpo.__all__ == ["HPORunner", "py_compute_pareto_front", "py_compute_hypervolume",
                           "py_validate_search_space", "__version__"]
    assert hpo.__version__ == "0.11.0"
    assert str(inspect.signature(hpo.py_compute_hypervolume)) == "(points, directions, reference_point)"
    assert str(inspect.signature(hpo.HPORunner)) == "(config)"
    assert hpo.HPORunner.run.__doc__.startswith("运行 HPO，objective_fn 是 Python 可调用对象\n\nArgs:")


# ---- search space ----

@pytest.mark.parametrize("definition, message", [
    ({"type": "uniform", "low": 1, "high": 1}, "Uniform: low (1) must be < high (1)"),
    ({"type": "uniform", "low": 0.5, "high": 0.25}, "Uniform: low (0.5) must be < high (0.25)"),
    ({"type": "uniform", "low": 1e21, "high": 1e-7},
     "Uniform: low (1000000000000000000000) must be < high (0.0000001)"),
    ({"type": "log_uniform", "low": 0, "high": 1}, "LogUniform: low (0) must be > 0"),
    ({"type": "log_uniform", "low": -0.0, "high": 1}, "LogUniform: low (-0) must be > 0"),
    ({"type": "log_uniform", "low": -2, "high": -1}, "LogUniform: low (-2) must be > 0"),
    ({"type": "log_uniform", "low": 2, "high": 1}, "LogUniform: low (2) must be < high (1)"),
    ({"type": "int_uniform", "low": 5, "high": 1, "step": 0}, "IntUniform: low (5) must be < high (1)"),
    ({"type": "int_uniform", "low": 1, "high": 5, "step": -2}, "IntUniform: step (-2) must be > 0"),
    ({"type": "discrete", "choices": []}, "Discrete: choices must not be empty"),
    ({"type": "choice", "choices": []}, "Choice: choices must not be empty"),
    ({"type": "categorical", "choices": []}, "Categorical: choices must not be empty"),
])
def test_rule_messages(definition, message):
    with pytest.raises(ValueError) as e:
        hpo.py_validate_search_space(json.dumps(definition))
    assert e.value.args == (message,)


@pytest.mark.parametrize("text", [
    '{"type": "int_uniform", "low": 1, "high": 5}',
    '{"type": "uniform", "low": 1, "high": 2, "step": 0.5}',
    '{"type": "choice", "choices": [1, "a", null, [2], {"b": 1}]}',
    '{"type": "discrete", "choices": [3, 1, 3]}',
    '["log_uniform", 0.1, 1]',
    '["int_uniform", -5, 5]',
    '{"type": "uniform", "low": 0, "high": 1}  \n\t',
])
def test_valid_definitions(text):
    assert hpo.py_validate_search_space(text) is True


@pytest.mark.parametrize("text, message", [
    ('{"low": 0, "high": 1}', "missing field `type`"),
    ('{"x": {"type": "uniform", "low": 0, "high": 1}}', "missing field `type`"),
    ('{"type": "Uniform", "low": 0, "high": 1}',
     "unknown variant `Uniform`, expected one of `uniform`, `log_uniform`, `int_uniform`, `discrete`, `choice`, "
     "`categorical`"),
    ('{"type": "loguniform", "low": 0, "high": 1}', "unknown variant `loguniform`"),
    ('{"type": "int_uniform", "low": 1.0, "high": 5}', "invalid type: floating point `1.0`, expected i64"),
    ('{"type": "int_uniform", "low": 1, "high": 9223372036854775808}', "invalid value: integer"),
    ('{"type": "uniform", "low": 0}', "missing field `high`"),
    ('{"type": "uniform", "low": 0, "low": 1, "high": 2}', "duplicate field `low`"),
    ('{"type": "uniform", "type": "uniform", "low": 0, "high": 2}', "duplicate field `type`"),
    ('{"type": "discrete", "choices": [1, "a"]}', 'invalid type: string "a", expected f64'),
    ('{"type": "discrete", "choices": [null]}', "invalid type: null, expected f64"),
    ('[]', "missing field `type`"),
    ('["uniform", 1]', "invalid length 1, expected struct Uniform with 2 elements"),
    ('5', "invalid type: integer `5`"),
    ('{"type": "uniform", "low": 0, "high": 1} {"type": "uniform"}', "trailing characters"),
    ('{"type": "uniform", "low": NaN, "high": 1}', "syntax error"),
])
def test_unreadable_definitions(text, message):
    with pytest.raises(ValueError) as e:
        hpo.py_validate_search_space(text)
    (got,) = e.value.args
    assert got.startswith("invalid: " + message) and " at line " in got


def test_validate_needs_a_str():
    with pytest.raises(TypeError) as e:
        hpo.py_validate_search_space({"type": "uniform"})
    assert e.value.args[0].startswith("argument 'def_json': ")


# ---- Pareto front ----

def trials(*values, **extra):
    return [dict({"trial_id": i + 1, "values": list(v)}, **extra) for i, v in enumerate(values)]


def front_ids(ts, directions):
    return [p["trial_id"] for p in hpo.py_compute_pareto_front(ts, directions)]


CANDIDATES = trials((1, 4), (2, 2), (3, 3), (4, 1))


@pytest.mark.parametrize("ts, directions, ids", [
    (CANDIDATES, ["minimize", "minimize"], [1, 2, 4]),
    (CANDIDATES, ["maximize", "maximize"], [1, 3, 4]),
    (CANDIDATES, ["MINIMIZE", ""], [1, 3, 4]),  # only the exact text minimises
    (trials((5, 5), (5, 6), (6, 6)), ["maximize", "minimize"], [1, 3]),
    (trials((1, 1), (1, 1)), ["minimize", "minimize"], [1, 2]),
    (trials((1, 2), (math.nan, 3)), ["minimize", "minimize"], [1]),
    (trials((1, 2), (math.nan, 2)), ["minimize", "minimize"], [1, 2]),
    (trials((1, 2, 3), (2, 2)), ["minimize", "minimize"], [2]),  # wrong length: neither member nor dominator
    ([], ["minimize"], []),
])
def test_front_membership(ts, directions, ids):
    assert front_ids(ts, directions) == ids


def test_front_dicts_and_lenient_reading():
    result = hpo.py_compute_pareto_front(
        [{"trial_id": 1, "values": [1, 4], "params": {"a": 1}}, {"trial_id": 2, "values": [2, 2]},
         {"trial_id": 3, "values": [3, 3]}], ("minimize", "minimize"))
    assert result == [{"params": {}, "objectives": [1.0, 4.0], "trial_id": 1},
                      {"params": {}, "objectives": [2.0, 2.0], "trial_id": 2}]
    assert [list(d) for d in result] == [["params", "objectives", "trial_id"]] * 2
    ts = [{"trial_id": 1, "values": [0, 0], "state": "pruned"},
          {"trial_id": 2, "values": [0, 0], "state": "fail"},
          {"trial_id": 3, "values": [0, 0], "state": "running"},
          {"trial_id": 4, "values": [5, 5], "state": "failed"},
          {"trial_id": "7", "values": [6, 4], "state": "COMPLETE"},
          {"trial_id": 2 ** 40, "values": None},
          {"trial_id": 9}]
    assert front_ids(ts, ["minimize", "minimize"]) == [4, 0]


@pytest.mark.parametrize("trial_id, expected", [
    (7, 7), (numpy.int32(7), 7), (numpy.int64(-7), -7), (2 ** 31, 0), (numpy.int64(2 ** 31), 0), (7.0, 0), ("7", 0),
])
def test_front_trial_ids_are_read_as_integer_indexes(trial_id, expected):
    assert front_ids([{"trial_id": trial_id, "values": [1.0]}], ["minimize"]) == [expected]


def test_non_finite_objectives_come_back_as_floats():
    result = hpo.py_compute_pareto_front(trials((math.nan, -math.inf), (math.inf, math.nan)), ["minimize"] * 2)
    first, second = (p["objectives"] for p in result)
    assert math.isnan(first[0]) and first[1] == -math.inf
    assert second[0] == math.inf and math.isnan(second[1])


def test_front_matches_a_brute_force_oracle():
    import random
    rng = random.Random(7)
    pts = [(rng.randint(0, 12), rng.randint(0, 12), rng.randint(0, 12)) for _ in range(60)]
    dirs = ["minimize", "maximize", "minimize"]
    sign = [1, -1, 1]

    def dom(a, b):
        a = [s * x for s, x in zip(sign, a)]
        b = [s * x for s, x in zip(sign, b)]
        return all(x <= y for x, y in zip(a, b)) and any(x < y for x, y in zip(a, b))

    expected = [i + 1 for i, b in enumerate(pts) if not any(dom(a, b) for a in pts)]
    assert front_ids(trials(*pts), dirs) == expected


@pytest.mark.parametrize("call, name", [
    (lambda: hpo.py_compute_pareto_front("trials", ["minimize"]), "trials"),
    (lambda: hpo.py_compute_pareto_front([{1: 2}], ["minimize"]), "trials"),
    (lambda: hpo.py_compute_pareto_front([[1, 2]], ["minimize"]), "trials"),
    (lambda: hpo.py_compute_pareto_front([], [1]), "directions"),
    (lambda: hpo.py_compute_pareto_front([], "minimize"), "directions"),
    (lambda: hpo.py_compute_hypervolume([{"values": [1]}], ["minimize"], ["x"]), "reference_point"),
    (lambda: hpo.py_compute_hypervolume(None, ["minimize"], [1]), "points"),
])
def test_argument_errors_name_the_parameter(call, name):
    with pytest.raises(TypeError) as e:
        call()
    assert e.value.args[0].startswith(f"argument '{name}': ")


def test_empty_directions_is_a_config_error():
    with pytest.raises(RuntimeError) as e:
        hpo.py_compute_pareto_front(CANDIDATES, [])
    assert e.value.args == ("config error: directions must not be empty",)


# ---- hypervolume ----

def hv(points, directions, reference):
    return hpo.py_compute_hypervolume([{"objectives": list(p)} for p in points], directions, reference)


def union_volume_oracle(points, reference):
    """Minimised objectives: count unit cells of an integer grid covered by some point's box."""
    total = 0
    ranges = [range(int(r)) for r in reference]
    for cell in itertools.product(*ranges):
        if any(all(p[k] <= cell[k] for k in range(len(cell))) for p in points):
            total += 1
    return float(total)


@pytest.mark.parametrize("points, directions, reference, volume", [
    ([(2, 8), (8, 2)], ["minimize", "minimize"], [10, 10], 28.0),  # union of the two boxes, not the bounding box
    ([(3,), (7,)], ["minimize"], [10], 7.0),
    ([(3,), (7,)], ["minimize"], [2], 0.0),
    ([(3,), (7,)], ["maximize"], [2], 5.0),  # maximised: the reference sits below the points
    ([(3,), (7,)], ["maximize"], [10], 0.0),
    ([(12, 3)], ["minimize", "minimize"], [10, 10], 0.0),
    ([(8, 2), (2, 8)], ["maximize", "maximize"], [0, 0], 28.0),
    ([(2, 2), (8, 8)], ["maximize", "minimize"], [0, 10], 28.0),  # boxes [0,2]x[2,10] and [0,8]x[8,10]
    ([(2, 8), (8, 2)], ["maximize", "minimize"], [0, 10], 64.0),  # (8, 2) dominates: its box holds the other
    ([(2, 8), (math.nan, 1), (1, 1)], ["minimize", "minimize"], [10, 10], 81.0),  # NaN point left out
    ([(1, 1, 1)], ["minimize"] * 3, [2, 3, 4], 6.0),
    ([(1, 2, 3), (2, 1, 3), (3, 3, 1)], ["minimize"] * 3, [4, 4, 4], None),
    ([(0, 3, 1, 2), (2, 0, 3, 1), (1, 1, 1, 1)], ["minimize"] * 4, [4, 4, 4, 4], None),
])
def test_hypervolume_hand_computed(points, directions, reference, volume):
    expected = union_volume_oracle(points, reference) if volume is None else volume
    assert hv(points, directions, reference) == pytest.approx(expected)


def test_mixed_directions_3d_equal_the_mirrored_minimisation():
    pts = [(1, 5, 2), (3, 2, 3), (2, 4, 1)]
    mirrored = [(a, 6 - b, c) for a, b, c in pts]
    assert hv(pts, ["minimize", "maximize", "minimize"], [4, 0, 4]) == \
        pytest.approx(union_volume_oracle(mirrored, [4, 6, 4]))


def test_hypervolume_edge_rules():
    assert hpo.py_compute_hypervolume([], ["minimize"], [1, 2]) == 0.0  # no points: no length check
    with pytest.raises(RuntimeError) as e:
        hpo.py_compute_hypervolume([{"objectives": [1, 2]}], ["minimize"] * 2, [1, 2, 3])
    assert e.value.args == ("directions length mismatch: expected 2, got 3",)
    assert hpo.py_compute_hypervolume([{"objectives": [1]}], ["minimize"] * 2, [5, 5]) == 0.0
    assert hpo.py_compute_hypervolume([{"objectives": []}], [], []) == 1.0
    # "objectives" wins over "values"; an unreadable "objectives" does not fall back
    assert hpo.py_compute_hypervolume([{"objectives": [2, 8], "values": [0, 0]}, {"values": [8, 2]}],
                                      ["minimize", "minimize"], [10, 10]) == 28.0
    assert hpo.py_compute_hypervolume([{"objectives": None, "values": [0, 0]}],
                                      ["minimize", "minimize"], [10, 10]) == 0.0
