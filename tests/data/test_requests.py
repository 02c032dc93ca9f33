"""Frequency, DataRequest and DataError: enumeration rules, datetime arguments, text forms and argument errors."""
from datetime import datetime, timedelta, timezone

import pytest

from conftest import UTC, request

NAMES = ["Tick", "Min1", "Min5", "Min15", "Min30", "Hour1", "Hour4", "Day1", "Week1", "Month1"]
TEXTS = ["tick", "1m", "5m", "15m", "30m", "1h", "4h", "1d", "1w", "1M"]


@pytest.mark.parametrize("number, name, text", list(zip(range(10), NAMES, TEXTS)))
def test_frequency_members_have_their_number_text_and_bar_flag(data, number, name, text):
    f = getattr(data.Frequency, name)
    assert (int(f), str(f), f.value, repr(f)) == (number, text, text, f"Frequency({text})")
    assert f.is_bar is (name != "Tick")
    assert f == number and not (f != number)


def test_frequency_members_are_single_objects_compared_as_members_or_ints(data):
    F = data.Frequency
    assert [n for n in vars(F) if n in NAMES] == NAMES
    assert F.Min1 is F.Min1 and F.Min1 == F.Min1 and F.Min1 != F.Min5
    assert F.Min5 == 2 and (F.Min5 == True) is False  # noqa: E712
    assert F.Min1 == True  # noqa: E712 (a bool is an int)
    assert not (F.Min1 == "1m") and F.Min1 != "1m" and F.Min1 != 1.0 and F.Min1 != None  # noqa: E711
    assert F.Min1 != 2**70
    with pytest.raises(TypeError):
        F.Min1 < F.Min5
    with pytest.raises(TypeError):
        {F.Min1}
    with pytest.raises(TypeError):
        F()
    assert request(frequency=F.Day1).frequency is F.Day1


def test_request_properties_dict_and_validity(data):
    r = request(fields=["open", "close"], source="binance")
    assert (r.symbol, r.fields, r.source, r.is_valid()) == ("BTCUSDT", ["open", "close"], "binance", True)
    assert r.start == datetime(2026, 1, 1, tzinfo=UTC) and r.start.tzinfo is timezone.utc
    assert r.fields is not r.fields  # a new list on every read
    assert r.to_dict() == {"symbol": "BTCUSDT", "start": "2026-01-01T00:00:00+00:00",
                           "end": "2026-01-02T00:00:00+00:00", "frequency": "1m", "fields": ["open", "close"],
                           "source": "binance"}
    assert list(r.to_dict()) == ["symbol", "start", "end", "frequency", "fields", "source"]
    bare = data.DataRequest("", datetime(2026, 1, 2, tzinfo=UTC), datetime(2026, 1, 1, tzinfo=UTC), data.Frequency.Tick)
    assert bare.to_dict()["fields"] == [] and bare.to_dict()["source"] is None and bare.source is None
    assert bare.is_valid() is False


@pytest.mark.parametrize("start, end, valid, text", [
    (datetime(2026, 1, 1, 0, 0, 0, 250000, tzinfo=UTC), None, True, "2026-01-01T00:00:00.250+00:00"),
    (datetime(2026, 1, 1, 0, 0, 0, 1, tzinfo=UTC), None, True, "2026-01-01T00:00:00.000001+00:00"),
    (datetime(1, 1, 1, tzinfo=UTC), None, True, "0001-01-01T00:00:00+00:00"),
    (datetime(2026, 1, 1, 0, 0, 0, 1, tzinfo=UTC), datetime(2026, 1, 1, tzinfo=UTC), False, None),
    (datetime(2026, 1, 1, tzinfo=UTC), datetime(2026, 1, 1, tzinfo=UTC), True, "2026-01-01T00:00:00+00:00"),
    (datetime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=timezone(timedelta(0))), None, False, None),
])
def test_time_window_text_and_validity(data, start, end, valid, text):
    r = request(start=start, end=end or datetime(2026, 1, 2, tzinfo=UTC))
    assert r.is_valid() is valid
    assert r.start == start
    if text:
        assert r.to_dict()["start"] == text


class Zone(timezone.__base__):
    """A tzinfo at offset zero that is not datetime.timezone.utc."""

    def utcoffset(self, dt):
        return timedelta(0)


