import inspect
import math
import statistics

import pytest

from kelvo_zudar._native import walk_forward as wf

from peers.child import run_interrupted

BASE = {"train_size": 100, "test_size": 50, "step_size": 50, "window_type": "rolling"}


def runner(**changes):
    cfg = dict(BASE)
    cfg.update(changes)
    return wf.WalkForwardRunner(cfg)


def test_submodule_members_in_order_and_signatures():
    assert wf.__all__ == ["WalkForwardRunner", "py_aggregate_folds", "py_deflated_sharpe", "py_detect_leakage",
                          "py_purge_overlapping_labels", "py_embargo_indices", "__version__"]
    assert wf.__version__ == "0.11.0"
    assert str(inspect.signature(wf.WalkForwardRunner)) == "(config)"
    assert str(inspect.signature(wf.WalkForwardRunner.split)) == "(self, /, n_samples)"
    assert wf.py_embargo_indices.__text_signature__ == "(test_idx, embargo_pct, n_total)"
    assert wf.py_embargo_indices.__doc__ == "便捷函数：embargo"


# ---- configuration ----

def test_only_the_required_keys_take_the_defaults_and_unknown_keys_are_ignored():
    r = runner(comment="ignored", embargo_pct=0)
    assert repr(r) == "WalkForwardRunner(train=100, test=50, step=50, type=Rolling)"
    assert r.split(150) == [{"fold_id": 0, "train_start": 0, "train_end": 100, "validation_start": 100,
                             "validation_end": 100, "test_start": 100, "test_end": 150}]
    assert repr(runner(window_type="expanding")).endswith("type=Expanding)")


@pytest.mark.parametrize("changes, message", [
    ({"window_type": None}, "invalid type: null, expected variant identifier"),
    ({"window_type": "Rolling"}, "unknown variant `Rolling`, expected `rolling` or `expanding`"),
    ({"window_type": 0}, "invalid type: integer `0`, expected variant identifier"),
    ({"train_size": 10.0}, "invalid type: floating point `10.0`, expected u64"),
    ({"train_size": -1}, "invalid value: integer `-1`, expected u64"),
    ({"train_size": True}, "invalid type: boolean `true`, expected u64"),
    ({"purge_gap": None}, "invalid type: null, expected u64"),
    ({"embargo_pct": "0.1"}, 'invalid type: string "0.1", expected f64'),
    ({"embargo_pct": float("nan")}, "syntax error while parsing value - invalid literal"),
])
def test_unreadable_configurations_name_the_problem_and_position(changes, message):
    with pytest.raises(ValueError) as e:
        runner(**changes)
    text = e.value.args[0]
    assert text.startswith("invalid config: " + message)
    assert " at line 1 column " in text


def test_missing_required_key_is_named():
    cfg = dict(BASE)
    del cfg["window_type"]
    with pytest.raises(ValueError) as e:
        wf.WalkForwardRunner(cfg)
    assert e.value.args[0].startswith("invalid config: missing field `window_type` at line 1 column ")


def test_deep_nesting_under_an_unknown_key_is_refused():
    deep = []
    for _ in range(200):
        deep = [deep]
    with pytest.raises(ValueError) as e:
        runner(extra=deep)
    assert "recursion limit exceeded" in e.value.args[0]


@pytest.mark.parametrize("changes, message", [
    ({"train_size": 0, "test_size": 0}, "train_size must be > 0"),
    ({"test_size": 0}, "test_size must be > 0"),
    ({"step_size": 0}, "step_size must be > 0"),
    ({"embargo_pct": 1.5}, "embargo_pct (1.5) must be in [0.0, 1.0]"),
    ({"embargo_pct": 2}, "embargo_pct (2) must be in [0.0, 1.0]"),
    ({"embargo_pct": -0.25}, "embargo_pct (-0.25) must be in [0.0, 1.0]"),
])
def test_validation_reports_the_first_rule_broken_without_prefix(changes, message):
    with pytest.raises(ValueError) as e:
        runner(**changes)
    assert e.value.args == (message,)


