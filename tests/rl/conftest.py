import pytest

from kelvo_zudar.rl import TradingEnv


def bars(closes, volume=10.0, step_ms=60_000):
    return [{"timestamp": i * step_ms, "open": c, "high": c, "low": c, "close": c, "volume": volume}
            for i, c in enumerate(closes)]


@pytest.fixture
def make_env():
    def make(closes=(100.0, 110.0, 105.0, 120.0, 118.0), **kw):
        return TradingEnv(market_data=bars(closes), **kw)
    return make
