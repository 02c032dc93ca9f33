"""The order and instrument dict readers, seen through L1MatchingEngine.submit and seed_liquidity."""

import math

import pytest

from kelvo_zudar._native import backtest as bt

from support.orders import SPOT, SWAP, order


@pytest.fixture
def engine():
    return bt.L1MatchingEngine()


def base_order(**changes):
    d = {
        "id": 7,
        "instrument": {"kind": "SPOT", "base": "BTC", "quote": "USDT"},
        "side": "Buy",
        "type": "LIMIT",
        "quantity": 2,
        "tif": "Gtc",
        "price": 100,
    }
    for k, v in changes.items():
        if v is ...:
            del d[k]
        else:
            d[k] = v
    return d


def test_mixed_case_limit_order_is_read_and_rests(engine):
    engine.submit(base_order())
    assert engine.depth()["bids"] == [{"price": 100.0, "quantity": 2.0, "order_count": 1}]
    r = engine.submit(order(8, "sell", 2, 100))
    assert [f["maker_order_id"] for f in r["fills"]] == [7]


def test_market_order_ignores_price(engine):
    engine.submit(order(1, "sell", 2, 100))
    r = engine.submit(base_order(type="market", price="not read"))
    assert r["is_filled"] and r["fills"][0]["price"] == 100.0
    r = engine.submit(base_order(type="Market", price=..., id=8))
    assert r["remaining_quantity"] == 2.0 and r["fills"] == []


MISSING = KeyError
WRONG = ValueError


@pytest.mark.parametrize(
    "changes, exc, text",
    [
        # fixed reading order: each failure is the first one met
        ({"id": ...}, MISSING, "missing 'id'"),
        ({"id": -1}, WRONG, "field 'id' has wrong type or value"),
        ({"id": 2**64}, WRONG, "field 'id' has wrong type or value"),
        ({"id": 1.5}, WRONG, "field 'id' has wrong type or value"),
        ({"id": None}, WRONG, "field 'id' has wrong type or value"),
        ({"instrument": ...}, MISSING, "missing 'instrument'"),
        ({"instrument": "BTC/USDT"}, WRONG, "field 'instrument' must be a dict"),
        ({"instrument": None}, WRONG, "field 'instrument' must be a dict"),
        ({"instrument": {"base": "BTC"}}, MISSING, "missing 'kind'"),
        ({"side": ...}, MISSING, "missing 'side'"),
        ({"side": 1}, WRONG, "field 'side' has wrong type or value"),
        ({"side": "long"}, WRONG, "invalid parse_side: long"),
        ({"side": "Buy "}, WRONG, "invalid parse_side: Buy "),
        ({"side": "b\ud800"}, WRONG, "field 'side' has wrong type or value"),  # no UTF-8 form: not readable text
        ({"type": ..., "side": "long"}, WRONG, "invalid parse_side: long"),
        ({"type": ...}, MISSING, "missing 'type'"),
        ({"type": None}, WRONG, "field 'type' has wrong type or value"),
        ({"quantity": ...}, MISSING, "missing 'quantity'"),
        ({"quantity": "1"}, WRONG, "field 'quantity' has wrong type or value"),
        ({"tif": ...}, MISSING, "missing 'tif'"),
        ({"tif": None}, WRONG, "field 'tif' has wrong type or value"),
        ({"tif": "DAY"}, WRONG, "invalid parse_tif: DAY"),
        ({"tif": "\udc80", "type": "\udc80"}, WRONG, "field 'type' has wrong type or value"),
        ({"type": "Stop", "tif": ...}, MISSING, "missing 'tif'"),
        ({"type": "Stop"}, WRONG, "unsupported order type: stop (only 'market' / 'limit')"),
        ({"type": "STOP", "price": ...}, WRONG, "unsupported order type: stop (only 'market' / 'limit')"),
        ({"price": ...}, MISSING, "missing 'price'"),
        ({"price": "100"}, WRONG, "field 'price' has wrong type or value"),
        ({"price": None}, WRONG, "field 'price' has wrong type or value"),
    ],
)
def test_order_dict_errors(engine, changes, exc, text):
    with pytest.raises(exc) as e:
        engine.submit(base_order(**changes))
    assert type(e.value) is exc and e.value.args == (text,)
    assert engine.active_order_count == 0


def swap(**changes):
    d = dict(SWAP)
    d.update(changes)
    return {k: v for k, v in d.items() if v is not ...}


