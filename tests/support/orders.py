"""Order and instrument dicts, as the backtest submodule reads them (and as risk and compliance will)."""

SPOT = {"kind": "spot", "base": "BTC", "quote": "USDT"}
ETH = {"kind": "spot", "base": "ETH", "quote": "USDT"}
SWAP = {"kind": "swap", "base": "BTC", "quote": "USDT", "settle": "usd_margin", "contract_size": 1.0}


def order(oid, side, quantity, price=None, tif="gtc", instrument=SPOT):
    """An order dict: a limit order when a price is given, else a market order."""
    d = {
        "id": oid,
        "instrument": instrument,
        "side": side,
        "type": "market" if price is None else "limit",
        "quantity": quantity,
        "tif": tif,
    }
    if price is not None:
        d["price"] = price
    return d
