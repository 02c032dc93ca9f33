"""GetBookSnapshotTool over caller-supplied book objects: the result form, the levels argument, and the failure
table, including books whose depth() misbehaves."""
import math

import pytest

from kelvo_zudar._native import trading as t


class Book:
    def __init__(self, result):
        self.result = result
        self.calls = []

    def depth(self, levels):
        self.calls.append(levels)
        return self.result() if callable(self.result) else self.result


def run(result, args=None):
    return t.GetBookSnapshotTool(Book(result), "BTC-USDT").execute(args)


def test_result_form():
    out = run({"bids": [{"price": 99.5, "quantity": 1.0}], "asks": [{"price": 100.5, "quantity": 2}]})
    assert list(out) == ["as_of_ms", "asks", "bids", "symbol"]
    assert out["asks"] == [{"price": 100.5, "quantity": 2.0}] and type(out["asks"][0]["quantity"]) is float
    assert out["bids"] == [{"price": 99.5, "quantity": 1.0}]
    assert out["symbol"] == "BTC-USDT" and out["as_of_ms"] > 0


def test_levels_keep_engine_order_drop_extra_keys_and_null_non_finite():
    out = run({
        "bids": [{"price": 1.0, "quantity": 1, "order_count": 3}, {"price": 2.0, "quantity": True}],
        "asks": [{"price": math.nan, "quantity": math.inf}],
    })
    assert out["bids"] == [{"price": 1.0, "quantity": 1.0}, {"price": 2.0, "quantity": 1.0}]
    assert out["asks"] == [{"price": None, "quantity": None}]
    assert run({"bids": [], "asks": []})["bids"] == []


@pytest.mark.parametrize(
    "args, levels",
    [(None, 10), ({}, 10), ({"levels": 3}, 3), ({"levels": 0}, 0), ({"levels": -1}, 10), ({"levels": "5"}, 10),
     ({"levels": 2.5}, 10), ({"levels": True}, 1), ({"levels": 2**64}, 10), ({"symbol": "ETH-USDT"}, 10)],
)
def test_levels_argument(args, levels):
    book = Book({"bids": [], "asks": []})
    tool = t.GetBookSnapshotTool(book, symbol="BTC-USDT")
    out = tool.execute(args) if args is not None else tool.execute()
    assert book.calls == [levels] and type(book.calls[0]) is int
    assert out["symbol"] == "BTC-USDT"


class NoDepth:
    pass


class Raising:
    def depth(self, levels):
        raise ValueError("boom")


class BadKey(dict):
    pass


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


@pytest.mark.parametrize(
    "engine, message",
    [
        (NoDepth(), "调用 depth 方法失败: AttributeError: 'NoDepth' object has no attribute 'depth'"),
        (Raising(), "调用 depth 方法失败: ValueError: boom"),
        (Book([]), "depth 返回值不是 dict: 'list' object cannot be converted to 'PyDict'"),
        (Book({"asks": []}), "depth 返回值缺少 'bids' 字段"),
        (Book({"bids": [5]}), "depth 返回值缺少 'asks' 字段"),
        (Book({"bids": (), "asks": []}), "bids 不是列表: 'tuple' object cannot be converted to 'PyList'"),
        (Book({"bids": [], "asks": ()}), "asks 不是列表: 'tuple' object cannot be converted to 'PyList'"),
        (Book({"bids": [5], "asks": []}), "bid item 不是 dict: 'int' object cannot be converted to 'PyDict'"),
        (Book({"bids": [], "asks": [[1, 2]]}), "ask item 不是 dict: 'list' object cannot be converted to 'PyDict'"),
        (Book({"bids": [{"quantity": 1}], "asks": []}), "bid item 缺少 'price' 字段"),
        (Book({"bids": [{"price": 1}], "asks": []}), "bid item 缺少 'quantity' 字段"),
        (Book({"bids": [{"price": "abc", "quantity": 1}], "asks": []}),
         "bid item price 不是数字: TypeError: must be real number, not str"),
        (Book({"bids": [], "asks": [{"price": 1, "quantity": None}]}),
         "ask item quantity 不是数字: TypeError: must be real number, not NoneType"),
        (Book({"bids": [{"price": 1, "quantity": Index(10**400)}], "asks": []}),
         "bid item quantity 不是数字: OverflowError: int too large to convert to float"),
    ],
)
def test_failure_table(engine, message):
    with pytest.raises(RuntimeError) as e:
        t.GetBookSnapshotTool(engine, "BTC-USDT").execute()
    assert e.value.args == (message,)
    assert e.value.__cause__ is None


def test_depth_that_shrinks_its_list_while_converted():
    bids = []

    class Shrinking:
        def __float__(self):
            bids.clear()
            return 1.0

    bids.extend([{"price": Shrinking(), "quantity": 1.0}, {"price": 2.0, "quantity": 1.0}])
    with pytest.raises(RuntimeError) as e:
        run({"bids": bids, "asks": []})
    assert e.value.args == ("获取 bid[1] 失败: IndexError: list index out of range",)


def test_depth_that_grows_its_list_is_read_to_the_first_length():
    asks = []

    class Growing:
        def __float__(self):
            asks.append({"price": 9.0, "quantity": 9.0})
            return 1.0

    asks.append({"price": Growing(), "quantity": 1.0})
    assert run({"bids": [], "asks": asks})["asks"] == [{"price": 1.0, "quantity": 1.0}]


def test_interruption_in_depth_is_not_swallowed():
    class Interrupting:
        def depth(self, levels):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        t.GetBookSnapshotTool(Interrupting(), "X").execute()


def test_works_over_the_backtest_backend_shape():
    b = t.BacktestTradingBackend()
    b.advance_bar(100.0, 0.5, 3, 1.0)

    class Adapter:
        def depth(self, levels):
            return b.book_snapshot(levels)

    out = t.GetBookSnapshotTool(Adapter(), "BTC-USDT").execute({"levels": 2})
    assert [l["price"] for l in out["asks"]] == [100.5, 101.0]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: t.GetBookSnapshotTool(Book({}), 5), "argument 'symbol': 'int' object cannot be converted to 'PyString'"),
        (lambda: t.GetBookSnapshotTool(Book({})), "GetBookSnapshotTool.__new__() missing 1 required positional argument: 'symbol'"),
        (lambda: t.GetBookSnapshotTool(Book({}), "X").execute([]),
         "argument 'args': 'list' object cannot be converted to 'PyDict'"),
    ],
)
def test_call_errors(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert e.value.args == (message,)


def test_properties_repr_and_docs():
    tool = t.GetBookSnapshotTool(object(), "ETH-USDT")
    assert tool.name == "get_book_snapshot"
    assert tool.description == "查询订单簿快照(买卖盘深度);支持按 symbol 和 levels 过滤"
    assert repr(tool) == "GetBookSnapshotTool(symbol=ETH-USDT)"
    assert t.GetBookSnapshotTool.__text_signature__ == "(engine, symbol)"
    assert t.GetBookSnapshotTool.__doc__ == "Python 端可见的 `GetBookSnapshotTool` 包装"
    assert t.GetBookSnapshotTool.execute.__text_signature__ == "($self, args=None)"


def test_reference_cycle_through_the_book_is_collected():
    import gc
    import weakref

    class Holder:
        def depth(self, levels):
            return {"bids": [], "asks": []}

    h = Holder()
    h.tool = t.GetBookSnapshotTool(h, "X")
    ref = weakref.ref(h)
    del h
    gc.collect()
    assert ref() is None
