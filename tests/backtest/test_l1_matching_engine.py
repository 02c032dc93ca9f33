import inspect
import math

import pytest

from kelvo_zudar._native import backtest as bt

from support.orders import SPOT, SWAP, order

EMPTY = {"bids": [], "asks": []}


@pytest.fixture
def engine():
    return bt.L1MatchingEngine()


def fills_of(result):
    return [(f["fill_id"], f["maker_order_id"], f["price"], f["quantity"]) for f in result["fills"]]


# ---- walk, priority and outcome ----


def test_market_buy_walks_levels_best_first_at_maker_prices(engine):
    engine.submit(order(1, "sell", 1, 101))
    engine.submit(order(2, "sell", 2, 102))
    r = engine.submit(order(10, "buy", 2))
    assert fills_of(r) == [(0, 1, 101.0, 1.0), (1, 2, 102.0, 1.0)]
    assert {f["taker_order_id"] for f in r["fills"]} == {10}
    assert {f["taker_side"] for f in r["fills"]} == {"BUY"}
    assert len({f["timestamp_ns"] for f in r["fills"]}) == 1
    assert (r["is_filled"], r["is_partially_filled"], r["remaining_quantity"]) == (True, False, 0.0)
    # level 101 is gone, id 2 rests with 1 open
    assert engine.depth() == {"bids": [], "asks": [{"price": 102.0, "quantity": 1.0, "order_count": 1}]}
    assert engine.fill_count == 2


def test_fill_dict_keys_and_sell_taker_side(engine):
    engine.submit(order(1, "buy", 1, 100))
    r = engine.submit(order(2, "sell", 1, 100))
    assert list(r) == ["fills", "is_filled", "is_partially_filled", "remaining_quantity"]
    (fill,) = r["fills"]
    assert list(fill) == ["fill_id", "taker_order_id", "maker_order_id", "price", "quantity", "taker_side",
                          "timestamp_ns"]
    assert fill["taker_side"] == "SELL" and fill["timestamp_ns"] > 0


def test_earlier_order_at_a_price_fills_first(engine):
    engine.submit(order(1, "sell", 1, 100))
    engine.submit(order(2, "sell", 1, 100))
    r = engine.submit(order(3, "buy", 1, 100))
    assert [f["maker_order_id"] for f in r["fills"]] == [1]


@pytest.mark.parametrize("tif, rests", [("gtc", True), ("ioc", False)])
def test_limit_stops_the_walk_and_partial_remainder_rests_unless_ioc(engine, tif, rests):
    engine.submit(order(1, "sell", 1, 100))
    engine.submit(order(2, "sell", 1, 101))
    r = engine.submit(order(3, "buy", 3, 100, tif=tif))
    assert (r["is_filled"], r["is_partially_filled"], r["remaining_quantity"]) == (False, True, 2.0)
    assert engine.best_ask == 101.0
    assert engine.depth()["bids"] == ([{"price": 100.0, "quantity": 2.0, "order_count": 1}] if rests else [])
    assert engine.active_order_count == (3 if rests else 2)


@pytest.mark.parametrize("tif, rests", [("gtc", True), ("gfd", True), ("fak", True), ("ioc", False)])
def test_unmatched_limit_remainder_rests_unless_ioc(engine, tif, rests):
    engine.submit(order(1, "sell", 1, 100))
    r = engine.submit(order(2, "buy", 1.5, 99, tif=tif))
    assert r == {"fills": [], "is_filled": False, "is_partially_filled": False, "remaining_quantity": 1.5}
    assert engine.active_order_count == (2 if rests else 1)
    assert engine.best_bid == (99.0 if rests else None)


@pytest.mark.parametrize("tif", ["gtc", "ioc", "fak", "gfd"])
def test_market_remainder_never_rests(engine, tif):
    engine.submit(order(1, "sell", 1, 100))
    r = engine.submit(order(2, "buy", 3, tif=tif))
    assert (r["is_partially_filled"], r["remaining_quantity"]) == (True, 2.0)
    assert engine.active_order_count == 1  # only the filled maker, still indexed
    assert engine.best_bid is None


