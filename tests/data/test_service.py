"""DataService, CacheStats and CacheControl: LRU order and counters, builder rules, streams, reprs and errors."""
import gc

import pytest

from conftest import request, series


def stats(svc):
    s = svc.cache_stats()
    return (s.hits, s.misses, s.len, s.capacity)


@pytest.fixture
def svc(data):
    return data.DataService.new().register_source(series("m", 10)).register_source(series("n", 3))


def test_new_service_and_its_texts(data):
    svc = data.DataService()
    s = svc.cache_stats()
    assert (s.hits, s.l2_hits, s.misses, s.len, s.capacity, s.l2_size, s.l2_capacity) == (0, 0, 0, 0, 64, 0, 0)
    assert s.hit_rate == 0.0
    assert repr(svc) == str(svc) == "DataService(l1=0/64, hits=0, misses=0, sources=N/A)"
    assert repr(s) == "CacheStats(hits=0, l2_hits=0, misses=0, l1=0/64, l2=0/0, hit_rate=0.000)"
    assert repr(svc.cache_control()) == "CacheControl(l1=shared, l2=shared)"
    for cls in (data.CacheStats, data.CacheControl):
        with pytest.raises(TypeError):
            cls()


def test_builder_chain_returns_the_same_object(data):
    svc = data.DataService.new()
    assert svc.register_source(series("m", 100, 1_000_000, lambda i: 100.0 + i)) is svc
    assert svc.with_cache_capacity(64) is svc
    assert svc.load(request()).len == 100


def test_hit_returns_the_cached_dataset(svc):
    a = svc.load(request())
    b = svc.load(request())
    assert (b.id, b.checksum, b.loaded_at) == (a.id, a.checksum, a.loaded_at)
    assert stats(svc) == (1, 1, 1, 64)
    s = svc.cache_stats()
    assert s.hit_rate == 0.5 and repr(s).endswith("hit_rate=0.500)")
    assert repr(svc) == "DataService(l1=1/64, hits=1, misses=1, sources=N/A)"


def test_source_choice(data):
    svc = (data.DataService().register_source(series("a", 1)).register_source(series("a", 2))
           .register_source(series("b", 3)))
    assert svc.load(request(source="a")).len == 1  # the first of two sources with that name
    assert svc.load(request(source="b")).len == 3
    assert svc.load(request()).len == 1  # no name: the first registered source
    # The same request with and without the source name: two keys, two misses.
    assert stats(svc) == (0, 3, 3, 64)
    # Time window, symbol and frequency select nothing.
    assert svc.load(request(symbol="", fields=["x"], source="b", frequency=data.Frequency.Month1)).len == 3


@pytest.mark.parametrize("kwargs, text", [
    ({}, "[SourceNotFound] data source not found: <no source registered>"),
    ({"source": "ghost"}, "[SourceNotFound] data source not found: ghost"),
])
def test_missing_source_is_a_miss_and_not_cached(data, kwargs, text):
    svc = data.DataService()
    if kwargs:
        svc.register_source(series("m", 1))
    for misses in (1, 2):
        with pytest.raises(data.DataError) as e:
            svc.load(request(**kwargs))
        assert e.value.args == ("SourceNotFound", text)
        assert stats(svc) == (0, misses, 0, 64)


def test_lru_order(data):
    svc = data.DataService().register_source(series()).with_cache_capacity(2)
    a, b, c = request("A"), request("B"), request("C")
    first_a = svc.load(a)
    svc.load(b)
    assert svc.load(a).id == first_a.id  # a hit makes A most recent
    svc.load(c)  # evicts B
    assert stats(svc) == (1, 3, 2, 2)
    assert svc.load(a).id == first_a.id
    svc.load(b)
    assert stats(svc) == (2, 4, 2, 2)


def test_capacity_one_keeps_only_the_last(data):
    svc = data.DataService().register_source(series()).with_cache_capacity(1)
    for sym in "ABA":
        svc.load(request(sym))
    assert stats(svc) == (0, 3, 1, 1)