def test_constructor_argument_errors():
    with pytest.raises(TypeError) as e:
        wf.WalkForwardRunner([1])
    assert e.value.args[0].startswith("argument 'config': ")
    with pytest.raises(TypeError):  # json.dumps' own error passes unchanged
        runner(extra={1, 2})
    assert repr(runner(embargo_pct=1.0))  # both ends of the fraction are valid


# ---- split ----

def test_rolling_and_expanding_split_with_validation_and_purge_gap():
    kw = dict(train_size=100, validation_size=20, purge_gap=5, test_size=50, step_size=50)
    folds = runner(**kw).split(400)
    assert len(folds) == 5
    assert folds[0] == {"fold_id": 0, "train_start": 0, "train_end": 100, "validation_start": 100,
                        "validation_end": 120, "test_start": 125, "test_end": 175}
    assert folds[4] == {"fold_id": 4, "train_start": 200, "train_end": 300, "validation_start": 300,
                        "validation_end": 320, "test_start": 325, "test_end": 375}
    assert list(folds[0]) == ["fold_id", "train_start", "train_end", "validation_start", "validation_end",
                              "test_start", "test_end"]
    expanding = runner(window_type="expanding", **kw).split(400)
    assert [f["train_start"] for f in expanding] == [0] * 5
    assert [f["test_end"] for f in expanding] == [f["test_end"] for f in folds]


def folds_by_hand(train, validation, gap, test, step, expanding, n):
    out, start = [], 0
    while True:
        train_end = start + train
        test_start = train_end + validation + gap
        if test_start + test > n:
            return out
        out.append({"fold_id": len(out), "train_start": 0 if expanding else start, "train_end": train_end,
                    "validation_start": train_end, "validation_end": train_end + validation,
                    "test_start": test_start, "test_end": test_start + test})
        start += step


@pytest.mark.parametrize("train, validation, gap, test, step, window", [
    (10_000, 0, 0, 1_000, 1_000, "rolling"),      # bounds that repeat within a fold and across folds
    (300, 40, 7, 120, 90, "expanding"),
    (1, 0, 0, 1, 1, "rolling"),                   # fold ids and bounds past the interpreter's small ints
])
def test_split_gives_the_fold_dicts_built_by_hand(train, validation, gap, test, step, window):
    n = 100_000
    r = runner(train_size=train, validation_size=validation, purge_gap=gap, test_size=test, step_size=step,
               window_type=window)
    folds = r.split(n)
    assert folds == folds_by_hand(train, validation, gap, test, step, window == "expanding", n)
    assert all(list(f) == list(folds[0]) and type(f) is dict for f in folds)
    # Every dict is its own: changing one changes no other fold and no later split.
    folds[1]["train_end"] += 5
    folds[1]["extra"] = 1
    assert folds[0] == r.split(n)[0] and r.split(n)[1] == folds_by_hand(train, validation, gap, test, step,
                                                                        window == "expanding", n)[1]


@pytest.mark.parametrize("n, count", [(0, 0), (174, 0), (175, 1), (224, 1), (225, 2), (400, 5)])
def test_fold_count_boundaries(n, count):
    r = runner(validation_size=20, purge_gap=5)
    assert len(r.split(n)) == count


def test_huge_sizes_end_the_split_instead_of_wrapping():
    top = 2 ** 64 - 1
    assert runner(train_size=top, test_size=1).split(top) == []
    folds = runner(train_size=2 ** 63, test_size=1, step_size=2 ** 62).split(top)
    assert [f["test_end"] for f in folds] == [2 ** 63 + 1, 2 ** 63 + 2 ** 62 + 1]
    with pytest.raises(OverflowError):
        runner().split(-1)
    with pytest.raises(OverflowError):
        runner().split(2 ** 64)


