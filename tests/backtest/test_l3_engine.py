"""MultiAssetMatchingEngine: construction, registration, routing modes, continuous matching and queries."""

import pytest

from kelvo_zudar._native import backtest as bt

from support.backtest import ETH, SPOT, SWAP, fills, l3_error, order, raises_l3


@pytest.fixture
def engine():
    e = bt.MultiAssetMatchingEngine()
    e.register_instrument(SPOT)
    return e


def test_new_engine_is_empty_and_continuous():
    e = bt.MultiAssetMatchingEngine()
    assert (e.asset_count, e.cross_pair_count, e.batch_mode) == (0, 0, "continuous")
    assert e.stats == {"total_assets": 0, "total_cross_fills": 0, "total_batch_fills": 0, "total_dark_fills": 0,
                       "total_arbitrage_profit": 0.0}
    assert repr(e) == "MultiAssetMatchingEngine(assets=0, cross_pairs=0, batch_mode=continuous)"


def test_backtest_submodule_lists_the_level3_classes_in_order():
    names = bt.__all__
    i = names.index("MultiAssetMatchingEngine")
    assert names[i:i + 5] == ["MultiAssetMatchingEngine", "DarkOrder", "CrossPair", "AuctionResult",
                              "ArbitrageOpportunity"]


@pytest.mark.parametrize("query", ["best_bid", "best_ask", "spread", "depth", "active_order_count", "fill_count",
                                   "stats_of"])
@pytest.mark.parametrize("instrument, label", [(SPOT, "BTC/USDT"), (SWAP, "BTC/USDT:SWAP")])
def test_queries_on_unregistered_instrument_raise_asset_not_found(query, instrument, label):
    e = bt.MultiAssetMatchingEngine()
    raises_l3(f"资产不存在：{label}", getattr(e, query), instrument)


def test_registered_instrument_answers_as_an_empty_book(engine):
    assert engine.best_bid(SPOT) is None and engine.best_ask(SPOT) is None and engine.spread(SPOT) is None
    assert engine.depth(SPOT) == {"bids": [], "asks": []}
    assert engine.active_order_count(SPOT) == 0
    assert engine.stats_of(SPOT) == {"total_fills": 0, "total_volume": 0, "total_turnover": 0, "matched_orders": 0}


def test_registration_is_idempotent_and_keeps_resting_orders(engine):
    engine.submit(order(1, "buy", 1, 99))
    engine.register_instrument(dict(SPOT))
    assert engine.asset_count == 1 and engine.stats["total_assets"] == 1
    assert engine.best_bid(SPOT) == 99.0


def test_swap_with_nan_contract_size_adds_no_unreachable_book():
    e = bt.MultiAssetMatchingEngine()
    nan_swap = {**SWAP, "contract_size": float("nan")}
    for _ in range(3):
        e.register_instrument(nan_swap)
    assert e.asset_count == 0 and e.stats["total_assets"] == 0
    raises_l3("资产不存在：BTC/USDT:SWAP", e.best_bid, nan_swap)


@pytest.mark.parametrize("other", [
    {**SWAP, "contract_size": 2.0},
    {**SWAP, "settle": "coin_margin"},
    SPOT,
])
def test_swaps_differing_in_size_or_settle_and_spot_are_separate_books(other):
    e = bt.MultiAssetMatchingEngine()
    e.register_instrument(SWAP)
    raises_l3(f"资产不存在：{'BTC/USDT' if other is SPOT else 'BTC/USDT:SWAP'}", e.best_bid, other)


