"""TradingMetrics from Python: the empty snapshot, filtering, argument errors, repr, and its two module homes."""
import pytest

from kelvo_zudar._native import llm, trading

GAUGE = {"name": "trading_daily_orders_count", "kind": "Gauge", "value": 0.0, "labels": {}}


def test_fresh_snapshot_holds_only_the_gauge():
    m = trading.TradingMetrics()
    snap = m.snapshot()
    assert snap == [GAUGE]
    assert list(snap[0]) == ["name", "kind", "value", "labels"]
    assert type(snap[0]["value"]) is float
    assert m.snapshot() is not snap  # a new list every call


@pytest.mark.parametrize(
    "name, expected",
    [
        ("trading_daily_orders_count", [GAUGE]),
        ("trading_cancels_total", []),
        ("trading_orders_total", []),
        ("", []),
        ("trading_daily_orders_count\x00", []),
    ],
)
def test_snapshot_filtered(name, expected):
    assert trading.TradingMetrics().snapshot_filtered(name) == expected


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda m: m.snapshot_filtered(5), "argument 'name': 'int' object is not an instance of 'str'"),
        (lambda m: m.snapshot_filtered(b"x"), "argument 'name': 'bytes' object is not an instance of 'str'"),
        (
            lambda m: m.snapshot_filtered(),
            "TradingMetrics.snapshot_filtered() missing 1 required positional argument: 'name'",
        ),
        (lambda m: trading.TradingMetrics(1), None),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as exc:
        call(trading.TradingMetrics())
    if message is not None:
        assert exc.value.args == (message,)


def test_repr_doc_and_class_shape():
    m = trading.TradingMetrics()
    assert repr(m) == "TradingMetrics()"
    assert trading.TradingMetrics.__text_signature__ == "()"
    assert trading.TradingMetrics.__doc__.splitlines()[:2] == [
        "Python 端可见的 `TradingMetrics` 包装",
        "Stage H 指标收集器,提供 snapshot 数据导出。",
    ]
    assert trading.TradingMetrics.__name__ == "TradingMetrics"
    with pytest.raises(TypeError):

        class Sub(trading.TradingMetrics):  # noqa: F841
            pass

    with pytest.raises(AttributeError):
        m.extra = 1


def test_same_class_in_both_modules():
    assert llm.trading.TradingMetrics is trading.TradingMetrics
    assert "TradingMetrics" in trading.__all__
    assert trading.__all__ == llm.trading.__all__
