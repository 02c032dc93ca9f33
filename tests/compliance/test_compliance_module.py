"""ComplianceModule from Python: the trade and filter dict protocols, validation, queries, statistics and reports."""
import math
import os

import pytest

from compliance_support import ComplianceModule, compliance_error, make_config, trade
from kelvo_zudar._native import compliance


# ---- record_trade: the dict protocol ----

@pytest.mark.parametrize("bad, exc, message", [
    ({"strategy_id": "s"}, KeyError, "missing required field 'symbol'"),
    (trade(strategy_id=...), KeyError, "missing required field 'strategy_id'"),
    (trade(exchange=...), KeyError, "missing required field 'exchange'"),
    (trade(strategy_id=1), ValueError, "field 'strategy_id' must be a string"),
    (trade(side=compliance.TradeSide.Buy), ValueError, "field 'side' must be a string"),
    (trade(quantity="1"), ValueError, "field 'quantity' must be a float"),
    (trade(fee=None), ValueError, "field 'fee' must be a float"),
    (trade(fee_currency=None), ValueError, "field 'fee_currency' must be a string"),
    (trade(trade_id=None), ValueError, "field 'trade_id' must be a string (UUID)"),
    (trade(order_id=5), ValueError, "field 'order_id' must be a string (UUID)"),
    (trade(trade_id="nope"), ValueError, "invalid trade_id UUID: "),
    (trade(execution_time=None), ValueError, "field 'execution_time' must be a string (RFC3339)"),
    (trade(settlement_time="2024-13-01T00:00:00Z"), ValueError, "invalid settlement_time RFC3339: "),
    (trade(status=1), ValueError, "field 'status' must be a string"),
    (trade(status="done"), ValueError, 'invalid status: "done"'),
    (trade(order_type="Stop-Loss"), ValueError, 'invalid order_type: "stop-loss"'),
    # The side text is parsed only after status and order type were accepted.
    (trade(side="LONG", status="done"), ValueError, 'invalid status: "done"'),
    (trade(side="LONG"), ValueError, "invalid side: \"long\" (expected 'buy' / 'sell')"),
    (trade(exchange_trade_id=3), ValueError, "field 'exchange_trade_id' must be a string"),
    (trade(liquidity="both"), ValueError, "invalid liquidity: \"both\" (expected 'maker' / 'taker')"),
    (trade(realized_pnl="5"), ValueError, "field 'realized_pnl' must be a float"),
    (trade(slippage=[]), ValueError, "field 'slippage' must be a float"),
])
def test_refused_trade_dicts_change_nothing(module, bad, exc, message):
    with pytest.raises(exc) as e:
        module.record_trade(bad)
    assert e.value.args[0].startswith(message)
    assert (module.trade_count, module.audit_event_count) == (0, 0)


def test_trade_argument_must_be_a_dict(module):
    with pytest.raises(TypeError) as e:
        module.record_trade([("symbol", "BTC")])
    assert "trade" in e.value.args[0]


def test_trade_dict_values_and_defaults(module):
    module.record_trade(trade(
        side="SELL", quantity=3, price=True, fee=0, trade_id="A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11",
        execution_time="2024-01-01T08:00:00.5+08:00", settlement_time="2024-01-02T00:00:00Z",
        status="Partially_Filled", order_type="TRAILINGSTOP", exchange_trade_id="x-1", liquidity="Maker",
        realized_pnl=-1.5, funding_rate=1e-7, slippage=1e16, notional_value=999.0, unknown_key=object()))
    module.record_trade(trade(status=None, order_type=None, liquidity=None, realized_pnl=None, execution_time=...))
    first, second = module.query_trades({})
    assert list(first) == [
        "trade_id", "order_id", "strategy_id", "symbol", "side", "quantity", "price", "notional_value", "fee",
        "fee_currency", "exchange", "execution_time", "settlement_time", "status", "order_type",
        "exchange_trade_id", "liquidity", "realized_pnl", "funding_rate", "slippage", "created_at"]
    assert first["trade_id"] == "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"
    assert first["side"] == "Sell"
    assert (first["quantity"], first["price"], first["notional_value"]) == (3.0, 1.0, 3.0)
    assert first["execution_time"] == "2024-01-01T00:00:00.500Z"
    assert first["settlement_time"] == "2024-01-02T00:00:00Z"
    assert first["status"] == {"PartiallyFilled": {"filled_qty": 0.0}}
    assert (first["order_type"], first["liquidity"], first["exchange_trade_id"]) == ("TrailingStop", "Maker", "x-1")
    assert (first["realized_pnl"], first["funding_rate"], first["slippage"]) == (-1.5, 1e-7, 1e16)
    assert second["status"] == "Filled" and second["order_type"] == "Market" and second["liquidity"] == "Taker"
    assert second["realized_pnl"] is None and second["settlement_time"] is None
    assert len({second["trade_id"], second["order_id"], first["order_id"]}) == 3
    assert second["execution_time"].endswith("Z") and second["created_at"] >= second["execution_time"][:19]


