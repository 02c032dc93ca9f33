"""VotingOrchestrator: strategies, risk review, the trader protocol and its fallbacks, and exclusive use during on_bar."""
import math

import numpy
import pytest

from kelvo_zudar._native import llm

V = llm.swarm.VotingOrchestrator
BAR = {"close": 50000.0, "volume": 12.5}


class Trader:
    def __init__(self, answer, id=None):
        self.answer = answer
        if id is not None:
            self.id = id

    def decide(self, bar):
        if isinstance(self.answer, BaseException):
            raise self.answer
        return self.answer


def vote(action, confidence):
    return Trader({"action": action, "confidence": confidence, "reasoning": "r"})


@pytest.mark.parametrize(
    "voting, votes, action, score",
    [
        (None, [], "Hold", 0.0),
        (None, [("buy", 0.9), ("sell", 0.6), ("hold", 0.2)], "Buy", 0.9 / 1.7),
        (None, [("buy", 0.5), ("sell", 0.5)], "Buy", 0.5),
        (None, [("buy", 0.6), ("sell", 0.4), ("hold", 0.05)], "Buy", 0.6 / 1.1),
        (None, [("buy", 0.5), ("sell", 0.4), ("hold", 0.3)], "Hold", 0.5 / 1.2),
        (None, [("sell", 0.9), ("SELL", 0.9)], "Sell", 1.0),
        ("unanimous", [("buy", 0.6), ("buy", 0.8), ("buy", 1.0)], "Buy", 0.8),
        ("unanimous", [("buy", 0.6), ("buy", 0.8), ("hold", 1.0)], "Hold", 0.0),
        ("unanimous", [("hold", 0.6), ("hold", 0.8)], "Hold", 0.0),
    ],
)
def test_aggregation(voting, votes, action, score):
    o = V([vote(a, c) for a, c in votes], {"max_position": 10.0}, voting)
    d = o.on_bar(BAR)
    assert d["aggregated"]["action"] == action
    assert d["aggregated"]["score"] == pytest.approx(score)
    assert d["aggregated"]["strategy"] == (voting or "weighted_majority")
    assert d["final_action"] == action
    assert list(d) == ["final_action", "final_confidence", "votes", "aggregated", "risk_verdict"]


@pytest.mark.parametrize(
    "context, action, reason",
    [
        ({"drawdown": 0.35}, "Buy", "drawdown 35.0% exceeds limit 30.0%"),
        ({"consecutive_losses": 5}, "Buy", "consecutive losses 5 >= limit 5"),
        ({"current_position": 0.8}, "Buy", "position 1.300 would exceed max 1.000"),
        ({"current_position": -0.8}, "Sell", "position -1.300 would exceed max 1.000"),
        ({"drawdown": math.nan}, "Buy", "drawdown NaN% exceeds limit 30.0%"),
        ({"current_position": math.nan}, "Buy", "position NaN would exceed max 1.000"),
        ({"current_position": 0.4}, "Buy", None),
        ({"drawdown": 0.9, "consecutive_losses": 9}, "Hold", None),
    ],
)
def test_risk_review(context, action, reason):
    # a decision of score 0.5 in the direction asked
    other = {"Buy": "sell", "Sell": "hold"}
    traders = [vote(action.lower(), 0.5), vote(other[action], 0.5)] if action != "Hold" else []
    o = V(traders)
    o.update_risk_context(**context)
    d = o.on_bar(BAR)
    assert d["risk_verdict"] == {"approved": reason is None, "reason": reason}
    assert d["final_action"] == (action if reason is None else "Hold")
    assert d["final_confidence"] == (d["aggregated"]["score"] if reason is None else 0.0)


def test_update_risk_context_resets_what_is_left_out():
    o = V([vote("buy", 0.5)])
    o.update_risk_context(current_position=0.8, consecutive_losses=9)
    o.update_risk_context(drawdown=0.1)
    assert o.on_bar(BAR)["risk_verdict"]["approved"] is True