@pytest.mark.parametrize("available, filled", [(2.0, False), (3.0, True)])
def test_fok_fills_completely_or_not_at_all(engine, available, filled):
    engine.submit(order(1, "sell", available, 100))
    engine.submit(order(2, "sell", 5, 101))  # beyond the limit: does not count
    r = engine.submit(order(3, "buy", 3, 100, tif="fok"))
    assert r["is_filled"] is filled
    if not filled:
        assert r == {"fills": [], "is_filled": False, "is_partially_filled": False, "remaining_quantity": 3.0}
        assert engine.fill_count == 0 and engine.active_order_count == 2


def test_fok_counts_open_orders_behind_a_filled_level(engine):
    engine.submit(order(1, "buy", 1, 100))
    engine.submit(order(2, "sell", 1, 100))  # fills bid 1, which stays at the front of level 100
    engine.submit(order(3, "buy", 2, 99))
    r = engine.submit(order(4, "sell", 2, 99, tif="fok"))
    assert r["is_filled"] and [f["maker_order_id"] for f in r["fills"]] == [3]


@pytest.mark.parametrize(
    "dict_",
    [
        order(1, "buy", 1, 0),
        order(1, "buy", 1, -5),  # read as 0
        order(1, "buy", 1, math.nan),  # read as 0
        order(1, "buy", 0, 100),
        order(1, "buy", -1, 100),
        order(1, "buy", 0),
        order(1, "sell", math.inf),  # read as 0
    ],
)
def test_invalid_orders_come_back_as_the_empty_result(engine, dict_):
    engine.submit(order(9, "sell", 1, 100))
    engine.submit(order(8, "buy", 1, 90))
    r = engine.submit(dict_)
    q = dict_["quantity"] if math.isfinite(dict_["quantity"]) else 0.0
    assert r == {"fills": [], "is_filled": False, "is_partially_filled": False, "remaining_quantity": q}
    assert engine.active_order_count == 2 and engine.fill_count == 0


def test_quantity_below_tolerance_counts_as_filled_without_fills(engine):
    r = engine.submit(order(1, "buy", 1e-17, 100))
    assert r == {"fills": [], "is_filled": True, "is_partially_filled": False, "remaining_quantity": 0.0}
    assert engine.active_order_count == 0


# ---- lazy deletion of filled makers ----


@pytest.fixture
def filled_bid_at_100(engine):
    engine.submit(order(1, "buy", 1, 100))
    r = engine.submit(order(2, "sell", 1, 100))
    assert r["is_filled"]
    return engine


def test_filled_maker_still_shapes_the_book_until_reached(filled_bid_at_100):
    e = filled_bid_at_100
    assert e.best_bid == 100.0
    assert e.depth()["bids"] == [{"price": 100.0, "quantity": 0.0, "order_count": 0}]
    assert e.active_order_count == 1
    assert repr(e) == "L1MatchingEngine(active_orders=1, best_bid=Some(100.0), best_ask=None)"


def test_cancel_of_a_filled_maker_removes_its_level(filled_bid_at_100):
    e = filled_bid_at_100
    assert e.cancel(1) is True
    assert (e.best_bid, e.active_order_count, e.depth()) == (None, 0, EMPTY)
    assert e.cancel(1) is False


def test_later_walk_discards_a_filled_maker(filled_bid_at_100):
    e = filled_bid_at_100
    r = e.submit(order(3, "sell", 1, 100))
    assert r["fills"] == [] and e.best_ask == 100.0 and e.best_bid is None
    assert e.cancel(1) is False  # no longer in its queue; the index entry goes with this answer
    assert e.active_order_count == 1


# ---- rounding at the end of a walk ----


