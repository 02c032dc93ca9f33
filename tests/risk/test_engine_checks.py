"""DefaultRiskEngine.check_order: the six checks in their order, their boundaries, and the drawdown measure."""
import time

import pytest

from risk_dicts import ABSENT, engine, order, portfolio, position

BTC = "BTC/USDT"


def reject(kind, **fields):
    return {"kind": "Reject", "reason": {"kind": kind, **fields}, "message": None}


ALLOW = {"kind": "Allow", "reason": None, "message": None}


@pytest.mark.parametrize("config, order_over, portfolio_over, expected", [
    # Order value: price × quantity against max_order_value; equal passes, a market order skips the step.
    ({}, dict(price=50_000.0, quantity=1.0), {}, ALLOW),
    ({}, dict(price=25_000.0, quantity=2.5), {}, reject("OrderTooLarge", max=50_000.0, actual=62_500.0)),
    ({}, dict(type="market", price=ABSENT, quantity=1_000.0), {}, ALLOW),
    ({"max_order_value": -1.0}, dict(price=0.5, quantity=1.0), {}, reject("OrderTooLarge", max=-1.0, actual=0.5)),
    # Position: |held + signed quantity| against max_position_per_instrument; landing on the limit passes.
    ({"max_position_per_instrument": 10.0}, dict(quantity=4.0, price=1.0),
     dict(positions={BTC: position(6.0)}), ALLOW),
    ({"max_position_per_instrument": 10.0}, dict(quantity=10.0, price=1.0, side="sell"), {}, ALLOW),
    ({"max_position_per_instrument": 10.0}, dict(quantity=11.0, price=1.0, side="sell"), {},
     reject("PositionLimitExceeded", limit=10.0, instrument=BTC)),
    ({"max_position_per_instrument": 10.0}, dict(quantity=5.0, price=1.0, side="sell"),
     dict(positions={BTC: position(12.0)}), ALLOW),
    ({"max_position_per_instrument": 10.0}, dict(quantity=5.0, price=1.0),
     dict(positions={BTC: position(6.0), "ETH/USDT": position(100.0)}),
     reject("PositionLimitExceeded", limit=10.0, instrument=BTC)),
    # Margin: some cash in the base currency.
    ({}, {}, dict(cash={"USDT": 0.0}), reject("InsufficientMargin", required=0.0, available=0.0)),
    ({}, {}, dict(cash={"USDT": -10.0}), reject("InsufficientMargin", required=0.0, available=-10.0)),
    ({}, {}, dict(cash=ABSENT), reject("InsufficientMargin", required=0.0, available=0.0)),
    ({}, {}, dict(cash={"EUR": 1_000.0}), reject("InsufficientMargin", required=0.0, available=0.0)),
    # Leverage: NAV / base cash, NAV counting every currency and every priced position; equal passes.
    ({"max_leverage": 2.0}, {}, dict(cash={"USDT": 1_000.0, "EUR": 1_000.0}), ALLOW),
    ({"max_leverage": 2.0}, {}, dict(cash={"USDT": 1_000.0}, positions={"ETH/USDT": position(2.0, 750.0)}),
     reject("MaxLeverageExceeded", max=2.0, actual=2.5)),
    ({"max_leverage": 2.0}, {}, dict(cash={"USDT": 1_000.0}, positions={"ETH/USDT": position(20.0)}), ALLOW),
    ({"max_leverage": 0.5}, {}, dict(cash={"USDT": 1_000.0}, positions={"ETH/USDT": position(-1.0, 900.0)}), ALLOW),
    # The first check that decides ends the check.
    ({"max_position_per_instrument": 1.0}, dict(price=60_000.0, quantity=2.0), dict(cash={"USDT": 0.0}),
     reject("OrderTooLarge", max=50_000.0, actual=120_000.0)),
    ({"max_position_per_instrument": 1.0}, dict(quantity=2.0), dict(cash={"USDT": 0.0}),
     reject("PositionLimitExceeded", limit=1.0, instrument=BTC)),
    ({"max_leverage": 0.1}, {}, dict(cash={"USDT": -5.0}), reject("InsufficientMargin", required=0.0, available=-5.0)),
])
def test_checks_decide_in_order_with_their_boundaries(config, order_over, portfolio_over, expected):
    result = engine(**config).check_order(order(**order_over), portfolio(**portfolio_over))
    assert result.to_dict() == expected


def test_a_short_portfolio_can_have_negative_leverage_and_still_pass():
    e = engine(max_leverage=0.5)
    p = portfolio(cash={"USDT": 1_000.0}, positions={"ETH/USDT": position(-2.0, 1_000.0)})
    assert e.metrics(p)["leverage"] == -1.0
    assert e.check_order(order(), p).is_allow


