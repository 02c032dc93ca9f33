import itertools
import math

import pytest

from kelvo_zudar._native import explain

ExplainError = explain.ExplainError
KernelSHAP = explain.KernelSHAP


def exact_shapley(f, x, base):
    """Brute-force Shapley values of f at x, absent features taking the base values."""
    m = len(x)

    def value(present):
        return f([x[j] if j in present else base[j] for j in range(m)])

    phi = []
    for j in range(m):
        others = [i for i in range(m) if i != j]
        total = 0.0
        for size in range(m):
            for s in itertools.combinations(others, size):
                w = math.factorial(size) * math.factorial(m - size - 1) / math.factorial(m)
                total += w * (value(set(s) | {j}) - value(set(s)))
        phi.append(total)
    return phi


NONLINEAR = [
    (lambda v: v[0] * v[1] + math.sin(v[2]), [1.5, -2.0, 0.7], [[0.0, 1.0, 0.0], [1.0, 0.0, 1.0]]),
    (lambda v: max(v[0], v[1]) * v[2] - v[3] ** 2, [2.0, 1.0, -1.0, 3.0], [[0, 0, 0, 0], [1, 2, 1, 1], [2, 1, 2, 0]]),
    (lambda v: math.exp(v[0]) - v[1], [0.3, 4.0], [[0.0, 1.0]]),
    (lambda v: v[0] ** 3, [2.0], [[1.0], [0.0]]),
]


@pytest.mark.parametrize("f, x, background", NONLINEAR)
def test_full_enumeration_matches_brute_force_shapley_values(f, x, background):
    m = len(x)
    base = [sum(col) / len(background) for col in zip(*background)]
    got = KernelSHAP(lambda v: [f(v)], background, 2 ** m).compute_shap(x)
    assert got == pytest.approx(exact_shapley(f, x, base), abs=1e-4)


def additive_plus_interactions(m):
    a = [math.sin(1.7 * j + 0.3) for j in range(m)]
    b = [0.5 * math.cos(0.9 * j) for j in range(m)]
    return lambda v: sum(a[j] * v[j] for j in range(m)) + sum(b[j] * v[j] * v[(j + 1) % m] for j in range(m))


@pytest.mark.parametrize("m", [2, 5, 8, 10])
def test_every_coalition_enumerated_gives_the_exact_shapley_values(m):
    f = additive_plus_interactions(m)
    background = [[math.cos(i + 2 * j) for j in range(m)] for i in range(7)]
    base = [sum(col) / len(background) for col in zip(*background)]
    x = [1.5 - 0.4 * j for j in range(m)]
    got = KernelSHAP(lambda v: [f(v)], background, 2 ** m).compute_shap(x)
    assert got == pytest.approx(exact_shapley(f, x, base), rel=0, abs=1e-9)


@pytest.mark.parametrize("m, n_samples", [(16, 1000), (40, 1000)])
def test_sampled_attributions_add_up_and_are_not_flattened(m, n_samples):
    # A few thousand coalitions of 2^m: the attributions are estimates, but they still sum to f(x) - f(base) and
    # keep the features apart (an overweighted regulariser made every one (f(x) - f(base)) / m).
    f = additive_plus_interactions(m)
    background = [[0.0] * m, [0.2] * m]
    x = [math.cos(j) * 2 for j in range(m)]
    got = KernelSHAP(lambda v: [f(v)], background, n_samples).compute_shap(x)
    total = f(x) - f([0.1] * m)
    assert sum(got) == pytest.approx(total, rel=1e-9, abs=1e-9)
    exact = exact_pairwise(f, x, [0.1] * m, m)
    scale = max(abs(e) for e in exact)
    assert max(abs(g - e) for g, e in zip(got, exact)) < 0.5 * scale
    assert max(got) - min(got) > 0.5 * (max(exact) - min(exact))


def exact_pairwise(f, x, base, m):
    """Shapley values of the additive-plus-neighbour-products model in closed form."""
    a = [math.sin(1.7 * j + 0.3) for j in range(m)]
    b = [0.5 * math.cos(0.9 * j) for j in range(m)]
    d = [x[j] - base[j] for j in range(m)]
    phi = [a[j] * d[j] for j in range(m)]
    for i in range(m):
        k = (i + 1) % m
        phi[i] += b[i] * (base[k] * d[i] + d[i] * d[k] / 2)
        phi[k] += b[i] * (base[i] * d[k] + d[i] * d[k] / 2)
    return phi