@pytest.mark.parametrize("taker_side, maker_side", [("sell", "buy"), ("buy", "sell")])
def test_rounding_overfill_completes_the_taker_without_negative_fills(engine, taker_side, maker_side):
    # 0.12 + (1.49 - 0.12) sums to one ulp above 1.49
    for i, q in enumerate([0.12, 1.37, 1.0]):
        engine.submit(order(i + 1, maker_side, q, 100))
    r = engine.submit(order(10, taker_side, 1.49, 100))
    assert [f["maker_order_id"] for f in r["fills"]] == [1, 2]
    assert all(f["quantity"] > 0 for f in r["fills"])
    assert (r["is_filled"], r["remaining_quantity"]) == (True, 0.0)
    book_side = "bids" if maker_side == "buy" else "asks"
    assert engine.depth()[book_side][0]["quantity"] == pytest.approx(1.0)  # the third maker is untouched


@pytest.mark.parametrize("taker_side, maker_side, extra", [("sell", "buy", True), ("buy", "sell", False)])
def test_rounding_remainder_gives_a_sell_taker_one_more_tiny_fill(engine, taker_side, maker_side, extra):
    # 0.2 + (0.9 - 0.2) sums to one ulp below 0.9: a sell taker takes that ulp too, a buy taker stops within 2^-52
    engine.submit(order(1, maker_side, 0.2, 100))
    engine.submit(order(2, maker_side, 5, 100))
    r = engine.submit(order(10, taker_side, 0.9, 100))
    fills = [(f["fill_id"], f["maker_order_id"]) for f in r["fills"]]
    assert fills == [(0, 1), (1, 2)] + ([(2, 2)] if extra else [])
    if extra:
        assert 0 < r["fills"][2]["quantity"] < 2.0**-52
    assert (r["is_filled"], r["is_partially_filled"], r["remaining_quantity"]) == (True, False, 0.0)


# ---- cancel ----


def test_cancel_takes_a_resting_order_off_its_level(engine):
    engine.submit(order(1, "buy", 1, 99))
    engine.submit(order(2, "buy", 2, 99))
    assert engine.cancel(1) is True
    assert engine.depth()["bids"] == [{"price": 99.0, "quantity": 2.0, "order_count": 1}]
    assert (engine.cancel(1), engine.cancel(77)) == (False, False)
    assert engine.active_order_count == 1


# ---- seeding, depth and best prices ----


def test_seeded_ladder_ids_prices_and_next_id(engine):
    assert engine.seed_liquidity(100, 1, 3, 2, SPOT, 1000) == 1006
    d = engine.depth()
    assert [(l["price"], l["quantity"]) for l in d["asks"]] == [(101.0, 2.0), (102.0, 2.0), (103.0, 2.0)]
    assert [(l["price"], l["quantity"]) for l in d["bids"]] == [(99.0, 2.0), (98.0, 2.0), (97.0, 2.0)]
    r = engine.submit(order(1, "buy", 6, 103))
    assert [f["maker_order_id"] for f in r["fills"]] == [1000, 1001, 1002]
    r = engine.submit(order(2, "sell", 6, 97))
    assert [f["maker_order_id"] for f in r["fills"]] == [1003, 1004, 1005]


def test_seeding_stops_bids_at_zero_and_skips_nothing_else(engine):
    assert engine.seed_liquidity(2.5, 1, 3, 1, SPOT, 7) == 12
    d = engine.depth()
    assert [l["price"] for l in d["asks"]] == [3.5, 4.5, 5.5]
    assert [l["price"] for l in d["bids"]] == [1.5, 0.5]


@pytest.mark.parametrize("args", [(0, 1, 3, 1), (100, 0, 3, 1), (100, 1, 0, 1), (100, 1, 3, 0), (-1, 1, 3, 1)])
def test_unusable_seed_parameters_return_next_id(engine, args):
    assert engine.seed_liquidity(*args, SPOT, 42) == 42
    assert engine.depth() == EMPTY


def test_seed_summary_properties(engine):
    assert engine.seed_liquidity(100.0, 1.0, 5, 2.0, SPOT, 1000) == 1010
    assert (engine.best_bid, engine.best_ask, engine.spread, engine.active_order_count) == (99.0, 101.0, 2.0, 10)


