"""BacktestError texts and fill views shared by the backtest tests (level-3 engines above all)."""

import pytest

from kelvo_zudar._native import backtest as bt

from support.orders import ETH, SPOT, SWAP, order  # noqa: F401  (re-exported for the level-3 tests)


def l3_error(display):
    """The arguments of a BacktestError raised for a level-3 engine error."""
    return ("MatchingL3", f"[MatchingL3] {display}")


def raises_l3(display, fn, *args, **kwargs):
    with pytest.raises(bt.BacktestError) as e:
        fn(*args, **kwargs)
    assert e.value.args == l3_error(display)


def fills(result):
    """(taker, maker, price, quantity) of each fill dict."""
    return [(f["taker_order_id"], f["maker_order_id"], f["price"], f["quantity"]) for f in result]


def auction_fills(result):
    return [(f["taker_order_id"], f["maker_order_id"], f["price"], f["quantity"]) for f in result.fills]
