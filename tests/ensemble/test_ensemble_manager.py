import math
import time

import pytest

from kelvo_zudar._native import ensemble

ActionType = ensemble.ActionType
EnsembleManager = ensemble.EnsembleManager
HardVoteStrategy = ensemble.HardVoteStrategy
ModelType = ensemble.ModelType
Observation = ensemble.Observation
SoftVoteStrategy = ensemble.SoftVoteStrategy
WeightedVoteStrategy = ensemble.WeightedVoteStrategy

OBS = Observation([1.0, 2.0], [3.0], [0.5])
THIRD = 1 / 3


def answering(action_type, confidence=None, symbol=None, quantity=None):
    answer = {"action_type": action_type}
    if confidence is not None:
        answer["confidence"] = confidence
    if symbol is not None:
        answer["symbol"] = symbol
    if quantity is not None:
        answer["quantity"] = quantity
    return lambda obs: dict(answer)


def raising(obs):
    raise RuntimeError("model broke")


def manager_with(strategy, *models):
    m = EnsembleManager(strategy)
    for i, model in enumerate(models):
        m.register_model(model, f"m{i}", ModelType.PPO)
    return m


def decide(strategy, *models):
    a = manager_with(strategy, *models).predict(OBS, 0)
    return a.action_type, a.confidence


# ---- votes, through Python models ----

@pytest.mark.parametrize("answers, expected_type, expected_conf", [
    (["buy", "sell", "hold"], ActionType.Hold, THIRD),   # ties go Hold, then Sell, then Buy
    (["buy", "buy", "sell", "sell"], ActionType.Sell, 0.5),
    (["buy", "buy", "sell"], ActionType.Buy, 2 / 3),
    (["sell", "buy", "buy"], ActionType.Buy, 2 / 3),
    (["buy"], ActionType.Buy, 1.0),
    (["buy", "hold"], ActionType.Hold, 0.5),
])
def test_hard_vote_counts_action_types(answers, expected_type, expected_conf):
    models = [answering(a, confidence=0.99) for a in answers]
    assert decide(HardVoteStrategy(), *models) == (expected_type, expected_conf)


def test_a_failing_model_is_one_hold_vote():
    assert decide(HardVoteStrategy(), answering("buy"), raising, 42) == (ActionType.Hold, 2 / 3)


@pytest.mark.parametrize("answers, expected_type, expected_conf", [
    # A model's probabilities follow its own answer: c for the answered action, (1 - c) / 2 for each other.
    ([("sell", 0.9)], ActionType.Sell, 0.9),
    ([("hold", 0.8)], ActionType.Hold, 0.8),
    ([("sell", 0.9), ("buy", 0.6)], ActionType.Sell, (0.9 + 0.2) / 2),
    ([("buy", 0.4), ("sell", 0.4)], ActionType.Buy, 0.35),       # Buy wins every tie it is in
    ([("sell", 0.4), ("hold", 0.4)], ActionType.Sell, 0.35),     # Sell wins a tie with Hold
    ([("sell", 7)], ActionType.Sell, 1.0),                        # clamped to [0, 1]
    ([("sell", -2)], ActionType.Buy, 0.5),                        # c = 0: buy and hold 0.5 each
    ([("sell", math.nan)], ActionType.Buy, THIRD),                # NaN confidence: 1/3 each
])
def test_soft_vote_averages_probabilities_of_the_answers(answers, expected_type, expected_conf):
    got_type, got_conf = decide(SoftVoteStrategy(), *[answering(t, c) for t, c in answers])
    assert got_type == expected_type
    assert got_conf == pytest.approx(expected_conf, abs=1e-15)


@pytest.mark.parametrize("model, expected_type, expected_conf", [
    (raising, ActionType.Buy, THIRD),       # failed call: 1/3 each, the chain picks Buy
    (lambda obs: None, ActionType.Hold, 0.5),  # non-dict: Hold 0.5, buy and sell 0.25
])
def test_soft_vote_over_neutral_answers(model, expected_type, expected_conf):
    assert decide(SoftVoteStrategy(), model) == (expected_type, expected_conf)


@pytest.mark.parametrize("weights, answers, expected_type, expected_conf", [
    ([0.25, 0.75], [("buy", 1), ("sell", 1)], ActionType.Sell, 0.75),
    ([0.5, 0.5], [("hold", 0.9), ("hold", 0.7)], ActionType.Hold, 0.8),
    ([2.0, -1.0], [("buy", 1), ("sell", 1)], ActionType.Buy, 2.0),   # sums are not normalised
])
def test_weighted_vote_weighs_the_answers(weights, answers, expected_type, expected_conf):
    got = decide(WeightedVoteStrategy(weights), *[answering(t, c) for t, c in answers])
    assert got[0] == expected_type
    assert got[1] == pytest.approx(expected_conf)