def test_rejected_status_is_recorded_with_reason_unknown(module):
    module.record_trade(trade(status="REJECTED"))
    assert module.query_trades({})[0]["status"] == {"Rejected": {"reason": "unknown"}}


# ---- validation ----

@pytest.mark.parametrize("quantity, price, message", [
    (0, 10, "Quantity must be positive"),
    (-1, 10, "Quantity must be positive"),
    (math.nan, 10, "Quantity must be positive"),
    (1, -1, "Price must be positive"),
    (1, math.nan, "Price must be positive"),
    (math.inf, 10, "Quantity must be finite"),
    (1, math.inf, "Price must be finite"),
    (math.inf, 0, "Price must be positive"),
])
def test_invalid_trades_are_refused(module, storage, quantity, price, message):
    code, text = compliance_error(lambda: module.record_trade(trade(quantity=quantity, price=price)))
    assert (code, text) == ("InvalidTradeData", "[InvalidTradeData] Invalid trade data: " + message)
    assert (module.trade_count, module.audit_event_count) == (0, 0)
    assert os.listdir(os.path.join(storage, "audit_logs")) == []


def test_large_trades_are_recorded(storage):
    m = ComplianceModule(make_config(threshold=200.0), storage)
    m.record_trade(trade(quantity=2, price=100))    # equal to the threshold
    m.record_trade(trade(quantity=2, price=100.5))  # above it: only warned about
    assert m.trade_count == 2


# ---- queries ----

@pytest.fixture
def book(module):
    module.record_trade(trade(symbol="BTC", execution_time="2024-01-01T00:00:00Z", status="pending"))
    module.record_trade(trade(symbol="ETH", side="sell", strategy_id="s2", quantity=1,
                              execution_time="2024-01-02T00:00:00Z", status="partially_filled"))
    module.record_trade(trade(symbol="BTC", quantity=10, execution_time="2024-01-03T00:00:00Z", status="rejected"))
    return module


@pytest.mark.parametrize("flt, symbols", [
    ({}, ["BTC", "ETH", "BTC"]),
    ({"symbol": None, "side": None, "min_notional": None}, ["BTC", "ETH", "BTC"]),
    ({"symbol": "btc"}, []),
    ({"symbol": "BTC"}, ["BTC", "BTC"]),
    ({"strategy_id": "s2"}, ["ETH"]),
    ({"side": "SELL"}, ["ETH"]),
    ({"status": "Partially_Filled"}, ["ETH"]),
    ({"status": "rejected"}, ["BTC"]),
    ({"status": "filled"}, []),
    ({"start_time": "2024-01-02T00:00:00Z"}, ["ETH", "BTC"]),
    ({"end_time": "2024-01-02T08:00:00+08:00"}, ["BTC", "ETH"]),
    ({"min_notional": 200.0}, ["BTC", "BTC"]),
    ({"symbol": "BTC", "min_notional": 201}, ["BTC"]),
])
def test_query_filters(book, flt, symbols):
    assert [t["symbol"] for t in book.query_trades(flt)] == symbols


@pytest.mark.parametrize("flt, exc, message", [
    ({"symbol": 1}, ValueError, "field 'symbol' must be a string"),
    ({"side": "up"}, ValueError, "invalid side: \"up\" (expected 'buy' / 'sell')"),
    ({"status": "x"}, ValueError, 'invalid status: "x"'),
    ({"start_time": "yesterday"}, ValueError, "invalid start_time RFC3339: "),
    ({"end_time": 5}, ValueError, "field 'end_time' must be a string"),
    ({"min_notional": "big"}, ValueError, "field 'min_notional' must be a float"),
])
def test_bad_filters(book, flt, exc, message):
    with pytest.raises(exc) as e:
        book.query_trades(flt)
    assert e.value.args[0].startswith(message)


