"""The backtest trading back end from Python: seeding, fills, signed positions and marks, refusals, the fault
exception, and argument errors."""
import math

import pytest

from kelvo_zudar._native import trading as t


def market(side, quantity, symbol="BTC-USDT"):
    return {"symbol": symbol, "side": side, "order_type": "Market", "quantity": quantity}


def faulted(call):
    with pytest.raises(BaseException) as info:
        call()
    assert not isinstance(info.value, Exception)
    assert type(info.value).__name__ == "PanicException"
    return info.value


@pytest.fixture
def bt():
    b = t.BacktestTradingBackend()
    assert b.advance_bar(100.0, 0.5, 5, 1.0) == {"status": "ok", "mid_price": 100.0}
    return b


def position(b):
    positions = b.query_portfolio()["positions"]
    assert len(positions) == 1
    return positions[0]


def cash(b):
    return b.query_portfolio()["balance"]["currencies"][0]["free"]


def test_fresh_backend():
    b = t.BacktestTradingBackend()
    assert repr(b) == "BacktestTradingBackend(symbol=BTC-USDT)"
    pf = b.query_portfolio()
    assert list(pf) == ["balance", "positions"]
    assert pf["balance"]["currencies"] == [{"currency": "USDT", "free": 100000.0, "locked": 0.0}]
    assert pf["positions"] == []
    ack = b.place_order(market("Buy", 1))
    assert (ack["order_id"], ack["status"]) == ("bt-1", "Submitted")
    assert b.query_portfolio()["positions"] == [] and cash(b) == 100000.0


def test_other_symbol_and_int_cash():
    b = t.BacktestTradingBackend("ETH-USDT", 5000)
    assert cash(b) == 5000.0 and repr(b) == "BacktestTradingBackend(symbol=ETH-USDT)"
    assert t.BacktestTradingBackend.__text_signature__ == "(symbol='BTC-USDT', initial_cash=100000.0)"


def test_seeded_book(bt):
    snap = bt.book_snapshot()
    assert list(snap) == ["symbol", "as_of_ms", "bids", "asks"]
    assert [l["price"] for l in snap["bids"]] == [99.5, 99.0, 98.5, 98.0, 97.5]
    assert [l["price"] for l in snap["asks"]] == [100.5, 101.0, 101.5, 102.0, 102.5]
    assert all(l == {"price": l["price"], "quantity": 1.0} for l in snap["bids"] + snap["asks"])
    two = bt.book_snapshot(2)
    assert (len(two["bids"]), len(two["asks"])) == (2, 2)
    assert len(bt.book_snapshot(0)["asks"]) == 5


def test_market_buy_walks_and_marks(bt):
    ack = bt.place_order(market("Buy", 1.5))
    assert list(ack) == ["order_id", "quantity", "side", "status", "symbol", "timestamp_ms"]
    assert (ack["order_id"], ack["status"], ack["quantity"]) == ("bt-11", "Filled", 1.5)
    assert cash(bt) == 100000.0 - 151.0
    p = position(bt)
    assert (p["quantity"], p["entry_price"]) == (1.5, 151.0 / 1.5)
    assert p["unrealized_pnl"] == 1.5 * ((99.5 + 101.0) / 2 - 151.0 / 1.5)
    assert list(p) == ["as_of_ms", "entry_price", "quantity", "symbol", "unrealized_pnl"]


def test_used_up_maker_stays_listed_and_counts_for_the_mark(bt):
    assert bt.place_order(market("Buy", 1.0))["status"] == "Filled"
    assert bt.book_snapshot()["asks"][0] == {"price": 100.5, "quantity": 0.0}
    p = position(bt)
    assert (p["entry_price"], p["unrealized_pnl"]) == (100.5, -0.5)
    assert cash(bt) == 99899.5


def test_partial_fill_keeps_requested_quantity(bt):
    ack = bt.place_order(market("Buy", 20))
    assert (ack["status"], ack["quantity"]) == ("PartiallyFilled", 20.0)
    assert position(bt)["quantity"] == 5.0