@pytest.mark.parametrize("m, n_samples, rel, abs_", [
    (8, 256, 1e-9, 1e-9),    # every coalition
    (12, 300, 1e-9, 1e-8),   # sampled: a linear model is fitted exactly from any coalitions
])
def test_linear_model_attributions_follow_the_closed_form(m, n_samples, rel, abs_):
    w = [0.5 * (j - 5) for j in range(m)]
    background = [[float(j) for j in range(m)], [float(2 * j) for j in range(m)]]
    means = [1.5 * j for j in range(m)]
    x = [math.cos(j) * 10 for j in range(m)]
    got = KernelSHAP(lambda v: [sum(a * b for a, b in zip(w, v)) + 7.0], background, n_samples).compute_shap(x)
    assert got == pytest.approx([w[j] * (x[j] - means[j]) for j in range(m)], rel=rel, abs=abs_)


def test_enumeration_calls_the_model_once_per_coalition_in_order():
    calls = []

    def model(v):
        calls.append(v)
        return [sum(v)]

    KernelSHAP(model, [[1, 2, 3], [3, 4, 5]], 8).compute_shap([10.0, 20.0, 30.0])
    # Coalitions 0, 7, 1, 2, 3, 4, 5, 6; bit j set = feature j from the observation, else the background mean.
    means, obs = [2.0, 3.0, 4.0], [10.0, 20.0, 30.0]
    expected = [[obs[j] if (c >> j) & 1 else means[j] for j in range(3)] for c in [0, 7, 1, 2, 3, 4, 5, 6]]
    assert calls == expected
    assert all(type(v) is list and all(type(a) is float for a in v) for v in calls)


def test_one_feature_attributes_the_whole_difference():
    calls = []
    k = KernelSHAP(lambda v: calls.append(v) or [v[0] ** 2], [[1.0], [3.0]], 1000)
    (phi,) = k.compute_shap([5.0])
    assert calls == [[2.0], [5.0]]
    assert phi == pytest.approx(25.0 - 4.0, rel=1e-5)


def sampled(n_samples, m=6, seed_obs=1.0):
    calls = []

    def model(v):
        calls.append(list(v))
        return [sum((j + 1) * a * a for j, a in enumerate(v)) + v[0] * v[-1]]

    k = KernelSHAP(model, [[0.0] * m, [1.0] * m], n_samples)
    return k.compute_shap([seed_obs + j for j in range(m)]), calls


@pytest.mark.parametrize("n_samples", [0, 1, 2])
def test_budgets_below_two_behave_as_two(n_samples):
    assert sampled(n_samples) == sampled(2)


def test_sampled_case_is_reproducible_and_stays_within_its_call_budget():
    first, calls = sampled(20)
    again, calls_again = sampled(20)
    assert first == again and calls == calls_again
    assert 20 <= len(calls) <= 22
    assert calls[0] == [0.5] * 6 and calls[1] == [1.0 + j for j in range(6)]
    coalitions = [sum(1 << j for j, (a, b) in enumerate(zip(v, [1.0 + j for j in range(6)])) if a == b)
                  for v in calls[2:]]
    assert len(set(coalitions)) == len(coalitions)          # drawn without replacement
    assert all(0 < c < 63 for c in coalitions)


def test_sampled_attributions_are_pinned():
    # Pins the generator and the shuffle: a change in either changes these values.
    phi, calls = sampled(20)
    assert len(calls) == PINNED_CALLS
    assert phi == pytest.approx(PINNED_PHI, abs=1e-9)


def test_wide_inputs_are_sampled_without_a_table_of_all_coalitions():
    m = 40
    calls = []
    k = KernelSHAP(lambda v: calls.append(1) or [v[0] - 2 * v[39]], [[0.0] * m], 1000)
    phi = k.compute_shap([1.0] * m)
    assert 1000 <= len(calls) <= 1002
    assert len(phi) == m and all(math.isfinite(p) for p in phi)
    assert k.compute_shap([1.0] * m) == phi
    calls.clear()
    KernelSHAP(lambda v: calls.append(1) or [0.0], [[0.0] * 63], 10).compute_shap([1.0] * 63)
    assert 10 <= len(calls) <= 12


