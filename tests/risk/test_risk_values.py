"""The risk submodule's registration and its value classes: RiskConfig, RiskResult, RiskReason, RiskMetrics."""
import inspect
import math

import pytest

from kelvo_zudar import _native
from kelvo_zudar._native import risk

CLASSES = ["RiskConfig", "DefaultRiskEngine", "RiskResult", "RiskReason", "CircuitBreaker", "RiskMetrics"]


def test_submodule_lists_its_seven_names_in_order():
    assert risk.__all__ == ["RiskError", *CLASSES]
    err = risk.RiskError
    assert (err.__module__, err.__name__, err.__bases__) == ("kelvo_zudar._native.risk", "RiskError", (Exception,))
    assert err.__doc__ == "RiskError - KELVO Python exception. `args[0]` is error code, `args[1]` is message."
    assert not issubclass(err, _native.KelvoError)


@pytest.mark.parametrize("name", CLASSES)
def test_classes_are_final_with_bare_names(name):
    cls = getattr(risk, name)
    assert cls.__name__ == cls.__qualname__ == name
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


@pytest.mark.parametrize("obj, attr", [
    (risk.RiskConfig(), "max_leverage"),
    (risk.RiskMetrics(), "var_95"),
    (risk.RiskResult.allow(), "kind"),
    (risk.CircuitBreaker(1.0, 1), "is_active"),
])
def test_properties_are_read_only(obj, attr):
    with pytest.raises(AttributeError):
        setattr(obj, attr, 1)


@pytest.mark.parametrize("target, signature", [
    (risk.RiskConfig, "(max_position_per_instrument=100000.0, max_total_exposure=1000000.0, max_order_value=50000.0, "
                      "max_leverage=5.0, max_drawdown=0.15, max_daily_loss=10000.0, max_concentration=0.4, "
                      "circuit_breaker_cooldown_secs=3600)"),
    (risk.DefaultRiskEngine, "(config=None)"),
    (risk.DefaultRiskEngine.check_order, "(self, /, order_dict, portfolio_dict)"),
    (risk.CircuitBreaker, "(daily_loss_limit, cooldown_seconds)"),
    (risk.CircuitBreaker.check_and_trigger, "(self, /, daily_pnl)"),
    (risk.RiskMetrics, "(total_exposure=0.0, leverage=0.0, current_drawdown=0.0, daily_realized_pnl=0.0, var_95=0.0, "
                       "concentration=None)"),
    (risk.RiskResult.reject, "(reason)"),
    (risk.RiskReason.from_dict, "(dict)"),
    (risk.RiskReason.get_str, "(self, /, key)"),
])
def test_text_signatures(target, signature):
    assert str(inspect.signature(target)) == signature


def test_config_defaults_are_the_lenient_preset():
    c = risk.RiskConfig()
    assert (c.max_position_per_instrument, c.max_total_exposure, c.max_order_value, c.max_leverage, c.max_drawdown,
            c.max_daily_loss, c.max_concentration, c.circuit_breaker_cooldown_secs) == (
        100000.0, 1000000.0, 50000.0, 5.0, 0.15, 10000.0, 0.40, 3600)
    assert repr(c) == "RiskConfig(max_pos=100000, max_lev=5.0, max_dd=15%, cb_cooldown=3600s)"


@pytest.mark.parametrize("kwargs, text", [
    (dict(max_leverage=2.26), "RiskConfig(max_pos=100000, max_lev=2.3, max_dd=15%, cb_cooldown=3600s)"),
    (dict(max_drawdown=0.126), "RiskConfig(max_pos=100000, max_lev=5.0, max_dd=13%, cb_cooldown=3600s)"),
    (dict(max_position_per_instrument=2.5, max_leverage=math.inf, max_drawdown=math.nan,
          circuit_breaker_cooldown_secs=2 ** 64 - 1),
     f"RiskConfig(max_pos=2, max_lev=inf, max_dd=NaN%, cb_cooldown={2 ** 64 - 1}s)"),
])
def test_config_repr(kwargs, text):
    assert repr(risk.RiskConfig(**kwargs)) == text


def test_config_takes_positional_numbers_unvalidated():
    c = risk.RiskConfig(-1, 2, 3, 4, 5, 6, 7, 0)
    assert (c.max_position_per_instrument, c.max_concentration, c.circuit_breaker_cooldown_secs) == (-1.0, 7.0, 0)
    assert type(c.max_position_per_instrument) is float