def test_resting_limit_is_dropped_by_the_next_bar(bt):
    ack = bt.place_order({"symbol": "BTC-USDT", "side": "Buy", "quantity": 1, "price": 100.0})
    assert ack["status"] == "Submitted"
    assert bt.book_snapshot()["bids"][0] == {"price": 100.0, "quantity": 1.0}
    bt.advance_bar(100.0, 0.5, 5, 1.0)
    assert bt.book_snapshot()["bids"][0]["price"] == 99.5
    assert bt.query_portfolio()["positions"] == []  # nothing filled, no entry


def test_order_numbers_continue_across_bars(bt):
    bt.advance_bar(100.0, 0.5, 0, 1.0)  # 10 levels: 20 numbers after the first 10
    assert len(bt.book_snapshot(0)["bids"]) == 10
    assert bt.place_order(market("Buy", 0.1))["order_id"] == "bt-31"


def test_negative_bids_are_refused_by_the_engine():
    b = t.BacktestTradingBackend()
    b.advance_bar(1.0, 0.5, 3, 1.0)
    snap = b.book_snapshot()
    assert [l["price"] for l in snap["bids"]] == [0.5]
    assert [l["price"] for l in snap["asks"]] == [1.5, 2.0, 2.5]
    assert b.place_order(market("Buy", 0.1))["order_id"] == "bt-7"


# Signed positions: (side, quantity) sequences against the 100.0 ± 0.5 × k book, re-seeded before each order so
# every buy fills at 100.5 and every sell at 99.5; then the expected quantity and average price.
@pytest.mark.parametrize(
    "orders, quantity, avg",
    [
        ([("Sell", 2)], -2.0, 99.5),                    # a sale without an entry opens a short
        ([("Sell", 2), ("Sell", 1)], -3.0, 99.5),       # adding to a short averages on absolute quantities
        ([("Sell", 2), ("Buy", 1)], -1.0, 99.5),        # reducing a short keeps its average
        ([("Sell", 1), ("Buy", 1)], 0.0, 0.0),          # landing on zero resets the average
        ([("Sell", 1), ("Buy", 3)], 2.0, 100.5),        # crossing zero starts at the fill price
        ([("Buy", 1), ("Sell", 3)], -2.0, 99.5),
        ([("Buy", 1), ("Buy", 1)], 2.0, 100.5),
        ([("Buy", 2), ("Sell", 1)], 1.0, 100.5),        # reducing a long keeps its average
    ],
)
def test_signed_positions(orders, quantity, avg):
    b = t.BacktestTradingBackend()
    for side, q in orders:
        b.advance_bar(100.0, 0.5, 1, 10.0)
        assert b.place_order(market(side, q))["status"] == "Filled"
    p = position(b)
    assert (p["quantity"], p["entry_price"]) == (quantity, avg)
    expected_pnl = quantity * (100.0 - avg) if avg > 0 else 0.0
    assert p["unrealized_pnl"] == pytest.approx(expected_pnl)


def test_short_sale_walk_books_cash_and_marks_with_the_right_sign(bt):
    bt.place_order(market("Sell", 2))  # 1.0 at 99.5 and 1.0 at 99.0
    assert cash(bt) == 100000.0 + 198.5
    p = position(bt)
    assert (p["quantity"], p["entry_price"]) == (-2.0, 99.25)
    # the used-up 99.0 maker still heads the bids: the mark is (99.0 + 100.5) / 2 = 99.75
    assert p["unrealized_pnl"] == -1.0


@pytest.mark.parametrize(
    "args, message",
    [
        (market("Buy", 1, "ETH-USDT"), "参数解析失败: symbol mismatch: backend bound to BTC-USDT, request ETH-USDT"),
        (market("Buy", 0), "参数解析失败: quantity must be positive, got 0"),
        (market("Sell", -2), "参数解析失败: quantity must be positive, got -2"),
        ({"symbol": "BTC-USDT", "side": "Buy", "quantity": 1}, "参数解析失败: limit order price must be positive, got None"),
        ({"symbol": "BTC-USDT", "side": "Buy", "quantity": 1, "price": 0},
         "参数解析失败: limit order price must be positive, got Some(0.0)"),
        ({"symbol": "BTC-USDT", "side": "Buy", "quantity": 1, "price": -5},
         "参数解析失败: limit order price must be positive, got Some(-5.0)"),
    ],
)
def test_order_refusals_change_nothing(bt, args, message):
    with pytest.raises(RuntimeError) as e:
        bt.place_order(args)
    assert e.value.args == (message,)
    assert bt.place_order(market("Buy", 0.5))["order_id"] == "bt-11"  # no number was used


