import math

import pytest

from kelvo_zudar._native import ensemble

Action = ensemble.Action
ActionProbabilities = ensemble.ActionProbabilities
ActionType = ensemble.ActionType
EnsembleError = ensemble.EnsembleError
EnsembleStrategy = ensemble.EnsembleStrategy
ModelType = ensemble.ModelType
ModelWeight = ensemble.ModelWeight
Observation = ensemble.Observation
WeightedVoteStrategy = ensemble.WeightedVoteStrategy

THIRD = 1 / 3


def test_submodule_lists_its_fourteen_names_in_order():
    assert ensemble.__all__ == ["EnsembleError", "ModelType", "ActionType", "EnsembleStrategy",
                                "ActionProbabilities", "Action", "Observation", "ModelWeight", "HardVoteStrategy",
                                "SoftVoteStrategy", "WeightedVoteStrategy", "EnsembleManager", "MetaModel",
                                "StackingEnsemble"]
    assert [n for n in dir(ensemble) if not n.startswith("_")] == sorted(ensemble.__all__)
    assert EnsembleError.__module__ == "kelvo_zudar._native.ensemble"
    assert EnsembleError.__bases__ == (Exception,)


@pytest.mark.parametrize("member, value, text, rep", [
    (ModelType.PPO, 0, "PPO", "ModelType.PPO"),
    (ModelType.RuleBased, 4, "RuleBased", "ModelType.RuleBased"),
    (ActionType.Buy, 0, "buy", "ActionType.buy"),
    (ActionType.Sell, 1, "sell", "ActionType.sell"),
    (ActionType.Hold, 2, "hold", "ActionType.hold"),
    (EnsembleStrategy.HardVote, 0, "hard_vote", "EnsembleStrategy.hard_vote"),
    (EnsembleStrategy.DynamicWeighted, 4, "dynamic_weighted", "EnsembleStrategy.dynamic_weighted"),
])
def test_enumeration_members_have_value_text_and_repr(member, value, text, rep):
    assert (int(member), str(member), repr(member)) == (value, text, rep)


@pytest.mark.parametrize("left, right, equal", [
    (ActionType.Sell, ActionType.Sell, True),
    (ActionType.Sell, ActionType.Buy, False),
    (ActionType.Sell, 1, False),            # no equality with integers
    (ModelType.SAC, ActionType.Sell, False),  # nor with members of another class of the same value
    (EnsembleStrategy.SoftVote, "soft_vote", False),
])
def test_enumeration_equality_is_between_members_of_one_class(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)


@pytest.mark.parametrize("action", [
    lambda: ActionType.Buy < ActionType.Sell,
    lambda: hash(ModelType.PPO),
    lambda: {EnsembleStrategy.Stacking},
    lambda: ActionType(),
    lambda: ModelType(0),
    lambda: ModelWeight(),
])
def test_members_are_unordered_unhashable_and_classes_have_no_constructor(action):
    with pytest.raises(TypeError):
        action()


@pytest.mark.parametrize("args, expected", [
    ((2, 1, 1), (0.5, 0.25, 0.25)),
    ((0, 0, 0), (THIRD, THIRD, THIRD)),
    ((-1, 0, 0), (THIRD, THIRD, THIRD)),
    ((0.2, 0.3, 0.5), (0.2, 0.3, 0.5)),
    ((math.nan, 1, 1), (math.nan, math.nan, math.nan)),   # a NaN sum is not "at most zero": it divides
])
def test_action_probabilities_normalise(args, expected):
    p = ActionProbabilities(*args)
    assert (p.buy, p.sell, p.hold) == pytest.approx(expected, abs=1e-15, nan_ok=True)
    assert p.to_list() == pytest.approx([p.buy, p.sell, p.hold], nan_ok=True)


def test_action_probabilities_repr_has_four_decimals():
    assert repr(ActionProbabilities(1, 1, 1)) == "ActionProbabilities(buy=0.3333, sell=0.3333, hold=0.3333)"


@pytest.mark.parametrize("args, rep", [
    ((ActionType.Buy, None, None, 0.9), "Action(type='buy', symbol=None, qty=None, conf=0.9000)"),
    ((ActionType.Sell, "BTC", 2.0, 0.5), "Action(type='sell', symbol=Some(\"BTC\"), qty=Some(2.0), conf=0.5000)"),
    ((ActionType.Hold, 'a"b\\c\n', 1e20, 1), "Action(type='hold', symbol=Some(\"a\\\"b\\\\c\\n\"), qty=Some(1e20), "
                                             "conf=1.0000)"),
    ((ActionType.Hold, "x\u200by", 1e-7, 0.33335), "Action(type='hold', symbol=Some(\"x\\u{200b}y\"), qty=Some(1e-7), "
                                                  "conf=0.3333)"),
    ((ActionType.Buy, "E", 0.5, math.nan), "Action(type='buy', symbol=Some(\"E\"), qty=Some(0.5), conf=NaN)"),
])
def test_action_repr(args, rep):
    assert repr(Action(*args)) == rep


