"""Snapshot and restore: the persisted dict form, and what a restore brings back and what it empties."""

import pytest

from kelvo_zudar._native import backtest as bt

from support.backtest import ETH, SPOT, SWAP, order, raises_l3

EMPTY_SNAPSHOT = {"batch_mode": "continuous", "timestamp_ns": 0, "engines": {}, "cross_pairs": []}
SPOT_PAIR = {"leg1": SPOT, "leg2": ETH, "ratio": 8.0, "max_quantity": 5.0}


def test_new_engine_snapshot():
    assert bt.MultiAssetMatchingEngine().snapshot() == EMPTY_SNAPSHOT


def test_snapshot_summarises_each_book():
    e = bt.MultiAssetMatchingEngine()
    e.register_instrument(SPOT)
    e.submit(order(1, "buy", 2, 99))
    e.submit(order(2, "buy", 1, 98))
    e.register_cross_pair(SPOT_PAIR)
    snap = e.snapshot()
    assert list(snap) == ["batch_mode", "timestamp_ns", "engines", "cross_pairs"]
    assert list(snap["engines"]) == ["BTC/USDT", "ETH/USDT"]
    assert snap["engines"]["BTC/USDT"] == {
        "instrument": SPOT, "best_bid": 99.0, "best_ask": None,
        "bid_depth": [{"price": 99.0, "quantity": 2.0, "order_count": 1},
                      {"price": 98.0, "quantity": 1.0, "order_count": 1}],
        "ask_depth": [], "trade_count": 0}
    assert snap["cross_pairs"] == [SPOT_PAIR]
    assert e.snapshot() == snap


def test_snapshot_keeps_twenty_levels_and_counts_book_fills():
    e = bt.MultiAssetMatchingEngine()
    e.register_instrument(SWAP)
    for i in range(25):
        e.submit(order(i, "buy", 1, 100 - i, instrument=SWAP))
    e.submit(order(99, "sell", 1, 100, instrument=SWAP))
    [(key, entry)] = e.snapshot()["engines"].items()
    assert key == "BTC/USDT:SWAP" and entry["instrument"] == SWAP and len(entry["instrument"]) == 5
    assert len(entry["bid_depth"]) == 20 and entry["trade_count"] == 1


def test_restore_resets_configuration_and_empties_the_pools_keeping_counters():
    e = bt.MultiAssetMatchingEngine()
    e.register_instrument(SPOT)
    e.register_instrument(ETH)
    e.register_instrument(SWAP)
    e.submit(order(1, "sell", 1, 100))
    e.submit(order(2, "buy", 1, 100))
    e.submit_dark_order(bt.DarkOrder(3, "BTC", "USDT", "sell", "limit", 1, "gtc", 1, 1, price=100))
    e.set_batch_mode("auction")
    e.submit(order(4, "buy", 1, 100))
    e.submit(order(5, "sell", 1, 100))
    e.run_auction(SPOT)
    e.submit(order(6, "buy", 1, 100))
    before = e.stats

    e.restore({"batch_mode": "Dark_Pool", "engines": {"x": {"instrument": SPOT}, "y": {"instrument": ETH}},
               "cross_pairs": [SPOT_PAIR]})
    assert (e.batch_mode, e.asset_count, e.cross_pair_count) == ("dark_pool", 2, 1)
    assert e.stats == {**before, "total_assets": 2}
    assert e.fill_count(SPOT) == 0 and e.best_ask(SPOT) is None
    raises_l3("资产不存在：BTC/USDT:SWAP", e.best_bid, SWAP)
    # the resting dark sell and the queued buy are gone
    assert e.submit(order(7, "buy", 1, 100)) == []
    assert e.run_auction(SPOT).fills == []

    e.restore(EMPTY_SNAPSHOT)
    assert (e.batch_mode, e.asset_count, e.cross_pair_count, e.stats["total_assets"]) == ("continuous", 0, 0, 0)


def test_snapshot_round_trips_through_another_engine():
    a = bt.MultiAssetMatchingEngine()
    a.register_cross_pair(SPOT_PAIR)
    a.register_cross_pair({**SPOT_PAIR, "leg2": SWAP, "ratio": 1.5})
    a.register_instrument({**SWAP, "settle": "coin_margin"})
    a.set_batch_mode("auction")
    b = bt.MultiAssetMatchingEngine()
    b.restore(a.snapshot())
    sa, sb = a.snapshot(), b.snapshot()
    assert (sb["batch_mode"], sb["cross_pairs"]) == (sa["batch_mode"], sa["cross_pairs"])
    # the two swaps share the display text BTC/USDT:SWAP, so the dict keeps one of them
    assert sorted(sb["engines"]) == sorted(sa["engines"]) == ["BTC/USDT", "BTC/USDT:SWAP", "ETH/USDT"]


