from datetime import datetime, timezone

import pytest

from kelvo_zudar._native import data as _data

UTC = timezone.utc


@pytest.fixture
def data():
    return _data


def request(symbol="BTCUSDT", start=None, end=None, frequency=None, fields=None, source=None):
    return _data.DataRequest(symbol, start or datetime(2026, 1, 1, tzinfo=UTC), end or datetime(2026, 1, 2, tzinfo=UTC),
                             frequency or _data.Frequency.Min1, fields, source)


def series(name="m", count=100, step=1_000_000, fn=lambda i: 100.0 + i):
    return _data.MockSource.with_tick_series(name, count, step, fn)


def load(source, req=None):
    """A dataset of `source` loaded through a fresh service."""
    return _data.DataService().register_source(source).load(req or request())
