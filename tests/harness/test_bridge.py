"""HarnessBridge from Python: the zero-intrusion bridge, the default policy, tool gate and token budget."""
import json

import pytest

from kelvo_zudar import _native

harness = _native.harness
HarnessBridge = harness.HarnessBridge


def test_the_empty_bridge_answers_permissively():
    b = HarnessBridge.none()
    assert (b.is_active(), b.adjudicate("not json", "x"), b.check_tool("any", "anyone", "{}"), b.can_proceed("x"),
            b.consume_tokens(10**9, "m"), b.budget_snapshot(), b.is_circuit_break(),
            b.record_tool_call("t", "a", "{}", "r")) == (False, "approved", "allowed", True, "green", None, False, None)


def test_the_bridge_has_no_constructor_and_registers_in_order():
    with pytest.raises(TypeError):
        HarnessBridge()
    assert harness.__all__ == ["HarnessBridge", "CircuitBreaker", "AuditChain"]


@pytest.mark.parametrize("intent,ctx,answer", [
    ({}, {}, "approved"),
    ({"confidence": 0.1}, {}, "rejected: 置信度过低"),
    ({"confidence": 0.3}, {}, "approved"),
    ({"confidence": 0.5}, {"tokens_used": 96000}, "need_revision: 红区需要高置信度"),
    ({"confidence": 0.5}, {"tokens_used": 95000}, "need_revision: 红区需要高置信度"),
    ({"confidence": 0.5}, {"tokens_used": 94999}, "approved"),
    ({"confidence": 0.8}, {"tokens_used": 96000}, "approved"),
    ({"confidence": 0.5}, {"tokens_used": 100000}, "circuit_break"),
    ({"confidence": 0.2}, {"tokens_used": 200000}, "rejected: 置信度过低"),
    ({"confidence": 1}, {"tokens_used": 96000}, "approved"),          # an integer confidence counts as a float
    ({"confidence": "0.9"}, {"tokens_used": 96000}, "need_revision: 红区需要高置信度"),  # a text is ignored: 0.5
    ({"confidence": 0.5}, {"tokens_used": -5}, "approved"),            # a negative count reads as 0
])
def test_default_policy_verdicts(intent, ctx, answer):
    assert HarnessBridge.with_defaults().adjudicate(json.dumps(intent), json.dumps(ctx)) == answer


@pytest.mark.parametrize("intent,ctx,answer", [
    ("not json", "{}", "rejected: 意图无法解析"),
    ("[0.9]", "{}", "rejected: 意图无法解析"),
    ("null", "{}", "rejected: 意图无法解析"),
    ('{"confidence": 0.9}', "", "rejected: 上下文无法解析"),
    ('{"confidence": 0.9}', "[" * 200 + "]" * 200, "rejected: 上下文无法解析"),
])
def test_unreadable_intents_and_contexts_are_refused(intent, ctx, answer):
    assert HarnessBridge.with_defaults().adjudicate(intent, ctx) == answer


@pytest.mark.parametrize("ctx,ok", [
    ({"step": 49}, True), ({"step": 50}, False), ({"step": 2**32 + 10}, False), ({"tokens_used": 99999}, True),
    ({"tokens_used": 100000}, False), ({}, True),
])
def test_can_proceed_under_step_and_token_limits(ctx, ok):
    assert HarnessBridge.with_defaults().can_proceed(json.dumps(ctx)) is ok


def test_can_proceed_refuses_an_unreadable_context():
    assert HarnessBridge.with_defaults().can_proceed("{") is False


@pytest.mark.parametrize("tool,role,answer", [
    ("place_order", "execution", "needs_approval"),
    ("cancel_order", "execution", "allowed"),
    ("query_market", "market", "allowed"),
    ("place_order", "market", "denied: 角色 market 无权使用工具 place_order"),
    ("place_order", "audit", "denied: 角色 audit 无权使用工具 place_order"),
    ("query_market", "Market", "denied: 角色 Market 无权使用工具 query_market"),
    ("query_market", "", "denied: 角色  无权使用工具 query_market"),
])
def test_tool_gate_by_role(tool, role, answer):
    assert HarnessBridge.with_defaults().check_tool(tool, role, "not json either") == answer


def test_token_budget_zones_and_the_breaker_that_stays_tripped():
    b = HarnessBridge.with_defaults()
    assert [b.consume_tokens(n, "m") for n in (80000, 15000, 5000, 1)] == ["yellow", "red", "circuit_break",
                                                                             "circuit_break"]
    assert b.is_circuit_break() is True
    assert b.budget_snapshot() == {"total_budget": 100000, "tokens_used": 100001, "zone": "circuit_break",
                                   "cost_usd": pytest.approx(1.00001)}
    other = HarnessBridge.with_defaults()
    assert other.budget_snapshot()["tokens_used"] == 0  # two bridges share nothing


def test_token_count_saturates_instead_of_wrapping():
    b = HarnessBridge.with_defaults()
    b.consume_tokens(2**64 - 1, "m")
    assert b.consume_tokens(5, "m") == "circuit_break"
    assert b.budget_snapshot()["tokens_used"] == 2**64 - 1


@pytest.mark.parametrize("call,exc", [
    (lambda b: b.consume_tokens(-1, "m"), OverflowError),
    (lambda b: b.consume_tokens(1.5, "m"), TypeError),
    (lambda b: b.adjudicate(1, "{}"), TypeError),
    (lambda b: b.check_tool("t", None, "{}"), TypeError),
    (lambda b: b.adjudicate("{}"), TypeError),
])
def test_argument_errors_come_before_any_component(call, exc):
    b = HarnessBridge.with_defaults()
    with pytest.raises(exc):
        call(b)
    assert b.budget_snapshot()["tokens_used"] == 0


def test_documentation_texts():
    assert HarnessBridge.__doc__ == "Python 可用的 Harness 桥接器"
    assert HarnessBridge.none.__doc__ == "构造零侵入模式的 HarnessBridge"
    assert HarnessBridge.adjudicate.__text_signature__ == "($self, intent, ctx)"
