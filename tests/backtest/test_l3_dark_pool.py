"""Dark pool: oldest crossing resting order first at its own price; an unfilled remainder rests as dark liquidity."""

import pytest

from kelvo_zudar._native import backtest as bt

from support.backtest import SPOT, SWAP, fills, order, raises_l3


def dark(oid, side, qty, price=None, visible=None, hidden=None, **kw):
    kind = "limit" if price is not None else "market"
    return bt.DarkOrder(oid, "BTC", "USDT", side, kind, qty, "gtc", qty if visible is None else visible,
                        qty if hidden is None else hidden, price=price, **kw)


@pytest.fixture
def engine():
    return bt.MultiAssetMatchingEngine()  # the dark pool needs no registration


def test_crossing_dark_orders_trade_at_the_resting_price(engine):
    assert engine.submit_dark_order(dark(1, "buy", 10, 100)) == []
    out = engine.submit_dark_order(dark(2, "sell", 4, 99))
    assert fills(out) == [(2, 1, 100.0, 4.0)]
    assert (out[0]["fill_id"], out[0]["taker_side"]) == (0, "SELL")
    assert engine.submit_dark_order(dark(3, "sell", 4, 101)) == []  # above the bid: rests
    assert engine.stats["total_dark_fills"] == 1
    # the buy still has 6 open
    assert fills(engine.submit_dark_order(dark(4, "sell", 10, 100))) == [(4, 1, 100.0, 6.0)]


def test_unfilled_remainder_rests_as_dark_liquidity(engine):
    engine.submit_dark_order(dark(1, "sell", 3, 98))
    engine.submit_dark_order(dark(2, "sell", 5, 95))
    out = engine.submit_dark_order(dark(3, "buy", 10, 100))
    assert fills(out) == [(3, 1, 98.0, 3.0), (3, 2, 95.0, 5.0)]
    # the buy's remaining 2 rests and meets the next seller
    assert fills(engine.submit_dark_order(dark(4, "sell", 5, 100))) == [(4, 3, 100.0, 2.0)]
    # and the seller's remaining 3 rests in turn
    assert fills(engine.submit_dark_order(dark(5, "buy", 5, 100))) == [(5, 4, 100.0, 3.0)]


def test_oldest_crossing_order_trades_first_whatever_its_price(engine):
    engine.submit_dark_order(dark(1, "sell", 1, 101))
    engine.submit_dark_order(dark(2, "sell", 1, 99))
    engine.submit_dark_order(dark(3, "sell", 1, 98))
    assert fills(engine.submit_dark_order(dark(4, "buy", 1, 100))) == [(4, 2, 99.0, 1.0)]


@pytest.mark.parametrize("first, second", [("buy", "sell"), ("sell", "buy")])
def test_equal_prices_cross_both_ways(engine, first, second):
    engine.submit_dark_order(dark(1, first, 1, 100))
    assert fills(engine.submit_dark_order(dark(2, second, 1, 100))) == [(2, 1, 100.0, 1.0)]


def test_market_dark_orders_are_refused(engine):
    raises_l3("订单 7 缺少限价（仅限价单支持 L3 路由）", engine.submit_dark_order, dark(7, "buy", 1))
    engine.set_batch_mode("dark_pool")
    raises_l3("订单 42 缺少限价（仅限价单支持 L3 路由）", engine.submit, order(42, "buy", 1))
    assert engine.stats["total_dark_fills"] == 0


def test_dark_pool_mode_and_dark_orders_share_lists_and_fill_ids(engine):
    engine.set_batch_mode("dark_pool")
    assert engine.submit(order(1, "buy", 2, 100)) == []
    out = engine.submit_dark_order(dark(2, "sell", 1, 100))
    assert fills(out) == [(2, 1, 100.0, 1.0)] and out[0]["fill_id"] == 0
    out = engine.submit(order(3, "sell", 1, 100))
    assert fills(out) == [(3, 1, 100.0, 1.0)] and out[0]["fill_id"] == 1


def test_instruments_have_separate_dark_lists(engine):
    engine.submit_dark_order(dark(1, "buy", 1, 100))
    swap = dark(2, "sell", 1, 100, kind="swap", settle="usd_margin", contract_size=1.0)
    assert engine.submit_dark_order(swap) == []
    engine.set_batch_mode("dark_pool")
    assert fills(engine.submit(order(3, "buy", 1, 100, instrument=SWAP))) == [(3, 2, 100.0, 1.0)]
    assert fills(engine.submit(order(4, "sell", 1, 100, instrument=SPOT))) == [(4, 1, 100.0, 1.0)]


@pytest.mark.parametrize("kw, display", [
    ({"visible": 5, "hidden": 3}, "暗池订单数量无效：visible(5) > hidden(3)"),
    ({"kind": "swap", "settle": "USD_MARGIN", "contract_size": 1.0}, "暗池订单数量无效：visible(2) > hidden(2)"),
])
def test_invalid_dark_orders_are_refused_at_submission(engine, kw, display):
    d = dark(1, "buy", 2, 100, **kw)  # construction checks neither
    # the swap case has visible == hidden, yet its settle text forms no instrument
    raises_l3(display, engine.submit_dark_order, d)


def test_equal_visible_and_hidden_and_usd_margin_swap_are_accepted(engine):
    assert engine.submit_dark_order(dark(1, "buy", 3, 100, visible=3, hidden=3)) == []
    swap = dark(2, "buy", 3, 100, kind="swap", settle="usd_margin", contract_size=1.0)
    assert engine.submit_dark_order(swap) == []


def test_negative_limit_price_enters_as_zero(engine):
    engine.submit_dark_order(dark(1, "sell", 1, -5))
    assert fills(engine.submit_dark_order(dark(2, "buy", 1, 1))) == [(2, 1, 0.0, 1.0)]


def test_submit_dark_order_needs_a_dark_order(engine):
    with pytest.raises(TypeError) as e:
        engine.submit_dark_order(order(1, "buy", 1, 100))
    assert e.value.args[0].startswith("argument 'dark': ")