def test_continuous_fill_updates_only_its_own_book(engine):
    engine.register_instrument(ETH)
    engine.submit(order(1, "sell", 2, 101))
    engine.submit(order(2, "sell", 1, 10, instrument=ETH))
    out = engine.submit(order(3, "buy", 1.5, 102))
    assert fills(out) == [(3, 1, 101.0, 1.5)]
    assert out[0]["fill_id"] == 0 and set(out[0]) == {"fill_id", "taker_order_id", "maker_order_id", "price",
                                                       "quantity", "taker_side", "timestamp_ns"}
    assert engine.fill_count(SPOT) == 1 and engine.fill_count(ETH) == 0
    assert engine.stats_of(SPOT) == {"total_fills": 1, "total_volume": 1_500_000, "total_turnover": 151_500_000,
                                     "matched_orders": 1}
    assert engine.depth(SPOT, 1) == {"bids": [], "asks": [{"price": 101.0, "quantity": 0.5, "order_count": 1}]}
    assert engine.depth(SPOT, 0) == {"bids": [], "asks": []}


def test_continuous_submit_for_unregistered_instrument_raises_until_registered():
    e = bt.MultiAssetMatchingEngine()
    raises_l3("资产不存在：BTC/USDT", e.submit, order(1, "buy", 1, 99))
    e.register_instrument(SPOT)
    assert e.submit(order(1, "buy", 1, 99)) == []
    assert e.active_order_count(SPOT) == 1


def test_set_batch_mode_parses_any_case_and_refuses_unknown_modes(engine):
    for text, mode in [("AUCTION", "auction"), ("DarkPool", "dark_pool"), ("dark_pool", "dark_pool"),
                       ("Continuous", "continuous")]:
        engine.set_batch_mode(text)
        assert engine.batch_mode == mode
    with pytest.raises(ValueError) as e:
        engine.set_batch_mode("Batch")
    assert e.value.args == ("invalid batch mode: batch (expected 'continuous' / 'auction' / 'dark_pool')",)
    assert engine.batch_mode == "continuous"
    with pytest.raises(TypeError):
        engine.set_batch_mode(1)


def test_auction_mode_queues_anything_without_checks(engine):
    engine.set_batch_mode("auction")
    assert engine.submit(order(1, "buy", 1)) == []
    assert engine.submit(order(2, "buy", 1, 100, instrument=ETH)) == []
    assert engine.active_order_count(SPOT) == 0


@pytest.mark.parametrize("call, exc", [
    (lambda e: e.best_bid("BTC/USDT"), TypeError),
    (lambda e: e.depth(SPOT, -1), OverflowError),
    (lambda e: e.depth(SPOT, 1.5), TypeError),
    (lambda e: e.register_instrument({"kind": "spot"}), KeyError),
    (lambda e: e.submit([]), TypeError),
    (lambda e: e.submit({**order(1, "buy", 1), "side": "long"}), ValueError),
])
def test_argument_errors_leave_the_engine_untouched(engine, call, exc):
    with pytest.raises(exc):
        call(engine)
    assert engine.asset_count == 1 and engine.active_order_count(SPOT) == 0


def test_submit_batch_stops_at_first_refused_order(engine):
    engine.submit(order(1, "sell", 5, 100))
    with pytest.raises(bt.BacktestError) as e:
        engine.submit_batch([order(2, "buy", 1, 100), order(3, "buy", 1, 100, instrument=ETH),
                             order(4, "buy", 1, 100)])
    assert e.value.args == l3_error("资产不存在：ETH/USDT")
    assert engine.fill_count(SPOT) == 1  # the first traded, the third was never submitted
    assert engine.submit_batch([]) == []
    assert fills(engine.submit_batch([order(5, "buy", 1, 100), order(6, "buy", 1, 100)])) == [
        (5, 1, 100.0, 1.0), (6, 1, 100.0, 1.0)]


def test_submit_batch_checks_every_item_before_submitting(engine):
    engine.submit(order(1, "sell", 5, 100))
    with pytest.raises(ValueError) as e:
        engine.submit_batch([order(2, "buy", 1, 100), order(3, "buy", 1, 100), 3])
    assert e.value.args == ("submit_batch expects a list of dicts",)
    with pytest.raises(TypeError):
        engine.submit_batch((order(2, "buy", 1, 100),))
    assert engine.fill_count(SPOT) == 0
