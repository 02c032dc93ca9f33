"""Call auction: uniform clearing price, orders trade only within their limits, the queue survives failures."""

import pytest

from kelvo_zudar._native import backtest as bt

from support.backtest import ETH, SPOT, auction_fills, order, raises_l3

NO_CLEARING = "批量拍卖无可清算价格（供需不平衡）"


@pytest.fixture
def engine():
    e = bt.MultiAssetMatchingEngine()
    e.register_instrument(SPOT)
    e.set_batch_mode("auction")
    return e


def queue(engine, *orders):
    assert engine.submit_batch(list(orders)) == []


def test_empty_queue_gives_the_empty_result(engine):
    r = engine.run_auction(SPOT)
    assert (r.clearing_price, r.clearing_volume, r.fills, r.unfilled_order_count) == (0.0, 0.0, [], 0)
    assert r.has_trades() is False
    assert repr(r) == "AuctionResult(clearing_price=0, clearing_volume=0, fills=0, unfilled=0)"


def test_no_order_trades_through_its_own_limit(engine):
    queue(engine, order(1, "buy", 5, 101), order(2, "sell", 5, 100), order(3, "sell", 5, 102))
    r = engine.run_auction(SPOT)
    assert (r.clearing_price, r.clearing_volume) == (100.0, 5.0)
    assert auction_fills(r) == [(2, 1, 100.0, 5.0)]  # the later-queued order is the taker
    assert r.fills[0] == {"fill_id": 0, "taker_order_id": 2, "maker_order_id": 1, "price": 100.0, "quantity": 5.0,
                          "taker_side": "SELL"}
    assert r.unfilled_order_count == 1 and r.has_trades()
    # the sell limited at 102 waited for a buyer at its price
    queue(engine, order(4, "buy", 5, 102))
    r = engine.run_auction(SPOT)
    assert (r.clearing_price, auction_fills(r)) == (102.0, [(4, 3, 102.0, 5.0)])


def test_clearing_price_maximises_volume_not_net_quantity(engine):
    queue(engine, order(1, "buy", 10, 102), order(2, "buy", 5, 101), order(3, "buy", 5, 100),
          order(4, "sell", 5, 100), order(5, "sell", 7, 101), order(6, "sell", 18, 102))
    r = engine.run_auction(SPOT)
    assert (r.clearing_price, r.clearing_volume) == (101.0, 12.0)
    assert all(f["price"] == 101.0 for f in r.fills)
    # buys at 102 and 101 fill (15 wanted, 12 supplied: the better limit first); the buy at 100 waits
    bought = {}
    for f in r.fills:
        buy = f["maker_order_id"] if f["taker_side"] == "SELL" else f["taker_order_id"]
        bought[buy] = bought.get(buy, 0) + f["quantity"]
    assert bought == {1: 10.0, 2: 2.0}
    assert r.unfilled_order_count == 3  # buys 2 (partly) and 3, sell 6


def test_ties_go_to_the_book_mid_then_to_the_last_clearing_price(engine):
    engine.set_batch_mode("continuous")
    engine.submit(order(90, "buy", 1, 100))
    engine.submit(order(91, "sell", 1, 102))
    engine.set_batch_mode("auction")
    queue(engine, order(1, "buy", 10, 101), order(2, "sell", 10, 99))
    assert engine.run_auction(SPOT).clearing_price == 101.0  # nearest the mid 101
    queue(engine, order(3, "buy", 1, 103), order(4, "sell", 1, 100))
    assert engine.run_auction(SPOT).clearing_price == 100.0  # nearest the last clearing price 101


def test_without_reference_a_tie_takes_the_lower_price(engine):
    queue(engine, order(1, "buy", 10, 101), order(2, "sell", 10, 99))
    r = engine.run_auction(SPOT)
    assert (r.clearing_price, r.clearing_volume, r.unfilled_order_count) == (99.0, 10.0, 0)