def test_ctrl_c_stops_a_long_split_and_the_runner_stays_usable():
    # Eight million one-step folds take seconds to build; Ctrl-C 0.3 s in ends the call there, without a result.
    outcome, seconds, after = run_interrupted("""
        from kelvo_zudar._native import walk_forward as wf
        r = wf.WalkForwardRunner({"train_size": 10, "test_size": 5, "step_size": 1, "window_type": "rolling"})
        def call(): return r.split(8_000_015)
        def after(): return r.split(16)
    """)
    assert outcome == "KeyboardInterrupt" and seconds < 2.5
    assert after == [{"fold_id": 0, "train_start": 0, "train_end": 10, "validation_start": 10, "validation_end": 10,
                      "test_start": 10, "test_end": 15},
                     {"fold_id": 1, "train_start": 1, "train_end": 11, "validation_start": 11, "validation_end": 11,
                      "test_start": 11, "test_end": 16}]


# ---- purge, leakage, embargo ----

@pytest.mark.parametrize("train, test, horizon, kept", [
    (list(range(100)), list(range(110, 130)), 15, list(range(95))),
    (list(range(100)), list(range(110, 130)), 0, list(range(100))),
    (list(range(100)), [], 15, list(range(100))),
    (list(range(100)), list(range(110, 130)), 200, []),
    ([0, 5, 9], [10], 2, [0, 5]),
    ([7, 1, 7, 20], (12, 10), 3, [1]),  # input order and repeats kept; any sequence
])
def test_purge_overlapping_labels(train, test, horizon, kept):
    assert wf.py_purge_overlapping_labels(train, test, horizon) == kept


@pytest.mark.parametrize("train, test, lag, result", [
    ([1, 2, 3], [3, 4], 0, (True, [(3, 3)])),
    ([], [3, 4], 5, (False, [])),
    ([1, 2], [5, 6], 3, (True, [(2, 5)])),
    ([1, 2], [5, 6], 2, (False, [])),
    ([1, 2], [5, 6], 0, (False, [])),
    ([9, 1], [4, 5], 1, (True, [(9, 4)])),  # test block before the training block: gap 0
])
def test_detect_leakage(train, test, lag, result):
    assert wf.py_detect_leakage(train, test, lag) == result


def test_leakage_reports_each_shared_position_once():
    leaked, pairs = wf.py_detect_leakage([5, 1, 5, 3, 3], [3, 5, 5, 8], 100)
    assert leaked and sorted(pairs) == [(3, 3), (5, 5)]


@pytest.mark.parametrize("test, pct, total, result", [
    ([10, 11, 12, 13], 0.5, 100, [14, 15]),
    ([10, 11, 12, 13], 0.1, 100, [14]),
    ([10, 11, 12, 13], 0.5, 15, [14]),
    ([10, 11, 12, 13], 0.5, 14, []),
    ([10, 11, 12, 13], 0.0, 100, []),
    ([], 0.5, 100, []),
    ([13, 10], 2.0, 100, [14, 15, 16, 17]),  # width from the count of positions, pct above 1 widens
    ([2 ** 64 - 3], 5.0, 2 ** 64 - 1, [2 ** 64 - 2]),  # end saturates instead of wrapping
    ([0], float("inf"), 3, [1, 2]),
])
def test_embargo_indices(test, pct, total, result):
    assert wf.py_embargo_indices(test, pct, total) == result


@pytest.mark.parametrize("call, name, exc", [
    (lambda: wf.py_purge_overlapping_labels("123", [1], 1), "train_idx", TypeError),
    (lambda: wf.py_detect_leakage([1], [1.5], 1), "test_idx", TypeError),
    (lambda: wf.py_embargo_indices([1], "x", 3), "embargo_pct", TypeError),
    (lambda: wf.py_embargo_indices([-1], 0.5, 3), None, OverflowError),
    (lambda: wf.py_detect_leakage([1], [2], -1), None, OverflowError),
])
def test_argument_errors(call, name, exc):
    with pytest.raises(exc) as e:
        call()
    if name:
        assert e.value.args[0].startswith(f"argument '{name}': ")
    else:
        assert not e.value.args[0].startswith("argument")