@pytest.mark.parametrize("kwargs, exc, text", [
    ({"start": datetime(2026, 1, 1)}, TypeError, "argument 'start': expected a datetime with non-None tzinfo"),
    ({"end": datetime(2026, 1, 1, tzinfo=timezone(timedelta(hours=8)))}, ValueError, "expected datetime.timezone.utc"),
    ({"start": datetime(2026, 1, 1, tzinfo=Zone())}, ValueError, "expected datetime.timezone.utc"),
    ({"start": "2026-01-01"}, TypeError, "argument 'start': 'str' object is not an instance of 'datetime'"),
    ({"symbol": 5}, TypeError, "argument 'symbol': 'int' object is not an instance of 'str'"),
    ({"frequency": 1}, TypeError, "argument 'frequency': 'int' object is not an instance of 'Frequency'"),
    ({"fields": "open"}, TypeError, "argument 'fields': Can't extract `str` to `Vec`"),
    ({"fields": 3}, TypeError, "argument 'fields': 'int' object is not an instance of 'Sequence'"),
    ({"fields": ["a", 1]}, TypeError, "argument 'fields': 'int' object is not an instance of 'str'"),
    ({"source": b"m"}, TypeError, "argument 'source': 'bytes' object is not an instance of 'str'"),
])
def test_request_argument_errors(data, kwargs, exc, text):
    args = {"symbol": "X", "start": datetime(2026, 1, 1, tzinfo=UTC), "end": datetime(2026, 1, 2, tzinfo=UTC),
            "frequency": data.Frequency.Tick, **kwargs}
    with pytest.raises(exc) as e:
        data.DataRequest(**args)
    assert e.value.args == (text,)


def test_request_call_shape_errors(data):
    start = datetime(2026, 1, 1, tzinfo=UTC)
    with pytest.raises(TypeError) as e:
        data.DataRequest("X", start, start, data.Frequency.Tick, nope=1)
    assert e.value.args == ("DataRequest() got an unexpected keyword argument 'nope'",)
    with pytest.raises(TypeError) as e:
        data.DataRequest("X", start, start, data.Frequency.Tick, symbol="Y")
    assert e.value.args == ("DataRequest() got multiple values for argument 'symbol'",)
    with pytest.raises(TypeError):
        data.DataRequest("X", start, start)
    # A subclass of datetime is accepted; tuples serve as field sequences.
    class Stamp(datetime):
        pass
    r = data.DataRequest("X", Stamp(2026, 1, 1, tzinfo=UTC), start, data.Frequency.Tick, ("a", "a"))
    assert r.fields == ["a", "a"]


@pytest.mark.parametrize("kwargs, text", [
    ({"fields": ["open", "close"], "source": "binance"},
     'DataRequest(symbol="BTCUSDT", frequency=1m, fields=2, source=Some("binance"))'),
    ({}, 'DataRequest(symbol="BTCUSDT", frequency=1m, fields=0, source=None)'),
    ({"symbol": 'a"b\\c\n', "source": "x\ty"}, 'DataRequest(symbol="a\\"b\\\\c\\n", frequency=1m, fields=0, '
                                                'source=Some("x\\ty"))'),
])
def test_request_repr(data, kwargs, text):
    assert repr(request(**kwargs)) == text


def test_classes_are_final_and_properties_read_only(data):
    r = request()
    with pytest.raises(AttributeError):
        r.symbol = "Y"
    for cls in (data.Frequency, data.DataRequest, data.Tick, data.MockSource, data.DataType, data.SchemaField,
                data.Dataset, data.DataService, data.CacheStats, data.CacheControl):
        assert cls.__name__ == cls.__qualname__
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    assert data.DataRequest.__text_signature__ == "(symbol, start, end, frequency, fields=None, source=None)"


def test_data_error_class(data):
    err = data.DataError
    assert err.__bases__ == (Exception,)
    assert f"{err.__module__}.{err.__name__}" == "kelvo_zudar._native.data.DataError"
    assert err.__doc__ == "DataError - KELVO Python exception. `args[0]` is error code, `args[1]` is message."
    with pytest.raises(err) as e:
        data.DataService().load(request())
    assert e.value.args == ("SourceNotFound", "[SourceNotFound] data source not found: <no source registered>")