def test_action_properties_and_dict():
    a = Action(ActionType.Buy, None, None, 0.9)
    assert a.action_type is ActionType.Buy
    assert (a.symbol, a.quantity, a.confidence) == (None, None, 0.9)
    assert list(a.to_dict().items()) == [("action_type", "buy"), ("symbol", None), ("quantity", None),
                                         ("confidence", 0.9)]
    b = Action(ActionType.Sell, "ETH", 3, 0)
    assert b.to_dict() == {"action_type": "sell", "symbol": "ETH", "quantity": 3.0, "confidence": 0.0}
    with pytest.raises(AttributeError):
        b.confidence = 1.0


@pytest.mark.parametrize("args, text", [
    ((1, None, None, 0.5), "argument 'action_type': 'int' object is not an instance of 'ActionType'"),
    ((ActionType.Buy, 5, None, 0.5), "argument 'symbol': 'int' object is not an instance of 'str'"),
    ((ActionType.Buy, None, "2", 0.5), "argument 'quantity': must be real number, not str"),
    ((ActionType.Buy, None, None, None), "argument 'confidence': must be real number, not NoneType"),
])
def test_action_refuses_wrong_arguments_naming_them(args, text):
    with pytest.raises(TypeError) as e:
        Action(*args)
    assert e.value.args == (text,)


def test_action_needs_all_four_arguments():
    with pytest.raises(TypeError):
        Action(ActionType.Buy, None, None)


def test_observation_holds_three_lists():
    o = Observation([1, 2.5], (3,), [])
    assert (o.market_features, o.technical_indicators, o.time_features) == ([1.0, 2.5], [3.0], [])
    assert list(o.to_dict().items()) == [("market_features", [1.0, 2.5]), ("technical_indicators", [3.0]),
                                         ("time_features", [])]
    o.market_features.append(9)  # a new list each time
    assert o.market_features == [1.0, 2.5]
    assert Observation([], [], []).to_dict() == {"market_features": [], "technical_indicators": [],
                                                 "time_features": []}


def test_observation_refuses_a_str():
    with pytest.raises(TypeError) as e:
        Observation([], "abc", [])
    assert e.value.args == ("argument 'technical_indicators': Can't extract `str` to `Vec`",)


@pytest.mark.parametrize("weights, shown", [
    ([0.5, 0.4], "0.9"),
    ([], "-0"),            # an empty list sums to negative zero
    ([0.7], "0.7"),
    ([2, 0.5], "2.5"),
    ([1e308, 1e308], "inf"),
    ([1.0, math.nan], "NaN"),  # a NaN sum is refused too
])
def test_weighted_vote_refuses_weights_not_summing_to_one(weights, shown):
    with pytest.raises(EnsembleError) as e:
        WeightedVoteStrategy(weights)
    assert e.value.args == ("InvalidWeights", f"[InvalidWeights] 权重和不为一: {shown}")


@pytest.mark.parametrize("weights", [[0.5, 0.5], [0.3333333, 0.3333333, 0.3333334], [2.0, -1.0], [1 + 1e-7]])
def test_weighted_vote_accepts_weights_within_a_millionth_of_one(weights):
    assert repr(WeightedVoteStrategy(weights)) == "WeightedVoteStrategy()"


# A size no allocation can meet is a MemoryError, whether or not it passes the largest vector the C++ library allows
# (2**60 - 1 doubles). Every size here is far beyond any address space: nothing is ever allocated.
@pytest.mark.parametrize("build", [
    lambda: WeightedVoteStrategy.uniform(2 ** 62),
    lambda: WeightedVoteStrategy.uniform(2 ** 64 - 1),
    lambda: WeightedVoteStrategy.uniform(2 ** 59),
    lambda: ensemble.MetaModel(2 ** 62, 1),   # one row too long
    lambda: ensemble.MetaModel(1, 2 ** 62),   # too many rows
    lambda: ensemble.MetaModel(2 ** 59, 2 ** 59),
], ids=["uniform 2**62", "uniform 2**64-1", "uniform 2**59", "meta row 2**62", "meta rows 2**62",
        "meta 2**59 x 2**59"])
def test_impossible_sizes_raise_memory_error(build):
    with pytest.raises(MemoryError):
        build()


@pytest.mark.parametrize("obj, signature, doc", [
    (ensemble.Observation, "(market_features, technical_indicators, time_features)", "观测（模型输入）"),
    (ensemble.ActionProbabilities, "(buy, sell, hold)", "动作概率分布"),
    (ensemble.EnsembleManager, "(strategy)", "集成管理器"),
    (ensemble.EnsembleManager.set_weights, "($self, weights)", "设置权重"),
    (ensemble.WeightedVoteStrategy.uniform, "(n)", "用均匀权重构造"),
    (ensemble.MetaModel.with_weights, "(weights, bias)", "加载指定权重和偏置"),
    (ensemble.StackingEnsemble, "(base_models, meta_model)", "堆叠集成"),
    (ensemble.ModelWeight, None, "模型权重"),
    (ensemble.ActionType, None, "动作类型枚举"),
])
def test_classes_and_methods_publish_signature_and_title(obj, signature, doc):
    assert obj.__text_signature__ == signature
    assert obj.__doc__ == doc
