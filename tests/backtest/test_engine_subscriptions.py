"""Book-diff subscriptions of BacktestEngine."""
import pytest

from kelvo_zudar._native import backtest as bt

from support.orders import SPOT, SWAP


@pytest.fixture
def engine():
    return bt.BacktestEngine(1.0)


def test_ids_count_up_and_are_never_reused(engine):
    assert engine.subscribe(print) == 0
    assert engine.subscribe(print, "both") == 1
    assert engine.unsubscribe(0) is True
    assert engine.unsubscribe(0) is False
    assert engine.unsubscribe(42) is False
    assert engine.subscribe(print) == 2


def test_kind_errors(engine):
    with pytest.raises(ValueError) as e:
        engine.subscribe(print, "PER_BAR")
    assert e.value.args == ("invalid subscriber kind: \"PER_BAR\" (expected 'per_bar' / 'per_fill' / 'both')",)
    with pytest.raises(TypeError) as e:
        engine.subscribe(print, 3)
    assert e.value.args[0].startswith("argument 'kind': ")
    with pytest.raises(OverflowError):
        engine.unsubscribe(-1)
    assert engine.subscribe(print) == 0  # the failed calls took no id


def test_dispatch_reaches_the_matching_granularities(engine):
    calls = []
    for kind in ("per_bar", "per_fill", "both"):
        engine.subscribe(lambda d, kind=kind: calls.append((kind, d)), kind)
    assert engine._dispatch_test_diff(SPOT, 123) is None
    assert sorted(k for k, _ in calls) == ["both", "per_bar"]
    assert calls[0][1] == {"instrument": ("spot", "BTC", "USDT"), "added": [], "removed": [], "modified": [],
                           "timestamp_ns": 123}
    assert list(calls[0][1]) == ["instrument", "added", "removed", "modified", "timestamp_ns"]
    calls.clear()
    engine._dispatch_test_diff_per_fill(SWAP, 5)
    assert sorted(k for k, _ in calls) == ["both", "per_fill"]
    assert calls[0][1]["instrument"] == ("swap", "BTC", "USDT", "usd_margin", 1.0)


def test_failing_subscribers_are_printed_and_the_others_still_called(engine, capsys):
    calls = []

    def boom(d):
        raise ValueError("subscriber failed")

    engine.subscribe(boom)
    engine.subscribe(42)  # not callable: a TypeError on every dispatch
    engine.subscribe(calls.append)
    engine._dispatch_test_diff(SPOT, 1)
    err = capsys.readouterr().err
    assert "ValueError: subscriber failed" in err and "TypeError" in err
    assert len(calls) == 1


def test_a_subscriber_calling_back_into_the_engine_gets_a_borrow_conflict(engine, capsys):
    engine.subscribe(lambda d: engine.unsubscribe(0))
    engine._dispatch_test_diff(SPOT, 1)
    assert "RuntimeError: Already borrowed" in capsys.readouterr().err
    assert engine.unsubscribe(0) is True  # the subscription stayed


def test_dispatch_argument_errors_deliver_nothing(engine):
    calls = []
    engine.subscribe(calls.append)
    with pytest.raises(TypeError):
        engine._dispatch_test_diff(SPOT, 1.5)
    with pytest.raises(KeyError):
        engine._dispatch_test_diff({"base": "BTC"}, 1)
    assert calls == []