@pytest.mark.parametrize("strategy, n_models", [
    (WeightedVoteStrategy([0.3, 0.3, 0.4]), 2),   # three weights, two models
    (WeightedVoteStrategy.uniform(0), 1),
    (HardVoteStrategy(), 0),
    (SoftVoteStrategy(), 0),
    (WeightedVoteStrategy.uniform(2), 0),
])
def test_strategies_give_the_neutral_action_when_nothing_fits(strategy, n_models):
    m = manager_with(strategy, *[answering("buy", 0.9, "BTC", 1)] * n_models)
    a = m.predict(OBS, 7)
    assert (a.action_type, a.symbol, a.quantity, a.confidence) == (ActionType.Hold, None, None, 0.0)
    assert m.history_len() == 1


def test_uniform_weights_split_evenly():
    got = decide(WeightedVoteStrategy.uniform(3), answering("sell", 0.9), answering("sell", 0.6),
                 answering("buy", 0.9))
    assert got[0] == ActionType.Sell
    assert got[1] == pytest.approx((0.9 + 0.6 + 0.05) / 3)


def test_symbol_and_quantity_come_from_the_first_model_whatever_wins():
    m = manager_with(HardVoteStrategy(), answering("buy", symbol="BTC", quantity=2), answering("sell"),
                     answering("sell", symbol="ETH", quantity=9))
    a = m.predict(OBS, 0)
    assert (a.action_type, a.symbol, a.quantity) == (ActionType.Sell, "BTC", 2.0)


# ---- the model protocol ----

class RaisingDict(dict):
    def __getitem__(self, key):
        raise KeyError(key) if key != "action_type" else RuntimeError("no")


class BadFloat:
    def __float__(self):
        raise ValueError("no float")


@pytest.mark.parametrize("answer, expected", [
    # (type, symbol, quantity, soft-vote confidence)
    ({"action_type": "Buy", "confidence": 0.9, "symbol": "BTC", "quantity": 2},
     (ActionType.Buy, "BTC", 2.0, 0.9)),
    ({"action_type": "BUY", "confidence": 0.9}, (ActionType.Hold, None, None, 0.9)),
    ({"action_type": "sell", "confidence": "high"}, (ActionType.Sell, None, None, 0.5)),
    ({"action_type": "Sell", "symbol": 5, "quantity": "2"}, (ActionType.Sell, None, None, 0.5)),
    ({"action_type": 0, "confidence": True}, (ActionType.Hold, None, None, 1.0)),
    ({"confidence": BadFloat(), "quantity": [1]}, (ActionType.Hold, None, None, 0.5)),
    ({}, (ActionType.Hold, None, None, 0.5)),
    (RaisingDict(action_type="buy", symbol="X", confidence=0.9), (ActionType.Hold, None, None, 0.5)),
    (None, (ActionType.Hold, None, None, 0.5)),
    ([{"action_type": "buy"}] * 100_000, (ActionType.Hold, None, None, 0.5)),
    (3.5, (ActionType.Hold, None, None, 0.5)),
    ("buy", (ActionType.Hold, None, None, 0.5)),
])
def test_model_answers_are_read_key_by_key(answer, expected):
    hard = manager_with(HardVoteStrategy(), lambda obs: answer).predict(OBS, 0)
    _, soft_conf = decide(SoftVoteStrategy(), lambda obs: answer)
    assert (hard.action_type, hard.symbol, hard.quantity, soft_conf) == expected


@pytest.mark.parametrize("model", [raising, 42, lambda: None, lambda obs: 1 / 0])
def test_failing_or_uncallable_models_count_as_neutral_hold(model):
    a = manager_with(HardVoteStrategy(), model).predict(OBS, 0)
    assert (a.action_type, a.symbol, a.quantity, a.confidence) == (ActionType.Hold, None, None, 1.0)
    assert decide(SoftVoteStrategy(), model) == (ActionType.Buy, THIRD)   # probabilities stay 1/3 each


def test_each_model_is_called_once_per_decision_with_a_fresh_observation_dict():
    calls = []

    def model(obs):
        calls.append((obs, [(k, list(v)) for k, v in obs.items()]))
        obs["market_features"].append(99.0)  # changes to the dict do not leak into the next call
        return {"action_type": "buy"}

    m = manager_with(SoftVoteStrategy(), model)
    m.predict(OBS, 1)
    m.predict(OBS, 2)
    assert len(calls) == 2
    assert calls[1][1] == [("market_features", [1.0, 2.0]), ("technical_indicators", [3.0]),
                           ("time_features", [0.5])]
    assert calls[0][0] is not calls[1][0]


# ---- the manager ----

def test_weights_are_reset_on_registration_and_replaced_by_set_weights():
    m = manager_with(HardVoteStrategy(), *[answering("buy")] * 3)
    assert [w.weight for w in m.get_weights()] == [THIRD] * 3
    m.set_weights([0.2, 0.3, 0.5])
    before = int(time.time())
    weights = m.get_weights()
    after = int(time.time())
    assert [(w.model_name, w.weight) for w in weights] == [("m0", 0.2), ("m1", 0.3), ("m2", 0.5)]
    assert len({w.last_updated for w in weights}) == 1 and before <= weights[0].last_updated <= after
    assert repr(weights[2]) == "ModelWeight(name='m2', weight=0.5000)"
    m.register_model(answering("sell"), "m3", ModelType.DQN)
    assert [w.weight for w in m.get_weights()] == [0.25] * 4