def test_market_orders_trade_at_the_clearing_price_first(engine):
    queue(engine, order(1, "buy", 3, 100), order(2, "buy", 2), order(3, "sell", 4, 100))
    r = engine.run_auction(SPOT)
    assert (r.clearing_price, r.clearing_volume) == (100.0, 4.0)
    assert auction_fills(r) == [(3, 2, 100.0, 2.0), (3, 1, 100.0, 2.0)]


def test_only_market_orders_give_no_clearing_price_and_stay_queued(engine):
    queue(engine, order(1, "buy", 2), order(2, "sell", 1))
    raises_l3(NO_CLEARING, engine.run_auction, SPOT)
    queue(engine, order(3, "sell", 1, 100))
    r = engine.run_auction(SPOT)
    assert (r.clearing_price, r.clearing_volume) == (100.0, 2.0)
    assert sorted(auction_fills(r)) == [(2, 1, 100.0, 1.0), (3, 1, 100.0, 1.0)]


def test_nothing_crossing_keeps_the_queue(engine):
    queue(engine, order(1, "buy", 10, 101), order(2, "buy", 5, 100))
    r = engine.run_auction(SPOT)
    assert (r.clearing_price, r.clearing_volume, r.fills) == (0.0, 0.0, [])
    queue(engine, order(3, "sell", 15, 100))
    assert engine.run_auction(SPOT).clearing_volume == 15.0


def test_unregistered_instrument_raises_and_keeps_its_orders(engine):
    queue(engine, order(1, "buy", 1, 10, instrument=ETH), order(2, "sell", 1, 10, instrument=ETH))
    raises_l3("资产不存在：ETH/USDT", engine.run_auction, ETH)
    engine.register_instrument(ETH)
    assert engine.run_auction(ETH).clearing_volume == 1.0


def test_other_instruments_stay_queued_in_their_places(engine):
    engine.register_instrument(ETH)
    queue(engine, order(1, "buy", 1, 10, instrument=ETH), order(2, "buy", 1, 100), order(3, "sell", 1, 10,
                                                                                        instrument=ETH),
          order(4, "sell", 1, 100))
    assert engine.run_auction(SPOT).clearing_volume == 1.0
    r = engine.run_auction(ETH)
    assert auction_fills(r) == [(3, 1, 10.0, 1.0)]


def test_partly_filled_remainder_waits_for_the_next_auction(engine):
    queue(engine, order(1, "buy", 10, 101), order(2, "sell", 4, 100))
    r = engine.run_auction(SPOT)
    assert (r.clearing_volume, r.unfilled_order_count) == (4.0, 1)
    queue(engine, order(3, "sell", 10, 101))
    r = engine.run_auction(SPOT)
    assert auction_fills(r) == [(3, 1, 101.0, 6.0)]


def test_auction_fills_share_the_book_fill_ids_and_counters(engine):
    engine.set_batch_mode("continuous")
    engine.submit(order(1, "sell", 1, 100))
    engine.submit(order(2, "buy", 1, 100))  # fill id 0
    engine.set_batch_mode("auction")
    queue(engine, order(3, "buy", 2, 100), order(4, "sell", 2, 100))
    r = engine.run_auction(SPOT)
    assert [f["fill_id"] for f in r.fills] == [1]
    assert engine.fill_count(SPOT) == 2 and engine.stats["total_batch_fills"] == 1
    assert engine.stats_of(SPOT)["total_volume"] == 3_000_000
    assert engine.active_order_count(SPOT) == 1  # the auction rests nothing in the book


def test_orders_that_can_never_trade_leave_the_queue_after_an_auction(engine):
    queue(engine, order(1, "buy", 0, 100), order(2, "buy", 1, 100), order(3, "sell", 1, 100),
          order(4, "sell", 1, 0))
    r = engine.run_auction(SPOT)
    assert (r.clearing_volume, r.unfilled_order_count) == (1.0, 2)
    assert engine.run_auction(SPOT).unfilled_order_count == 0  # the empty queue: nothing left for SPOT