def test_functions_take_keywords_and_name_missing_ones():
    assert wf.py_embargo_indices(test_idx=[1], embargo_pct=1.0, n_total=5) == [2]
    with pytest.raises(TypeError) as e:
        wf.py_deflated_sharpe(1.0, 2)
    assert "py_deflated_sharpe" in e.value.args[0] and "sharpe_std" in e.value.args[0]


# ---- aggregation and the deflated Sharpe ratio ----

KEYS = ["mean_oos_return", "std_oos_return", "mean_oos_sharpe", "std_oos_sharpe", "median_oos_return",
        "worst_fold_return", "best_fold_return", "pct_profitable_folds", "sharpe_of_sharpe",
        "return_autocorrelation", "deflated_sharpe", "probability_of_loss"]


def folds_of(returns, sharpes=None):
    sharpes = sharpes or [1.0] * len(returns)
    return [{"test_return": r, "test_sharpe": s, "train_return": 0.3} for r, s in zip(returns, sharpes)]


def phi(x):
    return 0.5 * (1 + math.erf(x / math.sqrt(2)))


def test_empty_fold_list_gives_twelve_zeros():
    result = wf.py_aggregate_folds([])
    assert list(result) == KEYS and set(result.values()) == {0.0}


def test_one_fold():
    r = wf.py_aggregate_folds([{"test_return": 0.05, "test_sharpe": 1}])
    assert r == {"mean_oos_return": 0.05, "std_oos_return": 0.0, "mean_oos_sharpe": 1.0, "std_oos_sharpe": 0.0,
                 "median_oos_return": 0.05, "worst_fold_return": 0.05, "best_fold_return": 0.05,
                 "pct_profitable_folds": 1.0, "sharpe_of_sharpe": 0.0, "return_autocorrelation": 0.0,
                 "deflated_sharpe": 0.4167804036027204, "probability_of_loss": 0.5}


@pytest.mark.parametrize("returns, sharpes", [
    ([0.1, 0.2, 0.3], [1.0, 2.0, 3.0]),
    ([0.1, -0.05, 0.2, 0.0], [0.5, -1.0, 2.0, 0.25]),
    ([-0.3, 0.02, -0.1, 0.07, 0.01], [-2.0, 0.4, -0.7, 1.1, 0.2]),
])
def test_aggregates_agree_with_statistics(returns, sharpes):
    r = wf.py_aggregate_folds(folds_of(returns, sharpes))
    assert r["mean_oos_return"] == pytest.approx(statistics.fmean(returns))
    assert r["std_oos_return"] == pytest.approx(statistics.stdev(returns))
    assert r["mean_oos_sharpe"] == pytest.approx(statistics.fmean(sharpes))
    assert r["std_oos_sharpe"] == pytest.approx(statistics.stdev(sharpes))
    assert r["median_oos_return"] == pytest.approx(statistics.median(returns))
    assert (r["worst_fold_return"], r["best_fold_return"]) == (min(returns), max(returns))
    assert r["pct_profitable_folds"] == sum(x > 0 for x in returns) / len(returns)
    assert r["sharpe_of_sharpe"] == pytest.approx(statistics.fmean(sharpes) / statistics.stdev(sharpes))
    a, b = returns[:-1], returns[1:]
    expected_ac = statistics.covariance(a, b) / (statistics.stdev(a) * statistics.stdev(b))
    assert r["return_autocorrelation"] == pytest.approx(expected_ac)
    expected_loss = phi(-statistics.fmean(returns) / statistics.stdev(returns))
    assert r["probability_of_loss"] == pytest.approx(expected_loss, abs=2e-7)  # A&S erf: error below 1.5e-7


