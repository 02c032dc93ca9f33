"""Order and portfolio dicts for the risk tests: a sound default of each, changed per test with keyword overrides."""
import warnings

from kelvo_zudar._native import risk

ABSENT = object()  # an override value that removes the key


def _apply(base, overrides):
    for key, value in overrides.items():
        if value is ABSENT:
            base.pop(key, None)
        else:
            base[key] = value
    return base


def order(**overrides):
    """A limit buy of 1 BTC/USDT at 100."""
    base = {"id": 1, "symbol": "BTC/USDT", "side": "buy", "type": "limit", "quantity": 1.0, "tif": "gtc",
            "price": 100.0}
    return _apply(base, overrides)


def portfolio(**overrides):
    """10,000 USDT of cash and nothing else."""
    base = {"base_currency": "USDT", "commission_rate": 0.001, "cash": {"USDT": 10_000.0}}
    return _apply(base, overrides)


def position(quantity, market_price=ABSENT, avg_cost=100.0):
    p = {"quantity": quantity, "avg_cost": avg_cost}
    if market_price is not ABSENT:
        p["market_price"] = market_price
    return p


def engine(**config):
    """An engine with an explicit configuration (so no warning), the given fields changed."""
    return risk.DefaultRiskEngine(risk.RiskConfig(**config))


def default_engine():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return risk.DefaultRiskEngine()
