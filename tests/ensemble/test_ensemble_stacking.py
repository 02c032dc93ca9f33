import math

import pytest

from kelvo_zudar._native import ensemble

ActionType = ensemble.ActionType
MetaModel = ensemble.MetaModel
ModelType = ensemble.ModelType
Observation = ensemble.Observation
StackingEnsemble = ensemble.StackingEnsemble

THIRD = 1 / 3
OBS = Observation([1.0], [], [])


def softmax_decision(weights, bias, features):
    """The oracle: logits over the rows that have a bias entry, a max-subtracted softmax, a strict decision."""
    logits = list(bias)
    for i, row in enumerate(weights[:len(bias)]):
        logits[i] += sum(x * w for x, w in zip(features, row))
    if not logits:
        probs = [THIRD] * 3
    else:
        m = max(v for v in logits if not math.isnan(v))
        e = [math.exp(v - m) for v in logits]
        s = sum(e)
        probs = [v / s for v in e] + [THIRD] * (3 - len(e))
    buy, sell, hold = probs[:3]
    if buy > sell and buy > hold:
        kind = ActionType.Buy
    elif sell > hold and sell > buy:
        kind = ActionType.Sell
    else:
        kind = ActionType.Hold
    return kind, max(p for p in (buy, sell, hold) if not math.isnan(p))


def model(action_type, confidence, symbol=None, quantity=None):
    return lambda obs: {"action_type": action_type, "confidence": confidence, "symbol": symbol,
                        "quantity": quantity}


def stack(models, weights, bias):
    return StackingEnsemble([(m, f"m{i}", ModelType.SAC) for i, m in enumerate(models)],
                            MetaModel.with_weights(weights, bias))


@pytest.mark.parametrize("weights, bias, expected_type, expected_conf", [
    (None, None, ActionType.Hold, THIRD),              # zero model with three outputs: a three-way tie
    ([], [], ActionType.Hold, THIRD),                  # no outputs: 1/3 each
    ([], [0.0], ActionType.Buy, 1.0),                  # one output: buy 1, sell and hold 1/3
    ([], [0.0, 0.0], ActionType.Hold, 0.5),            # buy and sell tie at 0.5
    ([], [1.0, 0.0, 0.0], ActionType.Buy, math.exp(1) / (math.exp(1) + 2)),
    ([], [1000.0, 0.0, 0.0], ActionType.Buy, 1.0),     # no overflow: the largest logit is subtracted
    ([], [-1000.0, 1000.0, 999.0], ActionType.Sell, 1 / (1 + math.exp(-1))),
    ([], [0.0, 0.0, 0.0, 5.0], ActionType.Hold, 1 / (3 + math.exp(5))),        # a 4th output takes mass
    ([[1.0] * 8] * 5, [0.0, 0.0, 0.0], None, None),    # rows beyond the bias are ignored
])
def test_meta_model_softmax_edge_cases(weights, bias, expected_type, expected_conf):
    models = [model("sell", 0.8), model("buy", 0.6)]
    if weights is None:
        ens = StackingEnsemble([(m, "m", ModelType.PPO) for m in models], MetaModel(12, 3))
    else:
        ens = stack(models, weights, bias)
    a = ens.predict(OBS)
    if expected_type is None:  # compare with the oracle, which ignores rows without a bias entry
        features = [0.1, 0.8, 0.1, 0.6, 0.2, 0.2, 0.8, 0.6, 1.0]
        expected_type, expected_conf = softmax_decision(weights, bias, features)
    assert a.action_type == expected_type
    assert a.confidence == pytest.approx(expected_conf, rel=1e-12)


def test_nan_logits_give_hold_with_nan_confidence():
    a = stack([model("buy", 0.9)], [], [math.nan, 0.0, 0.0]).predict(OBS)
    assert a.action_type == ActionType.Hold and math.isnan(a.confidence)


def weights_for(n):
    # Three distinct rows, so a feature in the wrong place changes the result.
    return [[math.sin(1.7 * j + k) for j in range(n)] for k in range(3)]


