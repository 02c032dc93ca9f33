"""Cross-asset pairs: registration checks, arbitrage detection and execution."""

import math

import pytest

from kelvo_zudar._native import backtest as bt

from support.backtest import ETH, SPOT, SWAP, fills, l3_error, order, raises_l3

LEG_BASE = 1 << 63  # arbitrage leg orders are numbered from here


def pair(leg1=SPOT, leg2=ETH, ratio=8.0, max_quantity=5.0):
    return {"leg1": leg1, "leg2": leg2, "ratio": ratio, "max_quantity": max_quantity}


def quote(engine, instrument, bid=None, ask=None, size=10.0, oid=100):
    if bid is not None:
        engine.submit(order(oid, "buy", size, bid, instrument=instrument))
    if ask is not None:
        engine.submit(order(oid + 1, "sell", size, ask, instrument=instrument))


@pytest.fixture
def engine():
    e = bt.MultiAssetMatchingEngine()
    e.register_cross_pair(pair())
    return e


@pytest.mark.parametrize("p, text", [
    (pair(SPOT, dict(SPOT), 1.0), "跨资产交易对无效：BTC/USDT/BTC/USDT，比率 1"),
    (pair(ratio=0.0), "跨资产交易对无效：BTC/USDT/ETH/USDT，比率 0"),
    (pair(ratio=-1), "跨资产交易对无效：BTC/USDT/ETH/USDT，比率 -1"),
    (pair(ratio=math.inf), "跨资产交易对无效：BTC/USDT/ETH/USDT，比率 inf"),
    (pair(ratio=math.nan), "跨资产交易对无效：BTC/USDT/ETH/USDT，比率 NaN"),
])
def test_refused_pairs_register_nothing(p, text):
    e = bt.MultiAssetMatchingEngine()
    raises_l3(text, e.register_cross_pair, p)
    assert (e.asset_count, e.cross_pair_count) == (0, 0)


def test_pairs_register_their_legs_and_may_repeat():
    e = bt.MultiAssetMatchingEngine()
    e.register_cross_pair(pair(SPOT, SWAP, 1e-300))
    e.register_cross_pair(bt.CrossPair(SPOT, SWAP, 1e-300, 1.0))
    assert (e.asset_count, e.cross_pair_count) == (2, 2)
    assert e.best_bid(SWAP) is None


@pytest.mark.parametrize("p, exc, args", [
    ({"leg1": SPOT, "leg2": ETH, "max_quantity": 1.0}, KeyError, ("missing 'ratio'",)),
    ({"leg1": SPOT, "leg2": "ETH", "ratio": 1.0, "max_quantity": 1.0}, ValueError,
     ("field 'leg2' has wrong type or value",)),
    ({**pair(), "ratio": "8"}, ValueError, ("field 'ratio' has wrong type or value",)),
    ([SPOT, ETH], ValueError, ("cross_pair must be a CrossPair or dict",)),
])
def test_pair_argument_errors(p, exc, args):
    e = bt.MultiAssetMatchingEngine()
    with pytest.raises(exc) as err:
        e.register_cross_pair(p)
    assert err.value.args == args


def test_infinite_max_quantity_registers_as_zero():
    e = bt.MultiAssetMatchingEngine()
    e.register_cross_pair(pair(max_quantity=math.inf))
    assert e.detect_arbitrage()[0].max_quantity == 0.0


def test_detection_reports_mids_ratio_deviation_and_profit(engine):
    quote(engine, SPOT, 99, 101)
    quote(engine, ETH, 9, 11)
    [o] = engine.detect_arbitrage()
    assert (o.leg1, o.leg2, o.leg1_mid, o.leg2_mid, o.implied_ratio) == ("BTC/USDT", "ETH/USDT", 100.0, 10.0, 10.0)
    assert (o.ratio, o.max_quantity, o.deviation, o.estimated_profit) == (8.0, 5.0, 0.25, 10.0)
    assert o.leg1_dict == {"label": "BTC/USDT"}
    assert repr(o) == "ArbitrageOpportunity(BTC/USDT/ETH/USDT, implied=Some(10.0), deviation=0.25, profit=10)"


def test_one_sided_leg_has_no_mid_and_no_estimate(engine):
    quote(engine, SPOT, 99, 101)
    quote(engine, ETH, bid=9)
    [o] = engine.detect_arbitrage()
    assert (o.leg1_mid, o.leg2_mid, o.implied_ratio, o.deviation, o.estimated_profit) == (100.0, None, None, 0.0, 0.0)
    assert repr(o).endswith("implied=None, deviation=0, profit=0)")