@pytest.mark.parametrize("kwargs, error, text", [
    (dict(max_leverage="5"), TypeError, "argument 'max_leverage': must be real number, not str"),
    (dict(circuit_breaker_cooldown_secs=1.5), TypeError,
     "argument 'circuit_breaker_cooldown_secs': 'float' object cannot be interpreted as an integer"),
    (dict(circuit_breaker_cooldown_secs=-1), OverflowError, None),
    (dict(circuit_breaker_cooldown_secs=2 ** 64), OverflowError, None),
    (dict(max_lev=1.0), TypeError, "RiskConfig() got an unexpected keyword argument 'max_lev'"),
])
def test_config_argument_errors(kwargs, error, text):
    with pytest.raises(error) as e:
        risk.RiskConfig(**kwargs)
    if text:
        assert e.value.args == (text,)


def test_allow_and_warn_results():
    a = risk.RiskResult.allow()
    assert a.to_dict() == {"kind": "Allow", "reason": None, "message": None}
    assert (a.is_allow, a.is_reject, a.is_warn, a.reason, a.message, repr(a)) == (
        True, False, False, None, None, "RiskResult.Allow")
    w = risk.RiskResult.warn('near "limit"\n\t\\ \x00\x07 ☃')
    assert list(w.to_dict()) == ["kind", "reason", "message"]
    assert (w.kind, w.is_warn, w.message) == ("Warn", True, 'near "limit"\n\t\\ \x00\x07 ☃')
    assert repr(w) == 'RiskResult.Warn("near \\"limit\\"\\n\\t\\\\ \\0\\u{7} ☃")'


def test_reject_keeps_a_copy_of_its_reason():
    reason = risk.RiskReason.from_dict({"kind": "PositionLimitExceeded", "limit": 10, "instrument": "BTC/USDT"})
    r = risk.RiskResult.reject(reason)
    first, second = r.reason, r.reason
    assert first is not second and first is not reason
    assert first.to_dict() == second.to_dict() == reason.to_dict()
    assert (r.kind, r.is_reject, r.message, repr(r)) == ("Reject", True, None,
                                                         "RiskResult.Reject(RiskReason.PositionLimitExceeded)")
    assert r.to_dict() == {"kind": "Reject", "reason": {"kind": "PositionLimitExceeded", "limit": 10.0,
                                                        "instrument": "BTC/USDT"}, "message": None}


@pytest.mark.parametrize("call, text", [
    (lambda: risk.RiskResult.reject({"kind": "X"}), "argument 'reason': 'dict' object is not an instance of 'RiskReason'"),
    (lambda: risk.RiskResult.warn(None), "argument 'message': 'None' is not an instance of 'str'"),
    (lambda: risk.RiskResult.allow(1), "RiskResult.allow() takes 0 positional arguments but 1 was given"),
    (lambda: risk.RiskReason.from_dict([]), "argument 'dict': 'list' object is not an instance of 'dict'"),
    (lambda: risk.RiskReason.from_dict({"kind": "X"}).get(1), "argument 'key': 'int' object is not an instance of 'str'"),
    (lambda: risk.RiskResult(), None),  # no constructor
    (lambda: risk.RiskReason(), None),
])
def test_result_and_reason_argument_errors(call, text):
    with pytest.raises(TypeError) as e:
        call()
    if text:
        assert e.value.args == (text,)


def test_engine_reason_flat_forms():
    e = risk.DefaultRiskEngine(risk.RiskConfig())
    order = {"id": 1, "symbol": "BTC/USDT", "side": "buy", "type": "limit", "quantity": 2.0, "tif": "gtc",
             "price": 30_000.0}
    reason = e.check_order(order, {"base_currency": "USDT", "commission_rate": 0.0}).reason
    assert list(reason.to_dict()) == ["kind", "max", "actual"]
    assert (reason.kind, reason.get("max"), reason.get("actual"), reason.get("pct"), reason.get_str("instrument"),
            repr(reason)) == ("OrderTooLarge", 50_000.0, 60_000.0, None, None, "RiskReason.OrderTooLarge")