class Weird:
    def __len__(self):
        return 1

    def __getitem__(self, i):
        raise RuntimeError("no items")


@pytest.mark.parametrize("result", [
    "1.0", None, 3.0, [], (), ["x"], Weird(), {"a": 1},
])
def test_unusable_model_results_count_as_zero(result):
    k = KernelSHAP(lambda v: result, [[0.0, 0.0]], 10)
    assert k.compute_shap([1.0, 2.0]) == [0.0, 0.0]


def test_failing_model_gives_zero_attributions_and_continues():
    def model(v):
        if v[0] == 1.0:
            raise ValueError("boom")
        return (v[1], 99.0)   # any sequence; only the first element counts

    phi = KernelSHAP(model, [[0.0, 0.0]], 10).compute_shap([1.0, 2.0])
    # f = x1 when feature 0 is absent, 0 when present: feature 1 alone adds 2, feature 0 then takes it away.
    assert phi == pytest.approx(exact_shapley(lambda v: 0.0 if v[0] == 1.0 else v[1], [1.0, 2.0], [0.0, 0.0]),
                                abs=1e-4)


def test_a_model_may_call_back_into_its_explainer():
    inner = []

    def model(v):
        if not inner:
            inner.append(None)
            inner.append(k.compute_shap([0.0]))
        return [v[0]]

    k = KernelSHAP(model, [[0.0]], 4)
    assert k.compute_shap([2.0]) == pytest.approx([2.0], rel=1e-5)
    assert inner == [None, [0.0]]


@pytest.mark.parametrize("background, detail", [
    ([], "background dataset is empty"),
    ([[]], "background has zero features"),
    ([[1.0, 2.0], [3.0]], "inconsistent background feature dimensions"),
    ([[0.0] * 64], "too many features: 64 (at most 63)"),
])
def test_unusable_backgrounds_are_refused(background, detail):
    with pytest.raises(ExplainError) as e:
        KernelSHAP(print, background, 10)
    assert e.value.args == ("SHAPComputationFailed", f"[SHAPComputationFailed] SHAP computation failed: {detail}")


@pytest.mark.parametrize("observation", [[1.0] * 4, [1.0] * 6, []])
def test_observation_of_the_wrong_length_is_refused_before_any_call(observation):
    calls = []
    k = KernelSHAP(lambda v: calls.append(v) or [0.0], [[1.0] * 5], 10)
    with pytest.raises(ExplainError) as e:
        k.compute_shap(observation)
    n = len(observation)
    assert e.value.args == ("FeatureMismatch", f"[FeatureMismatch] Feature mismatch: expected 5, got {n}")
    assert calls == []


@pytest.mark.parametrize("args, error, text", [
    ((print, "ab", 10), TypeError, "argument 'background': Can't extract `str` to `Vec`"),
    ((print, [["a"]], 10), TypeError, "argument 'background': must be real number, not str"),
    ((print, [[1.0]], 1.5), TypeError, "argument 'n_samples': 'float' object cannot be interpreted as an integer"),
    ((print, [[1.0]], -1), OverflowError, None),
    ((print, [[1.0]], 2 ** 64), OverflowError, None),
])
def test_constructor_argument_errors(args, error, text):
    with pytest.raises(error) as e:
        KernelSHAP(*args)
    if text is not None:
        assert e.value.args == (text,)


def test_compute_shap_argument_errors_and_texts():
    k = KernelSHAP(print, [[1.0]], 10)
    with pytest.raises(TypeError) as e:
        k.compute_shap("a")
    assert e.value.args == ("argument 'observation': Can't extract `str` to `Vec`",)
    assert repr(k) == "KernelSHAP()"
    assert KernelSHAP.__text_signature__ == "(model, background, n_samples)"
    assert KernelSHAP.__doc__ == "KernelSHAP 解释器"
    assert KernelSHAP.compute_shap.__text_signature__ == "($self, observation)"
    assert KernelSHAP.compute_shap.__doc__.startswith("计算 SHAP 值")


PINNED_CALLS = 22
PINNED_PHI = [2.532888078876198, 7.346654815492962, 26.837219737614287, 62.87826187064252, 124.21694960852672,
              217.6880258888473]