def test_tripped_breaker_rejects_every_order_first_with_until_now_plus_cooldown():
    e = engine(max_daily_loss=1_000.0, circuit_breaker_cooldown_secs=3_600)
    e.update_daily_pnl(-600.0)
    assert e.check_order(order(), portfolio()).is_allow  # −600 is above −1000
    e.update_daily_pnl(-600.0)
    before = int(time.time())
    # An order that every other step would also reject still gets the breaker's reason.
    result = e.check_order(order(price=1e9, quantity=1e9), portfolio(cash={}))
    after = int(time.time())
    assert result.reason.kind == "CircuitBreakerActive"
    assert before + 3_600 <= result.reason.get("until") <= after + 3_600
    e.update_daily_pnl(-600.0)
    e.reset_daily()
    assert e.check_order(order(), portfolio()).is_allow


def test_breaker_of_the_engine_expires_after_its_cooldown():
    e = engine(max_daily_loss=1.0, circuit_breaker_cooldown_secs=0)
    start = int(time.time())
    e.update_daily_pnl(-1.0)
    while int(time.time()) <= start + 1:
        time.sleep(0.05)
    # The loss is still on the books, but the breaker has run its cooldown: the other checks decide.
    assert e.check_order(order(), portfolio()).is_allow
    assert e.metrics(portfolio())["daily_realized_pnl"] == -1.0


def test_nan_pnl_never_trips_the_breaker_and_never_rejects():
    e = engine(max_daily_loss=1.0)
    e.update_daily_pnl(float("nan"))
    e.update_daily_pnl(-5.0)  # NaN + anything stays NaN
    assert e.check_order(order(), portfolio()).is_allow
    assert e.check_portfolio(portfolio()) == []


def test_reset_daily_keeps_peak_and_history():
    e = engine(max_daily_loss=50.0)
    for pnl in (100.0, -30.0, 20.0, -200.0, 10.0):
        e.update_daily_pnl(pnl)
    p = portfolio(cash={"USDT": 1_000.0})
    before = e.metrics(p)
    e.reset_daily()
    after = e.metrics(p)
    assert after["daily_realized_pnl"] == 0.0
    assert after["var_95"] == before["var_95"] == 200.0
    # The peak of 100 stays: a daily PnL of 0 is now a drawdown of 100 / (1000 + 100).
    assert after["current_drawdown"] == 100.0 / 1_100.0
    assert e.check_order(order(), p).is_allow


# Cash of 100 − drop: NAV + drop is 100 at the peak, so the drawdown is drop / 100.
@pytest.mark.parametrize("drop, kind, detail", [
    (0.0, "Allow", None),
    (12.0, "Allow", None),  # 0.12 is 0.8 × 0.15, not above it
    (13.0, "Warn", "drawdown approaching limit: 13.0%"),
    (15.0, "Warn", "drawdown approaching limit: 15.0%"),
    (16.0, "Reject", {"kind": "MaxDrawdownExceeded", "max_pct": 0.15, "current_pct": 0.16}),
])
def test_drawdown_warns_above_four_fifths_and_rejects_above_the_limit(drop, kind, detail):
    e = engine(max_drawdown=0.15)
    e.update_daily_pnl(50.0)
    if drop:
        e.update_daily_pnl(-drop)
    p = portfolio(cash={"USDT": 100.0 - drop})
    result = e.check_order(order(quantity=0.01), p)
    assert result.kind == kind
    assert result.to_dict()["message" if kind == "Warn" else "reason"] == detail
    assert e.metrics(p)["current_drawdown"] == drop / 100.0
    if kind == "Reject":  # one measure for the rejection and the metric
        assert result.reason.get("current_pct") == e.metrics(p)["current_drawdown"]


def test_drawdown_is_zero_at_the_peak_and_grows_with_each_loss():
    e = engine(max_drawdown=10.0)
    p = portfolio(cash={"USDT": 1_000.0})
    e.update_daily_pnl(40.0)
    e.update_daily_pnl(60.0)
    assert e.metrics(p)["current_drawdown"] == 0.0
    seen = []
    for _ in range(5):
        e.update_daily_pnl(-30.0)
        seen.append(e.metrics(p)["current_drawdown"])
    assert all(0.0 < a < b for a, b in zip(seen, seen[1:]))
    e.update_daily_pnl(200.0)  # a new peak
    assert e.metrics(p)["current_drawdown"] == 0.0


@pytest.mark.parametrize("updates", [[], [-500.0], [-10.0, 5.0], [0.0]])
def test_without_a_positive_peak_there_is_no_drawdown(updates):
    e = engine(max_drawdown=0.0)
    for pnl in updates:
        e.update_daily_pnl(pnl)
    p = portfolio(cash={"USDT": 1.0})
    assert e.check_order(order(quantity=0.001), p).is_allow
    assert e.metrics(p)["current_drawdown"] == 0.0


def test_a_loss_beyond_the_whole_nav_is_a_full_drawdown():
    e = engine()
    e.update_daily_pnl(10.0)
    e.update_daily_pnl(-5_000.0)  # NAV + drop ≤ 0
    p = portfolio(cash={"USDT": 1.0}, positions={"ETH/USDT": position(-10.0, 1_000.0)})
    assert e.metrics(p)["current_drawdown"] == 1.0