def test_cache_control(data):
    svc = data.DataService().register_source(series()).with_cache_capacity(4)
    ctl = svc.cache_control()
    for sym in "ABCD":
        svc.load(request(sym))
    ctl.resize_l1(4)
    assert stats(svc) == (0, 4, 4, 4)
    ctl.resize_l1(2)  # keeps the two most recent
    assert stats(svc) == (0, 4, 2, 2)
    svc.load(request("D"))
    svc.load(request("C"))
    assert stats(svc) == (2, 4, 2, 2)
    ctl.resize_l1(10)
    assert stats(svc) == (2, 4, 2, 10)
    ctl.clear_l1()
    assert stats(svc) == (2, 4, 0, 10)
    with pytest.raises(ValueError) as e:
        ctl.resize_l1(0)
    assert e.value.args == ("new_capacity must be > 0",)
    with pytest.raises(TypeError) as e:
        ctl.resize_l1("2")
    assert e.value.args == ("argument 'new_capacity': 'str' object cannot be interpreted as an integer",)
    assert stats(svc) == (2, 4, 0, 10)


def test_control_outlives_the_service(data):
    svc = data.DataService().register_source(series())
    svc.load(request())
    ctl = svc.cache_control()
    del svc
    gc.collect()
    ctl.resize_l1(3)
    ctl.clear_l1()  # still the same, live cache


def test_builder_calls_are_refused_while_a_control_lives(data, svc):
    first = svc.load(request())
    ctl = svc.cache_control()
    for call, text in [(lambda: svc.register_source(series("z")), "DataService::register_source requires unique ownership"),
                       (lambda: svc.with_cache_capacity(3), "DataService::with_cache_capacity requires unique ownership")]:
        with pytest.raises(RuntimeError) as e:
            call()
        assert e.value.args == (text,)
    assert svc.load(request()).id == first.id and stats(svc) == (1, 1, 1, 64)
    with pytest.raises(data.DataError):
        svc.load(request(source="z"))  # never registered
    del ctl
    gc.collect()
    assert svc.register_source(series("z", 7)) is svc
    assert svc.load(request(source="z")).len == 7
    assert svc.with_cache_capacity(3) is svc
    assert stats(svc) == (1, 3, 0, 3)  # counters kept, entries dropped (z missed twice)


@pytest.mark.parametrize("call, exc, text", [
    (lambda s: s.register_source(42), TypeError, "register_source: only MockSource supported in Stage 1"),
    (lambda s: s.with_cache_capacity(0), ValueError, "capacity must be > 0"),
    (lambda s: s.with_cache_capacity(-1), OverflowError, None),
    (lambda s: s.with_cache_capacity("8"), TypeError,
     "argument 'capacity': 'str' object cannot be interpreted as an integer"),
    (lambda s: s.load("req"), TypeError, "argument 'req': 'str' object is not an instance of 'DataRequest'"),
    (lambda s: s.stream(1, request()), TypeError, "argument 'source_name': 'int' object is not an instance of 'str'"),
    (lambda s: s.stream("m", None), TypeError, "argument 'req': 'None' is not an instance of 'DataRequest'"),
])
def test_argument_errors_change_nothing(svc, call, exc, text):
    with pytest.raises(exc) as e:
        call(svc)
    if text:
        assert e.value.args == (text,)
    assert stats(svc) == (0, 0, 0, 64)


def test_huge_capacity_is_accepted(data):
    svc = data.DataService().register_source(series()).with_cache_capacity(2**64 - 1)
    svc.load(request())
    assert stats(svc) == (0, 1, 1, 2**64 - 1)


def test_stream_goes_to_the_named_source_and_never_touches_the_cache(data):
    svc = data.DataService().register_source(series("m", 2500, fn=lambda i: 1.0 + i)).register_source(
        data.MockSource.empty())
    batches = svc.stream("m", request(source="elsewhere"))
    assert [b.num_rows for b in batches] == [1024, 1024, 452]
    assert batches[2].column("price")[-1].as_py() == 2500.0
    assert svc.stream("mock", request()) == []
    with pytest.raises(data.DataError) as e:
        svc.stream("ghost", request(source="m"))
    assert e.value.args == ("SourceNotFound", "[SourceNotFound] data source not found: ghost")
    assert stats(svc) == (0, 0, 0, 64)


def test_documentation_texts(data):
    S = data.DataService
    assert S.__text_signature__ == "()"
    assert S.load.__text_signature__ == "($self, req)"
    assert S.stream.__text_signature__ == "($self, source_name, req)"
    assert S.new.__text_signature__ == "()"
    assert S.load.__doc__.startswith("同步加载数据集(L1 → L2 → 数据源 fallback)。")
    assert data.CacheStats.hit_rate.__doc__ == "命中率(`hits / (hits + misses)`,无访问时为 0.0)。"
    assert data.CacheControl.resize_l1.__doc__ == "调整 L1 LRU 容量(`new_capacity` 必须 > 0)。"