def test_filter_argument_must_be_a_dict(book):
    with pytest.raises(TypeError):
        book.query_trades(None)


# ---- statistics ----

def test_trade_stats(module):
    module.record_trade(trade(execution_time="2023-12-31T16:00:00Z", realized_pnl=5.0))
    module.record_trade(trade(execution_time="2024-01-01T00:00:00Z"))
    module.record_trade(trade(execution_time="2023-12-31T15:59:59.999Z", realized_pnl=-1.0))
    stats = module.get_trade_stats("2024-01-01T00:00:00+08:00", "2024-01-01T00:00:00Z")
    assert stats == {"total_trades": 2, "total_volume": 400.0, "total_fees": 0.4, "winning_trades": 1,
                     "losing_trades": 0, "win_rate": 0.5, "avg_trade_size": 200.0}
    assert list(stats) == ["total_trades", "total_volume", "total_fees", "winning_trades", "losing_trades",
                           "win_rate", "avg_trade_size"]


def test_trade_stats_of_an_empty_range(module):
    stats = module.get_trade_stats("2030-01-01T00:00:00Z", "2030-01-02T00:00:00Z")
    assert math.copysign(1, stats["total_volume"]) == -1 and math.copysign(1, stats["total_fees"]) == -1
    assert stats == {"total_trades": 0, "total_volume": 0.0, "total_fees": 0.0, "winning_trades": 0,
                     "losing_trades": 0, "win_rate": 0.0, "avg_trade_size": 0.0}


@pytest.mark.parametrize("args, message", [
    (("nope", "2024-01-01T00:00:00Z"), "invalid start_time RFC3339: "),
    (("2024-01-01T00:00:00Z", "2024-01-01"), "invalid end_time RFC3339: "),
])
def test_trade_stats_bad_times(module, args, message):
    with pytest.raises(ValueError) as e:
        module.get_trade_stats(*args)
    assert e.value.args[0].startswith(message)


# ---- reports ----

def test_daily_report(module):
    module.record_trade(trade(realized_pnl=5.0, execution_time="2024-05-17T00:00:00Z"))
    module.record_trade(trade(realized_pnl=-3.0, execution_time="2024-05-17T23:59:59.999Z"))
    module.record_trade(trade(execution_time="2024-05-17T12:00:00Z"))
    module.record_trade(trade(realized_pnl=100.0, execution_time="2024-05-18T00:00:00Z"))
    r = module.generate_daily_report("2024-05-17", 1000)
    assert r == {
        "date": "2024-05-17", "account_id": "acc-001", "starting_balance": 1000.0,
        "ending_balance": (1000.0 + 2.0) - 0.6000000000000001, "net_pnl": 2.0 - 0.6000000000000001,
        "realized_pnl": 2.0, "unrealized_pnl": 0.0, "total_fees": 0.6000000000000001, "total_trades": 3,
        "winning_trades": 1, "losing_trades": 1, "largest_win": 5.0, "largest_loss": -3.0, "positions": [],
        "fee_breakdown": {"trading_fees": 0.6000000000000001, "funding_fees": 0.0, "withdrawal_fees": 0.0,
                          "other_fees": 0.0, "total": 0.6000000000000001, "fee_currency": "USDT"},
        "trade_count": 3}


def test_daily_report_date_may_omit_leading_zeros(module):
    module.record_trade(trade(execution_time="2024-05-07T00:00:00Z"))
    r = module.generate_daily_report("2024-5-7", 0)
    assert (r["date"], r["total_trades"]) == ("2024-05-07", 1)


def test_daily_report_without_trades(module):
    r = module.generate_daily_report("2024-02-29", -5)
    assert math.copysign(1, r["realized_pnl"]) == -1 and math.copysign(1, r["fee_breakdown"]["total"]) == -1
    assert (r["net_pnl"], r["ending_balance"], r["total_trades"], r["largest_win"]) == (0.0, -5.0, 0, 0.0)


@pytest.mark.parametrize("date", ["2024-02-30", "2023-02-29", "24-05-17", "2024-05-017", "17.05.2024",
                                  "2024-05-17T00:00:00Z", ""])
