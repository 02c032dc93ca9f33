import pytest

from kelvo_zudar._native import oms

Portfolio = oms.Portfolio
Position = oms.Position


@pytest.fixture
def funded():
    p = Portfolio()
    p.deposit("USDT", "1000")
    return p


def pos(p, symbol="BTC"):
    x = p.positions[symbol]
    return x.quantity, x.avg_price, x.realized_pnl


def test_new_portfolio_is_empty():
    p = Portfolio()
    assert p.is_empty() and p.cash == {} and p.positions == {} and p.position_count() == 0
    assert p.to_dict() == {"cash": {}, "positions": {}, "position_count": 0}
    assert repr(p) == "Portfolio(currencies=0, positions=0)"


def test_round_trip_of_buys_sells_and_a_reversal(funded):
    p = funded
    p.apply_fill("f1", "BTC", "100", "2", "0.2")
    assert p.cash == {"USDT": "799.8"} and pos(p) == ("2", "100", "0")
    p.apply_fill("f2", "BTC", "110", "-1", "0.11")
    assert p.cash["USDT"] == "909.69" and pos(p) == ("1", "100", "10")
    p.apply_fill("f3", "BTC", "90", "-3", "0")
    assert pos(p) == ("-2", "90", "0")
    p.apply_fill("f4", "BTC", "80", "2", "0")
    assert pos(p) == ("0", "0", "20")
    assert p.position_count() == 1
    assert repr(p.positions["BTC"]) == "Position(symbol=BTC, quantity=0, avg_price=0, realized_pnl=20)"


def test_average_price_is_weighted_and_cut_at_28_decimals(funded):
    funded.apply_fill("a", "BTC", "100", "1", "0")
    funded.apply_fill("b", "BTC", "101", "2", "0")
    assert pos(funded)[1] == "100.66666666666666666666666667"


def test_short_from_empty_ledger_creates_cash_from_proceeds():
    p = Portfolio()
    p.apply_fill("s", "ETH", "10.5", "-2", "0.5")
    assert p.cash == {"USDT": "20.5"} and pos(p, "ETH") == ("-2", "10.5", "0")


@pytest.mark.parametrize("deposit, quantity, fee, message", [
    (None, "1", "0", "insufficient cash: need 50 USDT, have 0"),
    ("100", "3", "0.5", "insufficient cash: need 150.5 USDT, have 100"),
    ("100", "0.000", "0", "zero-quantity fill: fx"),
])
def test_refused_fill_changes_nothing(deposit, quantity, fee, message):
    p = Portfolio()
    if deposit:
        p.deposit("USDT", deposit)
    before = p.to_dict()
    with pytest.raises(ValueError) as e:
        p.apply_fill("fx", "BTC", "50", quantity, fee)
    assert e.value.args == (message,)
    assert p.to_dict() == before


def test_buy_needing_exactly_the_balance_leaves_zero():
    p = Portfolio()
    p.deposit("USDT", "100")
    p.apply_fill("x", "BTC", "50", "2", "0")
    assert p.cash == {"USDT": "0"}


def test_cash_is_kept_per_exact_currency_text():
    p = Portfolio()
    p.deposit("usdt", "1000")
    with pytest.raises(ValueError):
        p.apply_fill("x", "BTC", "1", "1", "0")
    p.deposit("EUR", "100")
    p.deposit("EUR", "1.50")
    assert p.cash == {"usdt": "1000", "EUR": "101.50"}


def test_withdrawals_check_the_balance_and_keep_the_entry():
    p = Portfolio()
    p.withdraw("JPY", "0")
    assert p.cash == {"JPY": "0"}
    p.deposit("USDT", "10")
    with pytest.raises(ValueError) as e:
        p.withdraw("USDT", "10.01")
    assert e.value.args == ("insufficient cash: need 10.01 USDT, have 10",)
    p.withdraw("USDT", "10")
    assert p.cash["USDT"] == "0" and not p.is_empty()


def test_overflowing_amounts_are_refused_with_the_ledger_unchanged():
    p = Portfolio()
    p.deposit("USDT", "79228162514264337593543950000")
    with pytest.raises(ValueError) as e:
        p.deposit("USDT", "1000")
    assert e.value.args[0].startswith("cost basis overflow: ")
    with pytest.raises(ValueError) as e:
        p.apply_fill("big", "BTC", "79228162514264337593543950335", "-2", "0")
    assert e.value.args[0].startswith("cost basis overflow: ")
    assert p.cash == {"USDT": "79228162514264337593543950000"} and p.positions == {}


TINY, BIG, HUGE = "0.0000000000000000000000000001", "1000000000000000", "70000000000000000000000000000"


@pytest.mark.parametrize("fills, what", [
    # (fill_id, price, quantity, fee); the last fill overflows inside the position update of an existing position
    ([("a", TINY, HUGE, "0"), ("b", TINY, HUGE, "0")], "position quantity"),
    ([("a", BIG, "-70000000000000", "0"), ("b", BIG, "-10000000000000", "1" + "0" * 28)], "cost basis"),
    ([("a", TINY, HUGE, "0"), ("b", HUGE, "-1", HUGE), ("c", HUGE, "-1", HUGE)], "realized pnl"),
])
def test_fill_overflowing_in_the_position_update_changes_nothing(funded, fills, what):
    *before, last = fills
    for fill in before:
        funded.apply_fill(fill[0], "BTC", *fill[1:], timestamp="2024-01-01T00:00:00Z")
    state = (funded.cash, funded.positions["BTC"].to_dict())
    with pytest.raises(ValueError) as e:
        funded.apply_fill(last[0], "BTC", *last[1:], timestamp="2024-01-02T00:00:00Z")
    assert e.value.args[0] == f"cost basis overflow: {what} of fill {last[0]}"
    assert (funded.cash, funded.positions["BTC"].to_dict()) == state


def test_timestamps_are_converted_to_utc_and_bad_ones_refused(funded):
    funded.apply_fill("t", "BTC", "1", "1", "0", timestamp="2024-01-01T08:00:00+08:00")
    x = funded.positions["BTC"]
    assert x.updated_at == "2024-01-01T00:00:00+00:00"
    assert x.to_dict() == {"symbol": "BTC", "quantity": "1", "avg_price": "1", "realized_pnl": "0",
                           "updated_at": "2024-01-01T00:00:00+00:00"}
    with pytest.raises(ValueError) as e:
        funded.apply_fill("t", "BTC", "1", "1", "0", timestamp="yesterday")
    assert e.value.args[0].startswith("invalid RFC3339 timestamp: ")
    assert funded.positions["BTC"].quantity == "1"


def test_position_objects_are_copies_and_not_instantiable(funded):
    funded.apply_fill("a", "BTC", "1", "1", "0")
    old = funded.positions["BTC"]
    funded.apply_fill("b", "BTC", "1", "1", "0")
    assert old.quantity == "1" and funded.positions["BTC"].quantity == "2"
    with pytest.raises(TypeError):
        Position()


@pytest.mark.parametrize("call, name", [
    (lambda p: p.deposit(5, "1"), "currency"),
    (lambda p: p.apply_fill(1, "BTC", "1", "1", "0"), "fill_id"),
    (lambda p: p.apply_fill("f", None, "1", "1", "0"), "symbol"),
    (lambda p: p.apply_fill("f", "BTC", "1", "1", "0", timestamp=5), "timestamp"),
])
def test_wrong_argument_types_name_the_argument(call, name):
    with pytest.raises(TypeError) as e:
        call(Portfolio())
    assert e.value.args[0].startswith(f"argument '{name}': ")