def test_aggregate_edge_values():
    r = wf.py_aggregate_folds(folds_of([0.1, -0.05, 0.2, 0.0]))
    assert r["pct_profitable_folds"] == 0.5
    assert r["median_oos_return"] == pytest.approx(0.05)
    assert r["return_autocorrelation"] == pytest.approx(-0.826, abs=5e-4)
    # equal Sharpe ratios: no spread, so no deflated ratio and no stability figure
    assert (r["sharpe_of_sharpe"], r["deflated_sharpe"]) == (0.0, 0.0)
    assert wf.py_aggregate_folds(folds_of([0.5, -9.0]))["return_autocorrelation"] == 0.0
    assert wf.py_aggregate_folds(folds_of([0.1, 0.1, 0.1]))["probability_of_loss"] == 0.5
    nan = wf.py_aggregate_folds(folds_of([float("nan"), 0.2, -0.1]))
    assert (nan["worst_fold_return"], nan["best_fold_return"]) == (-0.1, 0.2)


def test_fold_dicts_are_converted_entry_by_entry():
    assert wf.py_aggregate_folds([{}])["mean_oos_return"] == 0.0  # missing keys count as 0.0
    for bad in ([{"note": "text"}], [{1: 0.5}], ["x"], "folds"):
        with pytest.raises(TypeError) as e:
            wf.py_aggregate_folds(bad)
        assert e.value.args[0].startswith("argument 'folds': ")


@pytest.mark.parametrize("observed, n, spread, expected", [
    (1.0, 0, 1.0, 0.0),
    (1.0, 5, 1e-10, 0.0),
    (1.0, 1, 1.0, 0.4167804036027204),
    (0.0, 100, 1.0, 0.00164),
    (3.0, 100, 1.0, 0.524),
    (1.2101370069436073, 2, 1.0, 0.5000000005),  # observed at E (h = 1 for one and two trials): Phi(0)
])
def test_deflated_sharpe_hand_computed(observed, n, spread, expected):
    assert wf.py_deflated_sharpe(observed, n, spread) == pytest.approx(expected, abs=5e-4 if expected < 0.6 else 0)
    if expected in (0.4167804036027204, 0.5000000005, 0.0):
        assert wf.py_deflated_sharpe(observed, n, spread) == pytest.approx(expected, rel=1e-15, abs=1e-15)


def test_deflated_sharpe_does_not_depend_on_the_units_of_the_ratios():
    gamma = 0.5772156649015329
    h = math.log(100)
    e_max = math.sqrt(2 * h) * (1 - gamma / (2 * h)) + gamma / (2 * math.sqrt(2 * h))
    annual = wf.py_deflated_sharpe(3.0, 100, 1.0)
    daily = wf.py_deflated_sharpe(0.3, 100, 0.1)
    assert daily == pytest.approx(annual, rel=1e-12)
    assert annual == pytest.approx(phi(3.0 - e_max), abs=2e-7)
    assert wf.py_deflated_sharpe(0.3, 100, -0.1) == pytest.approx(daily, rel=1e-12)  # the spread's sign is dropped


class Meddler:
    """A position whose integer conversion empties the lists it was given and calls back into the module."""

    def __init__(self, value, *victims):
        self.value, self.victims = value, victims

    def __index__(self):
        for v in self.victims:
            v.clear()
        wf.py_purge_overlapping_labels(list(range(50)), [40], 5)  # a nested call while the outer one converts
        return self.value

    def __float__(self):
        return float(self.__index__())


def test_conversions_that_change_the_inputs_are_survived():
    train = list(range(100))
    test = [120, 130]
    train.insert(10, Meddler(7, train, test))
    assert wf.py_purge_overlapping_labels(train, test, 5) == list(range(10)) + [7] + list(range(10, 100))
    train = list(range(100))
    test = [Meddler(150, train), 160]
    assert wf.py_purge_overlapping_labels(train, test, 5) == list(range(100))
    train = [1, 2, Meddler(3)]
    train[2].victims = (train,)
    assert wf.py_detect_leakage(train, [3], 0)[0] in (True, False)
    fold = {"test_return": 0.1}
    fold["test_sharpe"] = Meddler(2, fold)
    assert wf.py_aggregate_folds([fold])["mean_oos_sharpe"] == 2.0