def test_daily_report_bad_date(module, date):
    with pytest.raises(ValueError) as e:
        module.generate_daily_report(date, 0)
    assert e.value.args[0] == "invalid date (YYYY-MM-DD): " + date


def test_monthly_report(module):
    for day, symbol, pnl in [("01", "ETH", 1.0), ("01", "BTC", 3.0), ("15", "ETH", None), ("31", "BTC", -2.0)]:
        module.record_trade(trade(symbol=symbol, realized_pnl=pnl, execution_time=f"2024-01-{day}T12:00:00Z"))
    module.record_trade(trade(realized_pnl=50.0, execution_time="2024-02-01T00:00:00Z"))
    r = module.generate_monthly_report(2024, 1)
    values = [1.0, 3.0, -2.0]
    mean = sum(values) / 3
    sd = math.sqrt(sum((v - mean) ** 2 for v in values) / 2)
    assert r == {
        "year": 2024, "month": 1, "account_id": "acc-001", "total_pnl": 2.0, "total_fees": 0.8,
        "total_trades": 4, "win_rate": 0.5, "avg_daily_pnl": 2.0 / 3, "max_daily_loss": -2.0,
        "sharpe_ratio": mean / sd, "max_drawdown": 0.0, "active_days": 3,
        "positions_summary": {"total_positions": 2, "avg_holding_period_hours": 0.0, "max_concurrent_positions": 0,
                              "assets_traded": ["BTC", "ETH"]}}


@pytest.mark.parametrize("values, sharpe", [([1.0], 0.0), ([2.0, 2.0], 0.0), ([1.0, 3.0], 2 / math.sqrt(2))])
def test_monthly_sharpe(module, values, sharpe):
    for v in values:
        module.record_trade(trade(realized_pnl=v, execution_time="2024-03-03T00:00:00Z"))
    assert module.generate_monthly_report(2024, 3)["sharpe_ratio"] == pytest.approx(sharpe)


@pytest.mark.parametrize("month", [0, 13])
def test_monthly_report_month_out_of_range(module, month):
    assert compliance_error(lambda: module.generate_monthly_report(2024, month)) == (
        "ReportError", "[ReportError] Report generation error: 月份必须在 1-12 之间")


@pytest.mark.parametrize("args, exc", [((-1, 1), OverflowError), ((2024, 2 ** 32), OverflowError),
                                       ((2024.0, 1), TypeError)])
def test_report_integer_arguments(module, args, exc):
    with pytest.raises(exc):
        module.generate_monthly_report(*args)


def test_annual_report_without_trades(module):
    assert module.generate_annual_report(2024, 1000) == {
        "year": 2024, "account_id": "acc-001", "total_return": 0.0, "annual_return_pct": 0.0, "total_fees": 0.0,
        "total_trades": 0, "win_rate": 0.0, "sharpe_ratio": 0.0, "max_drawdown": 0.0, "compliance_score": 0.0,
        "regulatory_notes": ["无交易活动"], "active_months": 0}


@pytest.mark.parametrize("months, pnls, balance, score, notes", [
    (range(1, 7), [1.0, -1.0], 1000, 80.0, ["正常"]),
    (range(1, 4), [1.0], 1000, 90.0, ["胜率异常高，建议人工审查"]),
    (range(1, 4), [1000.0], 100, 90.0, ["胜率异常高，建议人工审查", "年化回报率超过 100%，需额外合规审查"]),
    (range(1, 3), [-1000.0, 2000.0], 100, 6.666666666666667 + 60.0, ["年化回报率超过 100%，需额外合规审查"]),
    (range(1, 2), [5.0, -5.0], 0, 3.3333333333333335 + 60.0, ["正常"]),
])
def test_annual_report_score_and_notes(module, months, pnls, balance, score, notes):
    for m in months:
        for p in pnls:
            module.record_trade(trade(realized_pnl=p, fee=0.0, execution_time=f"2024-{m:02d}-10T00:00:00Z"))
    r = module.generate_annual_report(2024, balance)
    assert r["compliance_score"] == pytest.approx(score)
    assert r["regulatory_notes"] == notes
    assert r["active_months"] == len(months)
    if balance <= 0:
        assert r["annual_return_pct"] == 0.0