def test_depth_limits_rows_per_side_and_book(engine):
    engine.seed_liquidity(100, 1, 3, 1, SPOT, 1)
    engine.seed_liquidity(50, 1, 3, 1, SWAP, 100)
    d = engine.depth(1)
    assert [l["price"] for l in d["bids"]] == [99.0, 49.0]
    assert [l["price"] for l in d["asks"]] == [101.0, 51.0]
    assert engine.depth(0) == EMPTY
    assert len(engine.depth()["bids"]) == 6


def test_best_prices_come_from_the_first_book_that_has_that_side(engine):
    engine.submit(order(1, "sell", 1, 101, instrument=SPOT))  # the spot book is created first
    engine.submit(order(2, "buy", 1, 49, instrument=SWAP))
    engine.submit(order(3, "sell", 1, 51, instrument=SWAP))
    assert (engine.best_bid, engine.best_ask, engine.spread) == (49.0, 101.0, 52.0)
    assert [l["price"] for l in engine.depth()["asks"]] == [101.0, 51.0]


def test_spread_needs_both_sides(engine):
    engine.submit(order(1, "buy", 1, 99))
    assert (engine.best_bid, engine.best_ask, engine.spread) == (99.0, None, None)


def test_fill_ids_survive_clear_book(engine):
    engine.submit(order(1, "sell", 1, 100))
    engine.submit(order(2, "buy", 1))
    engine.clear_book()
    assert (engine.active_order_count, engine.depth(), engine.fill_count) == (0, EMPTY, 1)
    engine.submit(order(3, "sell", 1, 100))
    r = engine.submit(order(4, "buy", 1))
    assert r["fills"][0]["fill_id"] == 1 and engine.fill_count == 2


def test_books_are_kept_apart_per_instrument(engine):
    engine.submit(order(1, "sell", 1, 100, instrument=SPOT))
    r = engine.submit(order(2, "buy", 1, 100, instrument=SWAP))
    assert r["fills"] == []
    lower = dict(SPOT, base="btc")  # symbols are case-sensitive
    assert engine.submit(order(3, "buy", 1, 100, instrument=lower))["fills"] == []
    assert engine.submit(order(4, "buy", 1, 100, instrument=dict(SPOT)))["is_filled"]


# ---- instruments that equal nothing ----

NAN_SWAP = dict(SWAP, contract_size=math.nan)


def test_order_on_an_instrument_that_equals_nothing_is_refused_without_a_book(engine):
    for oid in (1, 2):
        r = engine.submit(order(oid, "buy", 1, 100, instrument=NAN_SWAP))
        assert r == {"fills": [], "is_filled": False, "is_partially_filled": False, "remaining_quantity": 1.0}
    assert (engine.active_order_count, engine.depth(), engine.best_bid) == (0, EMPTY, None)


def test_seeding_an_instrument_that_equals_nothing_does_nothing(engine):
    assert engine.seed_liquidity(100, 1, 3, 1, NAN_SWAP, 5) == 5
    assert (engine.active_order_count, engine.depth()) == (0, EMPTY)


# ---- the Python class ----


def test_symbol_is_optional_text_without_effect():
    for e in (bt.L1MatchingEngine(), bt.L1MatchingEngine("BTC/USDT"), bt.L1MatchingEngine(symbol=None)):
        assert repr(e) == "L1MatchingEngine(active_orders=0, best_bid=None, best_ask=None)"
    with pytest.raises(TypeError) as e:
        bt.L1MatchingEngine(5)
    assert e.value.args == ("argument 'symbol': 'int' object is not an instance of 'str'",)