@pytest.mark.parametrize(
    "args, exc, message",
    [
        (None, ValueError, "invalid args: missing field `symbol` at line 1 column 2"),
        ({}, ValueError, "invalid args: missing field `symbol` at line 1 column 2"),
        ([1], TypeError, None),
        ({**market("Buy", 1), "quantity": math.nan}, ValueError, "NaN/Inf not allowed"),
        ({**market("Buy", 1), "side": "buy"}, ValueError, None),
    ],
)
def test_place_order_argument_errors(bt, args, exc, message):
    with pytest.raises(exc) as e:
        bt.place_order(args)
    if message:
        assert e.value.args == (message,)
    elif exc is TypeError:
        assert e.value.args[0].startswith("argument 'args': ")
    else:
        assert e.value.args[0].startswith("invalid args: ")


def test_place_order_without_arguments():
    with pytest.raises(ValueError) as e:
        t.BacktestTradingBackend().place_order()
    assert e.value.args == ("invalid args: missing field `symbol` at line 1 column 2",)


@pytest.mark.parametrize(
    "values, message",
    [
        ((0.0, 0.5, 5, 1.0), "mid_price must be positive, got 0"),
        ((100.0, 0.0, 5, 1.0), "half_spread must be positive, got 0"),
        ((100.0, 0.5, 5, -1.0), "size_per_level must be positive, got -1"),
        ((math.nan, 0.5, 5, 1.0), "mid_price must be positive, got NaN"),
        ((-1.0, -1.0, 5, -1.0), "mid_price must be positive, got -1"),
    ],
)
def test_advance_bar_refusals_raise_the_fault_exception(bt, values, message):
    before = bt.book_snapshot()
    try:
        bt.advance_bar(*values)
    except Exception:  # the fault exception is not an Exception
        pytest.fail("caught by an Exception handler")
    except BaseException as e:
        assert type(e).__name__ == "PanicException" and e.args == (message,)
    after = bt.book_snapshot()
    assert (after["bids"], after["asks"]) == (before["bids"], before["asks"])
    assert bt.advance_bar(100.0, 0.5, 1, 1.0)["status"] == "ok"  # still usable


@pytest.mark.parametrize(
    "call, exc, start",
    [
        (lambda b: b.advance_bar(100.0, 0.5, -1, 1.0), OverflowError, None),
        (lambda b: b.advance_bar(100.0, 0.5, 2.0, 1.0), TypeError, "argument 'depth_levels': "),
        (lambda b: b.advance_bar(100.0, "x", 2, 1.0), TypeError, "argument 'half_spread': "),
        (lambda b: b.book_snapshot(-1), OverflowError, None),
        (lambda b: b.book_snapshot("2"), TypeError, "argument 'levels': "),
        (lambda b: b.advance_bar(100.0, 0.5, 2), TypeError,
         "BacktestTradingBackend.advance_bar() missing 1 required positional argument: 'size_per_level'"),
        (lambda b: t.BacktestTradingBackend(5), TypeError,
         "argument 'symbol': 'int' object cannot be converted to 'PyString'"),
        (lambda b: t.BacktestTradingBackend("A", "x"), TypeError, "argument 'initial_cash': "),
        (lambda b: t.BacktestTradingBackend(cash=1), TypeError,
         "BacktestTradingBackend.__new__() got an unexpected keyword argument 'cash'"),
    ],
)
def test_argument_errors(bt, call, exc, start):
    with pytest.raises(exc) as e:
        call(bt)
    if start:
        assert e.value.args[0].startswith(start)


def test_non_finite_cash_reads_as_none():
    b = t.BacktestTradingBackend(initial_cash=math.inf)
    assert b.query_portfolio()["balance"]["currencies"][0]["free"] is None