def test_feature_list_holds_probabilities_then_confidences_then_all_observation_values():
    obs = Observation([float(i) / 10 for i in range(10)], [-0.5, 0.25, 0.75, -1.0, 2.0], [0.3, -0.7])
    models = [model("sell", 0.8, "BTC", 3), model("hold", 0.6)]
    features = ([0.1, 0.8, 0.1] + [0.2, 0.2, 0.6] + [0.8, 0.6]
                + obs.market_features + obs.technical_indicators + obs.time_features)
    assert len(features) == 25
    w = weights_for(25)
    a = stack(models, w, [0.1, -0.2, 0.05]).predict(obs)
    expected_type, expected_conf = softmax_decision(w, [0.1, -0.2, 0.05], features)
    assert (a.action_type, a.symbol, a.quantity) == (expected_type, "BTC", 3.0)
    assert a.confidence == pytest.approx(expected_conf, rel=1e-12)


@pytest.mark.parametrize("lengths, step", [
    ((100, 0, 0), 3),     # positions 0, 3, ..., 93
    ((30, 20, 14), 2),    # 64 values: positions 0, 2, ..., 62
    ((10, 10, 12), 1),    # 32 values: all of them
    ((40, 0, 0), 1),      # 40 values: the first 32
    ((0, 0, 0), 1),
])
def test_observation_values_are_sampled_at_a_fixed_step_up_to_32(lengths, step):
    values = [math.cos(i) for i in range(sum(lengths))]
    a, b = lengths[0], lengths[0] + lengths[1]
    obs = Observation(values[:a], values[a:b], values[b:])
    sample = values[::step][:32]
    features = [0.25, 0.25, 0.5, 0.5] + sample
    w = weights_for(len(features) + 3)   # rows longer than the features: extra entries are ignored
    got = stack([model("hold", 0.5)], w, [0.0, 0.0, 0.0]).predict(obs)
    expected = softmax_decision(w, [0.0, 0.0, 0.0], features)
    assert got.action_type == expected[0]
    assert got.confidence == pytest.approx(expected[1], rel=1e-12)


def test_failing_base_model_contributes_neutral_features_and_each_model_is_called_once():
    calls = []

    def counted(obs):
        calls.append(1)
        raise ValueError("broken")

    w = weights_for(4 + 1)
    got = stack([counted], w, [0.0, 0.0, 0.0]).predict(OBS)
    assert calls == [1]
    expected = softmax_decision(w, [0.0, 0.0, 0.0], [THIRD, THIRD, THIRD, 0.0, 1.0])
    assert (got.action_type, got.symbol, got.quantity) == (expected[0], None, None)
    assert got.confidence == pytest.approx(expected[1], rel=1e-12)


def test_stacking_without_base_models_gives_the_neutral_action():
    a = StackingEnsemble([], MetaModel.with_weights([], [9.0])).predict(OBS)
    assert (a.action_type, a.symbol, a.quantity, a.confidence) == (ActionType.Hold, None, None, 0.0)


@pytest.mark.parametrize("base_models, error, text", [
    ("abc", TypeError, "argument 'base_models': Can't extract `str` to `Vec`"),
    ([[print, "a", ModelType.PPO]], TypeError, "argument 'base_models': 'list' object is not an instance of "
                                               "'PyTuple'"),
    ([(print, "a")], ValueError, "expected tuple of length 3, but got tuple of length 2"),
    ([(print, 1, ModelType.PPO)], TypeError, "argument 'base_models': 'int' object is not an instance of 'str'"),
    ([(print, "a", 0)], TypeError, "argument 'base_models': 'int' object is not an instance of 'ModelType'"),
])
def test_stacking_refuses_malformed_base_models(base_models, error, text):
    with pytest.raises(error) as e:
        StackingEnsemble(base_models, MetaModel(1, 1))
    assert e.value.args == (text,)


def test_meta_model_and_stacking_texts():
    assert repr(MetaModel(5, 3)) == "MetaModel(n_actions=3, n_features=5)"
    assert repr(MetaModel.with_weights([], [1.0])) == "MetaModel(n_actions=1, n_features=0)"
    assert repr(MetaModel.with_weights([[1, 2], [3]], [])) == "MetaModel(n_actions=0, n_features=2)"
    ens = stack([model("buy", 1)] * 2, [], [])
    assert (repr(ens), ens.base_model_count()) == ("StackingEnsemble(base_models=2)", 2)
    with pytest.raises(OverflowError):
        MetaModel(-1, 3)
    with pytest.raises(TypeError) as e:
        MetaModel.with_weights("ab", [])
    assert e.value.args == ("argument 'weights': Can't extract `str` to `Vec`",)
    with pytest.raises(TypeError) as e:
        StackingEnsemble([], object())
    assert e.value.args == ("argument 'meta_model': 'object' object is not an instance of 'MetaModel'",)