def test_repr_after_a_resting_buy(engine):
    engine.submit(order(1, "buy", 1, 99))
    assert repr(engine) == "L1MatchingEngine(active_orders=1, best_bid=Some(99.0), best_ask=None)"


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (lambda e: e.submit([1]), TypeError, "argument 'order_dict': 'list' object is not an instance of 'dict'"),
        (lambda e: e.cancel("1"), TypeError, "argument 'order_id': "),
        (lambda e: e.cancel(1.0), TypeError, "argument 'order_id': "),
        (lambda e: e.cancel(-1), OverflowError, ""),
        (lambda e: e.cancel(2**64), OverflowError, ""),
        (lambda e: e.depth(-1), OverflowError, ""),
        (lambda e: e.depth("3"), TypeError, "argument 'levels': "),
        (lambda e: e.seed_liquidity("x", 1, 1, 1, SPOT, 1), TypeError, "argument 'mid_price': "),
        (lambda e: e.seed_liquidity(100, 1, 1.5, 1, SPOT, 1), TypeError, "argument 'depth_levels': "),
        (lambda e: e.seed_liquidity(100, 1, 1, None, SPOT, 1), TypeError, "argument 'size_per_level': "),
        (lambda e: e.seed_liquidity(100, 1, 1, 1, SPOT, -1), OverflowError, ""),
        (lambda e: e.seed_liquidity(100, 1, 1, 1, "BTC/USDT", 1), TypeError,
         "'str' object is not an instance of 'dict'"),
        (lambda e: e.seed_liquidity(100, 1, 1, 1, {"kind": "spot"}, 1), KeyError, "missing 'base'"),
    ],
)
def test_argument_errors(engine, call, exc, text):
    with pytest.raises(exc) as e:
        call(engine)
    assert type(e.value) is exc and e.value.args[0].startswith(text)
    assert engine.active_order_count == 0


def test_seed_liquidity_converts_arguments_in_order(engine):
    # next_id is converted before the instrument, half_spread before depth_levels
    with pytest.raises(OverflowError):
        engine.seed_liquidity(100, 1, 1, 1, "not a dict", -1)
    with pytest.raises(TypeError) as e:
        engine.seed_liquidity(100, None, "x", 1, SPOT, 1)
    assert e.value.args[0].startswith("argument 'half_spread': ")


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda e: e.submit(), "L1MatchingEngine.submit() missing 1 required positional argument: 'order_dict'"),
        (lambda e: e.cancel(1, 2), "L1MatchingEngine.cancel() takes 1 positional argument but 2 were given"),
        (lambda e: e.depth(level=3), "L1MatchingEngine.depth() got an unexpected keyword argument 'level'"),
        (lambda e: bt.L1MatchingEngine("a", "b"), "L1MatchingEngine() takes from 0 to 1 positional arguments but 2 were given"),
    ],
)
def test_call_shape_errors(engine, call, text):
    with pytest.raises(TypeError) as e:
        call(engine)
    assert e.value.args == (text,)


def test_keyword_arguments(engine):
    assert engine.seed_liquidity(mid_price=100, half_spread=1, depth_levels=1, size_per_level=1,
                                 instrument=SPOT, next_id=3) == 5
    assert engine.depth(levels=1)["asks"][0]["price"] == 101.0
    assert engine.cancel(order_id=4) is True
    assert engine.submit(order_dict=order(9, "buy", 1))["is_filled"]


def test_signatures():
    E = bt.L1MatchingEngine
    assert str(inspect.signature(E)) == "(symbol=None)"
    assert str(inspect.signature(E.submit)) == "(self, /, order_dict)"
    e = E()
    assert str(inspect.signature(e.submit)) == "(order_dict)"
    assert str(inspect.signature(e.cancel)) == "(order_id)"
    assert str(inspect.signature(e.depth)) == "(levels=10)"
    assert str(inspect.signature(e.clear_book)) == "()"
    assert str(inspect.signature(e.seed_liquidity)) == (
        "(mid_price, half_spread, depth_levels, size_per_level, instrument, next_id)"
    )
    assert E.__module__ == "builtins" and E.__name__ == "L1MatchingEngine"


@pytest.mark.parametrize("name", ["best_bid", "best_ask", "spread", "fill_count", "active_order_count"])
def test_properties_are_read_only(engine, name):
    with pytest.raises(AttributeError):
        setattr(engine, name, 1)


def test_class_cannot_be_subclassed():
    with pytest.raises(TypeError):
        type("Sub", (bt.L1MatchingEngine,), {})
