"""The level-3 value classes: DarkOrder and CrossPair construction checks, getters and printable forms."""

import inspect

import pytest

from kelvo_zudar._native import backtest as bt

from support.backtest import SPOT, SWAP

ARGS = (7, "BTC", "USDT", "Buy", "limit", 2, "gtc", 1, 2)


def test_dark_order_normalises_its_texts_and_prints():
    d = bt.DarkOrder(*ARGS, kind="SPOT", price=100)
    assert (d.order_id, d.symbol, d.side, d.order_type, d.tif, d.kind) == (7, "BTC/USDT", "buy", "limit", "GTC",
                                                                            "spot")
    assert (d.price, d.quantity, d.visible_quantity, d.hidden_quantity) == (100.0, 2.0, 1.0, 2.0)
    assert d.instrument == SPOT
    assert repr(d) == "DarkOrder(id=7, symbol=BTC/USDT, side=buy, limit @ Some(100.0), qty=2, visible=1/hidden=2)"


def test_market_dark_order_has_no_price_and_quantities_are_not_checked():
    d = bt.DarkOrder(1, "BTC", "USDT", "sell", "market", 2, "IOC", 5, 3)
    assert d.price is None
    assert repr(d) == "DarkOrder(id=1, symbol=BTC/USDT, side=sell, market @ None, qty=2, visible=5/hidden=3)"


def test_swap_dark_order_symbol_has_no_suffix_and_its_instrument_keeps_the_texts():
    d = bt.DarkOrder(*ARGS, kind="swap", settle="UsdMargin", contract_size=1, price=1)
    assert d.symbol == "BTC/USDT"
    assert d.instrument == {"kind": "swap", "base": "BTC", "quote": "USDT", "settle": "UsdMargin",
                            "contract_size": 1.0}
    # settle and contract size are shown when given, for either kind
    assert bt.DarkOrder(*ARGS, settle="x", price=1).instrument == {**SPOT, "settle": "x"}


@pytest.mark.parametrize("change, text", [
    ({"side": "long", "tif": "DAY"}, "invalid parse_side: long"),
    ({"tif": "DAY", "order_type": "stop"}, "invalid parse_tif: DAY"),
    ({"order_type": "LIMIT"}, "unsupported order type: LIMIT (only 'market' / 'limit')"),
    ({"price": None, "kind": "future"}, "limit order requires 'price'"),
    ({"kind": "Future"}, "unsupported instrument kind: Future (only 'spot' / 'swap')"),
    ({"kind": "swap", "settle": "usd_margin"}, "swap instrument requires 'settle' and 'contract_size'"),
    ({"kind": "swap", "contract_size": 1.0}, "swap instrument requires 'settle' and 'contract_size'"),
])
def test_dark_order_construction_checks_in_order(change, text):
    kw = dict(zip(["order_id", "base", "quote", "side", "order_type", "quantity", "tif", "visible_quantity",
                   "hidden_quantity"], ARGS), price=100)
    kw.update(change)
    with pytest.raises(ValueError) as e:
        bt.DarkOrder(**kw)
    assert e.value.args == (text,)


@pytest.mark.parametrize("pos, value, name", [(0, -1, None), (0, 1.5, "order_id"), (1, 5, "base"),
                                              (5, "2", "quantity")])
def test_dark_order_argument_types(pos, value, name):
    args = list(ARGS)
    args[pos] = value
    with pytest.raises((TypeError, OverflowError)) as e:
        bt.DarkOrder(*args, price=1)
    if name:
        assert e.type is TypeError and e.value.args[0].startswith(f"argument '{name}': ")


def test_cross_pair_keeps_unchecked_values_and_prints():
    p = bt.CrossPair(SPOT, SWAP, 0, 1)
    assert (p.leg1, p.leg2, p.ratio, p.max_quantity) == (SPOT, SWAP, 0.0, 1.0)
    assert (p.leg1_symbol, p.leg2_symbol) == ("BTC/USDT", "BTC/USDT:SWAP")
    assert repr(p) == "CrossPair(BTC/USDT/BTC/USDT:SWAP, ratio=0, max_qty=1)"
    assert bt.CrossPair(SPOT, SPOT, 0.25, 1).ratio == 0.25  # equal legs are only refused at registration


@pytest.mark.parametrize("args, exc, text", [
    (("BTC/USDT", SWAP, 1, 1), TypeError, "argument 'leg1': "),
    ((SPOT, SWAP, "1", 1), TypeError, "argument 'ratio': "),
    ((SPOT, {"kind": "swap", "base": "B", "quote": "Q", "settle": "usd"}, 1, 1), KeyError, "missing 'contract_size'"),
])
def test_cross_pair_argument_errors(args, exc, text):
    with pytest.raises(exc) as e:
        bt.CrossPair(*args)
    assert e.value.args[0].startswith(text)


@pytest.mark.parametrize("cls", [bt.AuctionResult, bt.ArbitrageOpportunity])
def test_result_classes_cannot_be_built_from_python(cls):
    with pytest.raises(TypeError):
        cls()


def test_text_signatures():
    assert str(inspect.signature(bt.MultiAssetMatchingEngine)) == "()"
    assert str(inspect.signature(bt.CrossPair)) == "(leg1, leg2, ratio, max_quantity)"
    assert str(inspect.signature(bt.DarkOrder)).endswith(
        "hidden_quantity, kind='spot', settle=None, contract_size=None, price=None)")
    e = bt.MultiAssetMatchingEngine()
    assert str(inspect.signature(e.execute_arbitrage)) == "(pair, quantity, side_leg1)"
    assert str(inspect.signature(e.depth)) == "(instrument, levels=10)"