def test_every_pair_yields_one_opportunity_in_registration_order():
    e = bt.MultiAssetMatchingEngine()
    assert e.detect_arbitrage() == []
    e.register_cross_pair(pair(ratio=2.0))
    e.register_cross_pair(pair(SWAP, SPOT, 3.0))
    assert [(o.leg1, o.ratio, o.leg1_mid) for o in e.detect_arbitrage()] == [("BTC/USDT", 2.0, None),
                                                                              ("BTC/USDT:SWAP", 3.0, None)]


def test_execution_quantity_is_capped_by_max_quantity(engine):
    raises_l3("跨资产交易对无效：BTC/USDT/ETH/USDT，比率 8", engine.execute_arbitrage, pair(), 5.000001, "buy")
    assert engine.execute_arbitrage(pair(), 5, "buy") == []  # empty books: both legs priced 0, refused


def test_execution_trades_each_leg_at_its_opposite_best_and_rests_the_rest(engine):
    quote(engine, SPOT, ask=101, size=2, oid=1)
    quote(engine, ETH, bid=9, size=10, oid=3)
    out = engine.execute_arbitrage(pair(), 5, "buy")
    assert [(m, p, q) for _, m, p, q in fills(out)] == [(2, 101.0, 2.0), (3, 9.0, 5.0)]
    assert [f["taker_side"] for f in out] == ["BUY", "SELL"]
    leg1_id, leg2_id = out[0]["taker_order_id"], out[1]["taker_order_id"]
    assert leg1_id != leg2_id and min(leg1_id, leg2_id) >= LEG_BASE
    assert engine.depth(SPOT)["bids"] == [{"price": 101.0, "quantity": 3.0, "order_count": 1}]
    assert engine.stats["total_cross_fills"] == 2


def test_resting_leg_orders_keep_distinct_ids(engine):
    quote(engine, SPOT, ask=101, size=1, oid=1)
    quote(engine, ETH, bid=9, size=10, oid=3)
    engine.execute_arbitrage(pair(), 2, "buy")  # leg1 rests 1 at 101
    engine.submit(order(5, "sell", 1, 102, instrument=SPOT))
    engine.execute_arbitrage(pair(), 2, "buy")  # leg1 rests 1 at 102
    # indexed: the two filled asks (kept by the book until cleared) and both resting legs under their own ids
    assert engine.active_order_count(SPOT) == 4
    out = engine.submit(order(6, "sell", 2, 101, instrument=SPOT))
    makers = [f["maker_order_id"] for f in out]
    assert [f["price"] for f in out] == [102.0, 101.0] and len(set(makers)) == 2


def test_arbitrage_profit_accumulates_the_estimates_of_executions_that_trade(engine):
    quote(engine, SPOT, 99, 101, size=100)
    quote(engine, ETH, 9, 11, size=100)
    engine.execute_arbitrage(pair(), 1, "sell")
    assert engine.stats["total_arbitrage_profit"] == pytest.approx(10.0)
    engine.execute_arbitrage(pair(), 1, "sell")
    assert engine.stats["total_arbitrage_profit"] > 10.0


def test_execution_routes_by_batch_mode(engine):
    engine.set_batch_mode("auction")
    assert engine.execute_arbitrage(pair(), 5, "buy") == []
    assert engine.stats["total_cross_fills"] == 0


def test_execution_checks_quantity_then_side_type_then_pair_then_side_text(engine):
    with pytest.raises(TypeError, match="argument 'quantity'"):
        engine.execute_arbitrage([], "x", 1)
    with pytest.raises(TypeError, match="argument 'side_leg1'"):
        engine.execute_arbitrage([], 1, 1)
    with pytest.raises(ValueError) as e:
        engine.execute_arbitrage([], 1, "short")
    assert e.value.args == ("cross_pair must be a CrossPair or dict",)
    with pytest.raises(ValueError) as e:
        engine.execute_arbitrage(pair(), 1, "short")
    assert e.value.args == ("invalid parse_side: short",)


def test_execution_side_is_case_insensitive_and_nan_quantity_trades_nothing(engine):
    quote(engine, SPOT, bid=99, size=1, oid=1)
    quote(engine, ETH, ask=11, size=1, oid=3)
    assert engine.execute_arbitrage(pair(), math.nan, "SELL") == []
    assert [f["taker_side"] for f in engine.execute_arbitrage(pair(), 1, "SELL")] == ["SELL", "BUY"]


def test_execution_of_a_pair_with_unregistered_legs_fails():
    e = bt.MultiAssetMatchingEngine()
    with pytest.raises(bt.BacktestError) as err:
        e.execute_arbitrage(bt.CrossPair(SPOT, ETH, 8.0, 5.0), 1, "buy")
    assert err.value.args == l3_error("资产不存在：BTC/USDT")