@pytest.mark.parametrize(
    "instrument, exc, text",
    [
        ({"base": "BTC", "quote": "USDT"}, MISSING, "missing 'kind'"),
        (dict(SPOT, kind=3), WRONG, "field 'kind' has wrong type or value"),
        (dict(SPOT, kind="Future", base=None), WRONG, "invalid instrument kind: future (expected 'spot' / 'swap')"),
        (dict(SPOT, kind="spot "), WRONG, "invalid instrument kind: spot  (expected 'spot' / 'swap')"),
        (dict(SPOT, kind="\ud800"), WRONG, "field 'kind' has wrong type or value"),
        (dict(SPOT, base="\ud800"), WRONG, "field 'base' has wrong type or value"),
        ({"kind": "spot", "quote": "USDT"}, MISSING, "missing 'base'"),
        (dict(SPOT, quote=5), WRONG, "field 'quote' has wrong type or value"),
        (swap(settle=...), MISSING, "missing 'settle'"),
        (swap(settle=None), WRONG, "field 'settle' has wrong type or value"),
        (swap(settle="USD", contract_size=...), MISSING, "missing 'contract_size'"),
        (swap(settle="USD"), WRONG, "invalid settle: usd (expected 'usd_margin' / 'coin_margin')"),
        (swap(contract_size="1"), WRONG, "field 'contract_size' has wrong type or value"),
    ],
)
def test_instrument_dict_errors(engine, instrument, exc, text):
    with pytest.raises(exc) as e:
        engine.submit(order(1, "buy", 1, 100, instrument=instrument))
    assert type(e.value) is exc and e.value.args == (text,)
    with pytest.raises(exc) as e:
        engine.seed_liquidity(100, 1, 1, 1, instrument, 1)
    assert e.value.args == (text,)


def test_keywords_match_after_unicode_lower_casing(engine):
    kelvin = "\u212a"  # KELVIN SIGN lower-cases to "k"
    inst = {"kind": "SWAP", "base": "BTC", "quote": "USDT", "settle": "Coin_Margin", "contract_size": 10}
    engine.submit(order(1, "SELL", 1, 100, tif="FA" + kelvin, instrument=inst))
    assert engine.best_ask == 100.0
    # the lower-cased text appears in the message
    with pytest.raises(ValueError) as e:
        engine.submit(base_order(type="\u00c9TOP"))
    assert e.value.args == ("unsupported order type: \u00e9top (only 'market' / 'limit')",)
    # the mapping is str.lower itself, whatever a str subclass makes of lower()
    class Odd(str):
        def lower(self):
            return "buy"

    with pytest.raises(ValueError) as e:
        engine.submit(base_order(side=Odd("\u00c9")))
    assert e.value.args == ("invalid parse_side: \u00c9",)
    # symbols keep their case and texts are not trimmed
    with pytest.raises(ValueError) as e:
        engine.submit(base_order(tif=" gtc"))
    assert e.value.args == ("invalid parse_tif:  gtc",)


def test_numbers_accept_int_bool_and_float_convertibles(engine):
    class Qty:
        def __float__(self):
            return 2.0

    class Idx:
        def __index__(self):
            return 11

    engine.submit(base_order(id=Idx(), quantity=Qty(), price=True))
    assert engine.depth()["bids"] == [{"price": 1.0, "quantity": 2.0, "order_count": 1}]
    assert engine.cancel(11)


@pytest.mark.parametrize("price", [-5, math.nan, math.inf, -math.inf])
def test_unusable_prices_read_as_zero_and_are_refused(engine, price):
    r = engine.submit(base_order(price=price))
    assert r == {"fills": [], "is_filled": False, "is_partially_filled": False, "remaining_quantity": 2.0}


def test_dict_subclass_is_accepted_and_its_getitem_is_not_used(engine):
    class Odd(dict):
        def __getitem__(self, k):
            raise AssertionError("not used")

    engine.submit(Odd(base_order(instrument=Odd(SPOT))))
    assert engine.best_bid == 100.0


def test_error_while_looking_a_key_up_passes_unchanged(engine):
    class BadKey(str):
        def __hash__(self):
            return hash("id")

        def __eq__(self, other):
            raise ArithmeticError("boom")

    d = base_order(id=...)
    d[BadKey("xx")] = 1
    with pytest.raises(ArithmeticError):
        engine.submit(d)