@pytest.mark.parametrize("d, expected", [
    ({"kind": "OrderTooLarge", "max": 5, "actual": 6}, {"kind": "OrderTooLarge", "max": 5.0, "actual": 6.0}),
    # Fields in the reader's order, whatever the dict's; unknown keys dropped; the kind is not checked.
    ({"instrument": "ETH/USDT", "until": 100, "pct": 0.5, "max": 1.0, "other": "x", "kind": "Made up"},
     {"kind": "Made up", "max": 1.0, "pct": 0.5, "until": 100.0, "instrument": "ETH/USDT"}),
    ({"kind": "NoSuchKind"}, {"kind": "NoSuchKind"}),
    ({"kind": "", "required": True}, {"kind": "", "required": 1.0}),
])
def test_reason_from_dict(d, expected):
    reason = risk.RiskReason.from_dict(d)
    assert reason.to_dict() == expected
    assert list(reason.to_dict()) == list(expected)
    assert repr(reason) == "RiskReason." + expected["kind"]


@pytest.mark.parametrize("d, error, text", [
    ({}, KeyError, "missing 'kind'"),
    ({"kind": 1}, ValueError, "'kind' has wrong type"),
    ({"kind": "X", "max": "5"}, ValueError, "field 'max' has wrong type"),
    ({"kind": "X", "until": None}, ValueError, "field 'until' has wrong type"),
    ({"kind": "X", "pct": 1.0, "instrument": 7}, ValueError, "field 'instrument' has wrong type"),
])
def test_reason_from_dict_errors(d, error, text):
    with pytest.raises(error) as e:
        risk.RiskReason.from_dict(d)
    assert e.value.args == (text,)


def test_metrics_constructor_properties_and_repr():
    m = risk.RiskMetrics()
    assert repr(m) == "RiskMetrics(nav=0.00, lev=0.00, dd=0.00%, daily_pnl=0.00, var95=0.00, n_positions=0)"
    m = risk.RiskMetrics(1234.567, math.inf, 0.05, -12.345, 7, {"BTC/USDT": 0.5, "ETH/USDT": 0.25})
    assert repr(m) == "RiskMetrics(nav=1234.57, lev=inf, dd=5.00%, daily_pnl=-12.35, var95=7.00, n_positions=2)"
    assert (m.total_exposure, m.leverage, m.current_drawdown, m.daily_realized_pnl, m.var_95) == (
        1234.567, math.inf, 0.05, -12.345, 7.0)
    c = m.concentration
    c["X"] = 1.0
    assert m.concentration == {"BTC/USDT": 0.5, "ETH/USDT": 0.25}
    assert list(m.to_dict()) == ["total_exposure", "leverage", "current_drawdown", "daily_realized_pnl", "var_95",
                                 "concentration"]


@pytest.mark.parametrize("call, error, text", [
    (lambda: risk.RiskMetrics(concentration=[]), TypeError,
     "argument 'concentration': 'list' object is not an instance of 'dict'"),
    (lambda: risk.RiskMetrics(concentration={"A": "x"}), TypeError,
     "argument 'concentration': must be real number, not str"),
    (lambda: risk.RiskMetrics(var_95=None), TypeError, "argument 'var_95': must be real number, not NoneType"),
    (lambda: risk.RiskMetrics.from_dict({"total_exposure": 1, "leverage": 1, "current_drawdown": 0,
                                         "daily_realized_pnl": 0}), KeyError, "missing 'var_95'"),
    (lambda: risk.RiskMetrics.from_dict({"total_exposure": "1"}), ValueError, "'total_exposure' has wrong type"),
    (lambda: risk.RiskMetrics.from_dict({"total_exposure": 1, "leverage": 1, "current_drawdown": 0,
                                         "daily_realized_pnl": 0, "var_95": 0, "concentration": {2: 1.0}}),
     TypeError, "'int' object is not an instance of 'str'"),
    (lambda: risk.RiskMetrics.from_dict(None), TypeError, "argument 'dict': 'None' is not an instance of 'dict'"),
])
def test_metrics_errors(call, error, text):
    with pytest.raises(error) as e:
        call()
    assert e.value.args == (text,)


def test_metrics_from_dict_without_concentration():
    m = risk.RiskMetrics.from_dict({"total_exposure": 1, "leverage": 2, "current_drawdown": 0.5,
                                    "daily_realized_pnl": -1, "var_95": 3, "extra": None})
    assert m.to_dict() == {"total_exposure": 1.0, "leverage": 2.0, "current_drawdown": 0.5,
                           "daily_realized_pnl": -1.0, "var_95": 3.0, "concentration": {}}