def test_restored_pair_without_its_legs_stays_registered():
    e = bt.MultiAssetMatchingEngine()
    e.restore({**EMPTY_SNAPSHOT, "cross_pairs": [SPOT_PAIR]})
    [o] = e.detect_arbitrage()
    assert (o.leg1_mid, o.leg2_mid) == (None, None)
    raises_l3("资产不存在：BTC/USDT", e.execute_arbitrage, SPOT_PAIR, 1, "buy")


@pytest.mark.parametrize("stamp", [{}, {"timestamp_ns": -1}, {"timestamp_ns": "now"}, {"timestamp_ns": 2 ** 70},
                                   {"timestamp_ns": 1.5}, {"timestamp_ns": 123}])
def test_timestamp_never_refuses_a_restore(stamp):
    e = bt.MultiAssetMatchingEngine()
    snap = {k: v for k, v in EMPTY_SNAPSHOT.items() if k != "timestamp_ns"}
    e.restore({**snap, **stamp})
    assert e.snapshot()["timestamp_ns"] == 0


@pytest.mark.parametrize("change, exc, args", [
    ({"batch_mode": None}, ValueError, ("field 'batch_mode' has wrong type or value",)),
    ({"batch_mode": "batch"}, ValueError,
     ("invalid batch mode: batch (expected 'continuous' / 'auction' / 'dark_pool')",)),
    ({"engines": []}, ValueError, ("field 'engines' has wrong type or value",)),
    ({"engines": {"x": 1}}, ValueError, ("snapshot.engines values must be dicts",)),
    ({"engines": {"x": {}}}, KeyError, ("missing 'instrument'",)),
    ({"engines": {"x": {"instrument": {"kind": "future"}}}}, ValueError,
     ("invalid instrument kind: future (expected 'spot' / 'swap')",)),
    ({"cross_pairs": ()}, ValueError, ("field 'cross_pairs' has wrong type or value",)),
    ({"cross_pairs": [bt.CrossPair(SPOT, ETH, 1.0, 1.0)]}, ValueError, ("snapshot.cross_pairs items must be dicts",)),
    ({"cross_pairs": [{"leg1": SPOT}]}, KeyError, ("missing 'leg2'",)),
])
def test_refused_snapshot_dicts_change_nothing(change, exc, args):
    e = bt.MultiAssetMatchingEngine()
    e.register_instrument(SPOT)
    before = e.snapshot()
    with pytest.raises(exc) as err:
        e.restore({**EMPTY_SNAPSHOT, "engines": {"BTC/USDT": {"instrument": ETH}}, **change})
    assert err.value.args == args
    assert e.snapshot() == before


@pytest.mark.parametrize("missing", ["batch_mode", "engines", "cross_pairs"])
def test_restore_requires_mode_engines_and_pairs(missing):
    e = bt.MultiAssetMatchingEngine()
    with pytest.raises(KeyError) as err:
        e.restore({k: v for k, v in EMPTY_SNAPSHOT.items() if k != missing})
    assert err.value.args == (f"missing '{missing}'",)


def test_restore_argument_and_key_types():
    e = bt.MultiAssetMatchingEngine()
    with pytest.raises(TypeError, match="argument 'snap'"):
        e.restore([])
    with pytest.raises(TypeError):
        e.restore({**EMPTY_SNAPSHOT, "engines": {1: {"instrument": SPOT}}})


@pytest.mark.parametrize("bad, text", [
    ({**SPOT_PAIR, "ratio": 0.0}, "跨资产交易对无效：BTC/USDT/ETH/USDT，比率 0"),
    ({**SPOT_PAIR, "leg2": SPOT}, "跨资产交易对无效：BTC/USDT/BTC/USDT，比率 8"),
])
def test_restore_refuses_pairs_that_registration_refuses(bad, text):
    e = bt.MultiAssetMatchingEngine()
    e.register_instrument(SPOT)
    e.submit(order(1, "buy", 1, 99))
    before = e.snapshot()
    raises_l3(text, e.restore, {**EMPTY_SNAPSHOT, "cross_pairs": [SPOT_PAIR, bad]})
    assert e.snapshot() == before and e.best_bid(SPOT) == 99.0
