"""Tick and MockSource: value rules, constructors, reprs and argument errors."""
import math

import pytest

from conftest import load, series


@pytest.mark.parametrize("args, expected", [
    ((1, 100.5, -2.0, 0), (1, 100.5, -2.0, 0)),
    ((5, -1.0, 1.0, 1), (5, 0.0, 1.0, 1)),
    ((5, -0.0, -0.0, 0), (5, -0.0, -0.0, 0)),
    ((5, math.nan, math.nan, 255), (5, 0.0, 0.0, 1)),
    ((5, math.inf, math.inf, 7), (5, 0.0, 0.0, 1)),
    ((-(2**63), 7, 3, 0), (-(2**63), 7.0, 3.0, 0)),
])
def test_tick_keeps_valid_values_and_zeroes_the_rest(data, args, expected):
    t = data.Tick(*args)
    assert (t.ts_ns, t.price, t.qty, t.side) == expected
    assert math.copysign(1, t.price) == math.copysign(1, expected[1])
    assert isinstance(t.price, float) and isinstance(t.side, int)


def test_tick_turnover_repr_and_keywords(data):
    t = data.Tick(side=0, qty=-2.0, price=100.5, ts_ns=1)
    assert t.turnover() == -201.0
    assert repr(t) == "Tick(ts_ns=1, price=100.5000, qty=-2.0000, side=Buy)"
    assert repr(data.Tick(5, 100.5, 10.0, 3)) == "Tick(ts_ns=5, price=100.5000, qty=10.0000, side=Sell)"
    assert data.Tick.__text_signature__ == "(ts_ns, price, qty, side)"
    assert data.Tick.turnover.__text_signature__ == "($self)"


@pytest.mark.parametrize("args, exc, text", [
    ((1.0, 1, 1, 0), TypeError, "argument 'ts_ns': 'float' object cannot be interpreted as an integer"),
    ((1, "1", 1, 0), TypeError, "argument 'price': must be real number, not str"),
    ((1, 1, None, 0), TypeError, "argument 'qty': must be real number, not NoneType"),
    ((1, 1, 1, 256), OverflowError, "out of range integral type conversion attempted"),
    ((1, 1, 1, -1), OverflowError, "out of range integral type conversion attempted"),
    ((2**63, 1, 1, 0), OverflowError, None),
])
def test_tick_argument_errors(data, args, exc, text):
    with pytest.raises(exc) as e:
        data.Tick(*args)
    if text:
        assert e.value.args == (text,)


def test_mock_source_constructors(data):
    empty = data.MockSource.empty()
    assert (empty.name, empty.len, empty.is_empty, repr(empty)) == ("mock", 0, True, "MockSource(name=mock, len=0)")
    s = series("btc", 100, 1_000_000, lambda i: 100.0 + i)
    assert (s.name, s.len, s.is_empty, repr(s)) == ("btc", 100, False, "MockSource(name=btc, len=100)")
    ticks = load(s).iter_ticks()
    assert [(t.ts_ns, t.price, t.qty, t.side) for t in ticks] == [(i * 1_000_000, 100.0 + i, 1.0, 0) for i in range(100)]
    # Rows keep their given order, even when later times come first.
    t1, t2 = data.Tick(1, 1.0, 1.0, 0), data.Tick(2, 2.0, 1.0, 1)
    rows = data.MockSource.with_rows("r", (t2, t1))
    assert [t.ts_ns for t in load(rows).iter_ticks()] == [2, 1]
    with pytest.raises(TypeError):
        data.MockSource()
    assert data.MockSource.with_tick_series.__text_signature__ == "(name, count, nanos_per_step, price_fn)"


@pytest.mark.parametrize("value, price", [(-5.0, 0.0), (math.nan, 0.0), (math.inf, 0.0), (7, 7.0), (True, 1.0)])
def test_tick_series_prices_follow_the_price_rule(data, value, price):
    [tick] = load(series(count=1, fn=lambda i: value)).iter_ticks()
    assert tick.price == price and isinstance(tick.price, float)


def test_tick_series_times_and_steps(data):
    assert [t.ts_ns for t in load(series(count=3, step=-5)).iter_ticks()] == [0, -5, -10]
    assert [t.ts_ns for t in load(series(count=3, step=0)).iter_ticks()] == [0, 0, 0]
    edge = 2**63 - 1
    assert [t.ts_ns for t in load(series(count=2, step=edge)).iter_ticks()] == [0, edge]


def test_tick_series_price_function_failure_passes_unchanged(data):
    calls = []

    def fn(i):
        calls.append(i)
        if i == 3:
            raise ValueError("boom")
        return 1.0

    with pytest.raises(ValueError) as e:
        series(count=10, fn=fn)
    assert e.value.args == ("boom",) and calls == [0, 1, 2, 3]
    with pytest.raises(TypeError) as e:
        series(count=1, fn=lambda i: "1.0")
    assert e.value.args == ("must be real number, not str",)
    with pytest.raises(TypeError):
        series(count=1, fn=None)  # not callable: fails on the first call
    assert series(count=0, fn=None).len == 0  # never called


@pytest.mark.parametrize("count, step, exc", [
    (2**40, 2**30, OverflowError),  # the last time leaves the signed 64-bit range
    (3, 2**62, OverflowError),
    (2**64 - 1, 0, MemoryError),  # cannot be held
    (-1, 1, OverflowError),
    (2**64, 1, OverflowError),
])
def test_tick_series_refuses_before_any_call(data, count, step, exc):
    calls = []
    with pytest.raises(exc):
        data.MockSource.with_tick_series("x", count, step, lambda i: calls.append(i) or 1.0)
    assert calls == []


@pytest.mark.parametrize("call, text", [
    (lambda d: d.MockSource.with_rows(1, []), "argument 'name': 'int' object is not an instance of 'str'"),
    (lambda d: d.MockSource.with_rows("r", "ticks"), "argument 'ticks': Can't extract `str` to `Vec`"),
    (lambda d: d.MockSource.with_rows("r", 5), "argument 'ticks': 'int' object is not an instance of 'Sequence'"),
    (lambda d: d.MockSource.with_rows("r", [d.Tick(1, 1, 1, 0), 3]),
     "argument 'ticks': 'int' object is not an instance of 'Tick'"),
    (lambda d: d.MockSource.with_tick_series("x", 1.5, 1, abs),
     "argument 'count': 'float' object cannot be interpreted as an integer"),
    (lambda d: d.MockSource.with_tick_series("x", 1, "1", abs),
     "argument 'nanos_per_step': 'str' object cannot be interpreted as an integer"),
])
def test_mock_source_argument_errors(data, call, text):
    with pytest.raises(TypeError) as e:
        call(data)
    assert e.value.args == (text,)
