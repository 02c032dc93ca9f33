"""DefaultRiskEngine.metrics and check_portfolio: NAV, leverage, concentration, the value-at-risk window, alerts."""
import math
import time

import pytest

from risk_dicts import ABSENT, engine, portfolio, position

METRIC_KEYS = ["total_exposure", "leverage", "current_drawdown", "daily_realized_pnl", "var_95", "concentration"]


def test_cash_only_portfolio_has_leverage_one_and_no_concentration():
    m = engine().metrics(portfolio(cash={"USDT": 2_500.0}))
    assert list(m) == METRIC_KEYS
    assert m == {"total_exposure": 2_500.0, "leverage": 1.0, "current_drawdown": 0.0, "daily_realized_pnl": 0.0,
                 "var_95": 0.0, "concentration": {}}


@pytest.mark.parametrize("cash, positions, exposure, leverage, concentration", [
    ({"USDT": 1_000.0}, {"BTC/USDT": position(0.01, 50_000.0), "ETH/USDT": position(-1.0, 250.0),
                         "SOL/USDT": position(3.0)},
     1_250.0, 1.25, {"BTC/USDT": 0.4, "ETH/USDT": -0.2}),
    # "USDT" and "USD" are one three-byte currency: both deposits count as base cash.
    ({"USDT": 600.0, "USD": 400.0}, {}, 1_000.0, 1.0, {}),
    ({"USD": 1_000.0, "EUR": 1_000.0}, {}, 2_000.0, 2.0, {}),
    # Without positive base cash the leverage is infinite; with NAV ≤ 0 there is no concentration.
    ({"EUR": 100.0}, {"BTC/USDT": position(1.0, 50.0)}, 150.0, math.inf, {"BTC/USDT": 50.0 / 150.0}),
    ({"USDT": 100.0}, {"BTC/USDT": position(-1.0, 100.0)}, 0.0, 0.0, {}),
    # A quantity below 2^-52 in magnitude drops the position; 2^-52 itself stays.
    ({"USDT": 1.0}, {"BTC/USDT": position(2.0 ** -53, 1e20), "ETH/USDT": position(2.0 ** -52, 1e20)},
     1.0 + math.trunc(1e20 * 2.0 ** -52 * 1e6) / 1e6, None, None),
])
def test_metrics_of_a_portfolio(cash, positions, exposure, leverage, concentration):
    m = engine().metrics(portfolio(base_currency="USD", cash=cash, positions=positions))
    assert m["total_exposure"] == exposure
    if leverage is not None:
        assert m["leverage"] == pytest.approx(leverage)
        assert m["concentration"] == pytest.approx(concentration)
    else:
        assert list(m["concentration"]) == ["ETH/USDT"]


def test_a_later_position_of_the_same_instrument_replaces_the_earlier_one():
    # "BTCUSDT" reads as base BTCUSDT and quote USDT, the same instrument as "BTCUSDT/USDT".
    p = portfolio(cash={"USDT": 100.0}, positions={"BTCUSDT": position(1.0, 900.0),
                                                    "BTCUSDT/USDT": position(1.0, 100.0)})
    m = engine().metrics(p)
    assert m["total_exposure"] == 200.0
    assert m["concentration"] == {"BTCUSDT/USDT": 0.5}


def losses(n):
    """The worst loss first, then −1, −2, …: a window that drops the oldest value loses the −1000."""
    return [-1_000.0] + [-(i + 1.0) for i in range(n - 1)]


@pytest.mark.parametrize("updates, var", [
    (losses(4), 0.0),                        # fewer than 5 values
    (losses(5), 1_000.0),                    # 0.05 × 5 → index 0, the worst
    ([-100.0, 20.0, 30.0, 40.0, 50.0], 100.0),
    (losses(20), 19.0),                      # index 1
    (losses(21), 20.0),                      # 1.05 → index 1
    (losses(253), 240.0),                    # the last 252 increments: −1 … −252, index 12
    ([5.0, 1.0, 2.0, 3.0, 4.0], 0.0),        # a window of gains has no loss
    ([math.nan, -5.0, 1.0, 2.0, 3.0], 5.0),  # a NaN sorts after every number
])
def test_var_95_over_the_window_of_increments(updates, var):
    e = engine(max_daily_loss=1e12)
    for pnl in updates:
        e.update_daily_pnl(pnl)
    assert e.metrics(portfolio())["var_95"] == var


def test_daily_loss_alert_comes_first_then_concentration_alerts():
    e = engine(max_daily_loss=500.0, max_concentration=0.3)
    e.update_daily_pnl(-500.0)  # exactly −max_daily_loss
    before = int(time.time())
    alerts = e.check_portfolio(portfolio(cash={"USDT": 1_000.0}, positions={"BTC/USDT": position(1.0, 1_000.0)}))
    after = int(time.time())
    assert [list(a) for a in alerts] == [["severity", "timestamp", "reason"]] * 2
    assert [(a["severity"], a["reason"]) for a in alerts] == [
        ("Emergency", {"kind": "DailyPnLLimit", "limit": 500.0, "current": -500.0}),
        ("Warning", {"kind": "ConcentrationTooHigh", "pct": 0.5, "instrument": "BTC/USDT"}),
    ]
    assert all(type(a["timestamp"]) is int and before <= a["timestamp"] <= after for a in alerts)


@pytest.mark.parametrize("pnl, positions, kinds", [
    (-499.0, {"BTC/USDT": position(1.0, 400.0)}, []),                        # weight 0.4 is not above 0.4
    (0.0, {"BTC/USDT": position(2.0, 400.0), "ETH/USDT": position(9.0)}, ["ConcentrationTooHigh"]),
    (0.0, {"BTC/USDT": position(-5.0, 400.0)}, []),                          # NAV ≤ 0: no weights at all
    (-600.0, {}, ["DailyPnLLimit"]),
])
def test_portfolio_alerts(pnl, positions, kinds):
    e = engine(max_daily_loss=500.0)
    if pnl:
        e.update_daily_pnl(pnl)
    alerts = e.check_portfolio(portfolio(cash={"USDT": 600.0}, positions=positions))
    assert [a["reason"]["kind"] for a in alerts] == kinds


def test_metrics_dict_reads_back_as_risk_metrics():
    from kelvo_zudar._native import risk
    p = portfolio(cash={"USDT": 1_000.0}, positions={"BTC/USDT": position(1.0, 500.0)})
    d = engine().metrics(p)
    m = risk.RiskMetrics.from_dict(d)
    assert m.to_dict() == d
    assert repr(m) == "RiskMetrics(nav=1500.00, lev=1.50, dd=0.00%, daily_pnl=0.00, var95=0.00, n_positions=1)"


def test_metrics_without_positions_key_and_cash_key():
    m = engine().metrics(portfolio(cash=ABSENT))
    assert (m["total_exposure"], m["leverage"]) == (0.0, math.inf)