def test_risk_config_reading():
    # a value that does not convert keeps its default; a NaN limit refuses every trade
    assert V([vote("buy", 0.9)], {"max_position": "big"}).on_bar(BAR)["risk_verdict"]["approved"] is True
    assert V([vote("buy", 0.9)], {"max_position": math.nan}).on_bar(BAR)["risk_verdict"]["approved"] is False
    assert V([vote("buy", 0.9)], {"max_consecutive_loss": -1}).on_bar(BAR)["risk_verdict"]["approved"] is True


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value


@pytest.mark.parametrize("given, limit", [
    (1, 1), (True, 1), (numpy.int64(1), 1), (numpy.uint32(3), 3), (Index(2), 2), (2 ** 32 - 1, 2 ** 32 - 1),
    # not an unsigned 32-bit integer: the default 5
    (1.0, 5), (numpy.float64(1.0), 5), (-1, 5), (numpy.int64(-1), 5), (2 ** 32, 5), ("1", 5), (None, 5),
    (Index(ValueError("no")), 5),
])
def test_max_consecutive_loss_is_read_as_an_integer_index(given, limit):
    o = V([vote("buy", 0.9)], {"max_consecutive_loss": given})
    o.update_risk_context(consecutive_losses=2 ** 32 - 1)
    assert o.on_bar(BAR)["risk_verdict"]["reason"] == f"consecutive losses {2 ** 32 - 1} >= limit {limit}"


class Float:
    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error


@pytest.mark.parametrize("key, value", [
    ("max_consecutive_loss", Index(KeyboardInterrupt())),
    ("max_position", Float(KeyboardInterrupt())),
    ("max_drawdown", Float(SystemExit(3))),
])
def test_an_interruption_while_reading_a_limit_is_not_swallowed(key, value):
    with pytest.raises((KeyboardInterrupt, SystemExit)):
        V([], {key: value})


class Sentinel(Exception):
    pass


@pytest.mark.parametrize(
    "answer, expected",
    [
        ({"action": "BUY", "confidence": 0.9}, ("Buy", 0.9, "")),
        ({"action": "long"}, ("Hold", 0.0, "")),
        ({"action": 1, "confidence": "x", "reasoning": 5}, ("Hold", 0.0, "")),
        ({"action": "sell", "confidence": 1, "reasoning": "why"}, ("Sell", 1.0, "why")),
        (Sentinel("boom"), ("Hold", 0.0, "python callback error")),
        (None, ("Hold", 0.0, "")),
        (["buy"], ("Hold", 0.0, "")),
    ],
)
def test_trader_answers_and_fallbacks(answer, expected):
    d = V([Trader(answer)]).on_bar(BAR)
    v = d["votes"][0]
    assert list(v) == ["agent_id", "action", "confidence", "reasoning"]
    assert (v["action"], v["confidence"], v["reasoning"]) == expected


def test_ids_bar_identity_and_repr():
    seen = []

    class Spy:
        id = "spy"

        def decide(self, bar):
            seen.append(bar)
            return {"action": "hold"}

    o = V([Spy(), Trader({}, id=42), Trader({}, id="named")])
    assert [v["agent_id"] for v in o.on_bar(BAR)["votes"]] == ["spy", "trader_1", "named"]
    assert seen[0] is BAR
    assert o.trader_count() == 3
    assert repr(o) == "VotingOrchestrator(traders=3)"


def test_reentrant_call_counts_as_a_failing_trader():
    class Reentrant:
        def decide(self, bar):
            return self.orch.on_bar(bar)

    r = Reentrant()
    o = V([r])
    r.orch = o
    assert o.on_bar(BAR)["votes"][0]["reasoning"] == "python callback error"
    assert o.trader_count() == 1  # free again afterwards


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: V("abc"), "argument 'traders': Can't extract `str` to `Vec`"),
        (lambda: V(5), None),
        (lambda: V([], risk_config=[]), None),
        (lambda: V([], voting=1), None),
        (lambda: V([]).on_bar([1]), None),
    ],
)
def test_argument_errors(call, text):
    with pytest.raises(TypeError) as e:
        call()
    if text:
        assert e.value.args == (text,)