@pytest.mark.parametrize("weights, given", [([0.5, 0.5], 2), ([], 0), ([0.25] * 4, 4)])
def test_set_weights_of_the_wrong_length_is_refused_and_changes_nothing(weights, given):
    m = manager_with(HardVoteStrategy(), *[answering("buy")] * 3)
    m.set_weights([0.1, 0.2, 0.7])
    with pytest.raises(ValueError) as e:
        m.set_weights(weights)
    assert e.value.args == (f"权重数量必须与模型数量一致: 给定 {given}, 期望 3",)
    assert [w.weight for w in m.get_weights()] == [0.1, 0.2, 0.7]


def test_predict_records_history_and_refuses_a_negative_timestamp():
    m = manager_with(SoftVoteStrategy(), answering("buy", 0.9))
    m.predict(OBS, 1)
    m.predict(OBS, 2**64 - 1)
    assert m.history_len() == 2
    with pytest.raises(OverflowError):
        m.predict(OBS, -1)
    with pytest.raises(TypeError) as e:
        m.predict({"market_features": []}, 1)
    assert e.value.args == ("argument 'observation': 'dict' object is not an instance of 'Observation'",)
    assert m.history_len() == 2


@pytest.mark.parametrize("answers, diversity", [
    (["buy", "sell", "buy"], 0.5),
    (["buy", "sell", "sell"], 1.0),  # the last two agree with each other, not with the first
    (["hold", "hold", "hold"], 0.0),
    (["buy", "sell"], 1.0),
])
def test_diversity_is_the_share_of_answers_differing_from_the_first_model(answers, diversity):
    m = manager_with(HardVoteStrategy(), *[answering(a) for a in answers])
    assert m.compute_diversity([OBS, OBS]) == diversity
    assert m.history_len() == 0


@pytest.mark.parametrize("n_models, observations", [(1, [OBS]), (3, []), (0, [OBS])])
def test_diversity_without_two_models_or_observations_is_zero_and_calls_nothing(n_models, observations):
    calls = []
    m = manager_with(HardVoteStrategy(), *[lambda obs: calls.append(1)] * n_models)
    assert m.compute_diversity(observations) == 0.0
    assert calls == []


def test_diversity_refuses_other_objects():
    m = manager_with(HardVoteStrategy())
    with pytest.raises(TypeError) as e:
        m.compute_diversity("ab")
    assert e.value.args == ("argument 'observations': Can't extract `str` to `Vec`",)
    with pytest.raises(TypeError) as e:
        m.compute_diversity([OBS, 1])
    assert e.value.args == ("argument 'observations': 'int' object is not an instance of 'Observation'",)


@pytest.mark.parametrize("call, error", [
    (lambda m: m.model_count(), "Already mutably borrowed"),
    (lambda m: m.get_weights(), "Already mutably borrowed"),
    (lambda m: repr(m), "Already mutably borrowed"),
    (lambda m: m.predict(OBS, 1), "Already borrowed"),
    (lambda m: m.register_model(print, "x", ModelType.A2C), "Already borrowed"),
    (lambda m: m.set_weights([1.0]), "Already borrowed"),
])
def test_a_model_calling_back_into_its_manager_during_predict_gets_runtime_error(call, error):
    seen = []

    def model(obs):
        try:
            call(m)
        except RuntimeError as e:
            seen.append(e.args)
        return {"action_type": "sell", "confidence": 1.0}

    m = manager_with(HardVoteStrategy(), model)
    assert m.predict(OBS, 1).action_type == ActionType.Sell
    assert seen == [(error,)]
    assert (m.model_count(), m.history_len()) == (1, 1)


def test_during_diversity_a_model_may_read_but_not_change_its_manager():
    seen = []

    def model(obs):
        seen.append(m.model_count())
        try:
            m.predict(OBS, 1)
        except RuntimeError as e:
            seen.append(e.args)
        return {"action_type": "buy"}

    m = manager_with(HardVoteStrategy(), model, answering("sell"))
    assert m.compute_diversity([OBS]) == 1.0
    assert seen == [2, ("Already borrowed",)]


def test_manager_construction_and_texts():
    with pytest.raises(TypeError) as e:
        EnsembleManager(object())
    assert e.value.args == ("strategy must be HardVoteStrategy, SoftVoteStrategy, or WeightedVoteStrategy",)
    m = manager_with(WeightedVoteStrategy([1.0]), answering("buy"))
    assert repr(m) == "EnsembleManager(models=1, strategy='weighted_vote')"
    assert [EnsembleManager(s()).strategy_name() for s in (HardVoteStrategy, SoftVoteStrategy)] == ["hard_vote",
                                                                                                    "soft_vote"]
    with pytest.raises(TypeError) as e:
        m.register_model(print, "x", 1)
    assert e.value.args == ("argument 'model_type': 'int' object is not an instance of 'ModelType'",)
