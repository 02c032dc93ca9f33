"""The Python trading tools over the mock account: risk limits, modes, counters, cancel and replace, reader errors,
constructor and call-shape errors, reprs, documentation texts and the module tables."""
import math

import pytest

from kelvo_zudar._native import llm, trading as t

BUY = {"symbol": "BTC-USDT", "side": "Buy", "quantity": 0.1, "price": 50000.0}
TOOL_NAMES = [
    "RiskLimits", "MockTradingBackend", "BacktestTradingBackend", "PlaceOrderTool", "QueryPortfolioTool",
    "GetPnlTool", "CancelOrderTool", "ReplaceOrderTool", "TradingMetrics", "GetBookSnapshotTool", "FinishBarTool",
]


def test_module_tables_hold_the_same_classes_in_order():
    assert t.__all__ == TOOL_NAMES
    assert llm.trading.__all__ == TOOL_NAMES
    for name in TOOL_NAMES:
        cls = getattr(t, name)
        assert getattr(llm.trading, name) is cls
        assert cls.__name__ == name
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


# ---------------------------------------------------------------- RiskLimits


@pytest.mark.parametrize(
    "kwargs, text",
    [
        ({}, "RiskLimits(notional=None, daily_orders=None, daily_cancels=None, position_abs=None, allowed=None)"),
        (
            dict(max_order_notional=1000, max_daily_orders=10, max_position_abs=0.5, allowed_symbols=["BTC-USDT"]),
            'RiskLimits(notional=Some(1000.0), daily_orders=Some(10), daily_cancels=None, position_abs=Some(0.5), '
            'allowed=Some(["BTC-USDT"]))',
        ),
        (
            dict(max_order_notional=float("nan"), max_daily_cancels=4294967295, max_position_abs=1e16,
                 allowed_symbols=()),
            "RiskLimits(notional=Some(NaN), daily_orders=None, daily_cancels=Some(4294967295), "
            "position_abs=Some(1e16), allowed=Some([]))",
        ),
        (
            dict(max_order_notional=-math.inf, max_position_abs=2.5e-5, allowed_symbols=('a"b', "c\\d")),
            'RiskLimits(notional=Some(-inf), daily_orders=None, daily_cancels=None, position_abs=Some(2.5e-5), '
            'allowed=Some(["a\\"b", "c\\\\d"]))',
        ),
    ],
)
def test_risk_limits_repr(kwargs, text):
    assert repr(t.RiskLimits(**kwargs)) == text


def test_permissive_equals_default_and_positional_order():
    assert repr(t.RiskLimits.permissive()) == repr(t.RiskLimits()) == repr(t.RiskLimits().permissive())
    assert repr(t.RiskLimits(1000, 10, None, 0.5, ["BTC-USDT"])) == repr(
        t.RiskLimits(max_order_notional=1000, max_daily_orders=10, max_position_abs=0.5, allowed_symbols=["BTC-USDT"])
    )


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: t.RiskLimits(max_daily_orders=-1), OverflowError, "out of range integral type conversion attempted"),
        (lambda: t.RiskLimits(max_daily_orders=2**32), OverflowError, "out of range integral type conversion attempted"),
        (lambda: t.RiskLimits(max_daily_orders=1.5), TypeError,
         "argument 'max_daily_orders': 'float' object cannot be interpreted as an integer"),
        (lambda: t.RiskLimits(allowed_symbols="BTC-USDT"), TypeError,
         "argument 'allowed_symbols': Can't extract `str` to `Vec`"),
        (lambda: t.RiskLimits(allowed_symbols=5), TypeError,
         "argument 'allowed_symbols': 'int' object is not an instance of 'Sequence'"),
        (lambda: t.RiskLimits(allowed_symbols=[1]), TypeError,
         "argument 'allowed_symbols': 'int' object is not an instance of 'str'"),
        (lambda: t.RiskLimits(1, 2, 3, 4, 5, 6), TypeError,
         "RiskLimits.__new__() takes from 0 to 5 positional arguments but 6 were given"),
        (lambda: t.RiskLimits(max_orders=1), TypeError,
         "RiskLimits.__new__() got an unexpected keyword argument 'max_orders'"),
        (lambda: t.MockTradingBackend(1), TypeError,
         "MockTradingBackend.__new__() takes 0 positional arguments but 1 was given"),
    ],
)
def test_risk_and_mock_constructor_errors(call, exc, message):
    with pytest.raises(exc) as e:
        call()
    assert e.value.args == (message,)


def test_risk_limits_float_conversion_error_names_the_argument():
    with pytest.raises(TypeError) as e:
        t.RiskLimits(max_order_notional="x")
    assert e.value.args[0].startswith("argument 'max_order_notional': ")


def test_class_documentation():
    assert t.RiskLimits.__doc__.splitlines()[0] == "Python 端可见的 `RiskLimits` 包装"
    assert t.RiskLimits.__text_signature__ == (
        "(max_order_notional=None, max_daily_orders=None, max_daily_cancels=None, max_position_abs=None, "
        "allowed_symbols=None)"
    )
    assert t.RiskLimits.permissive.__doc__ == "默认无限制(全部 None)"
    assert t.MockTradingBackend.order_count.__doc__ == "已下单数量(测试用)"
    assert t.PlaceOrderTool.__text_signature__ == "(backend, mode, risk, metrics=None)"
    assert t.PlaceOrderTool.execute.__text_signature__ == "($self, args)"
    assert t.PlaceOrderTool.mode.__doc__ == "当前安全模式字符串(便于 LLM agent 决策)"
    for cls, sig in [
        (t.CancelOrderTool, "(backend, risk, metrics=None)"), (t.ReplaceOrderTool, "(backend, risk, metrics=None)"),
        (t.QueryPortfolioTool, "(backend)"), (t.GetPnlTool, "(backend)"), (t.FinishBarTool, "(backend)"),
    ]:
        assert cls.__text_signature__ == sig
        assert cls.__doc__.splitlines()[0] == f"Python 端可见的 `{cls.__name__}` 包装"
    assert t.QueryPortfolioTool.execute.__text_signature__ == "($self, args=None)"


# ---------------------------------------------------------------- the tools on one mock account


@pytest.fixture
def mock():
    return t.MockTradingBackend()


def test_modes_against_the_order_log(mock):
    limits = t.RiskLimits()
    assert repr(mock) == "MockTradingBackend(orders=0)"
    dry = t.PlaceOrderTool(mock, "dry_run", limits).execute(BUY)
    assert (dry["status"], mock.order_count()) == ("DryRun", 0)
    two = t.PlaceOrderTool(mock, "two_phase", limits)
    pending = two.execute(BUY)
    assert pending["status"] == "Pending" and mock.order_count() == 0
    assert list(pending) == sorted(pending)
    done = two.execute({**BUY, "extras": {"confirm_token": pending["confirm_token"]}})
    assert done["status"] == "Filled" and "confirm_token" not in done
    assert mock.order_count() == 1
    direct = t.PlaceOrderTool(mock, "direct", limits).execute(BUY)
    assert list(direct) == ["order_id", "quantity", "side", "status", "symbol", "timestamp_ms"]
    assert (direct["order_id"], mock.order_count(), repr(mock)) == ("MOCK-2", 2, "MockTradingBackend(orders=2)")


def test_unknown_confirm_token_is_refused(mock):
    two = t.PlaceOrderTool(mock, "two_phase", t.RiskLimits())
    with pytest.raises(RuntimeError) as e:
        two.execute({**BUY, "extras": {"confirm_token": "nope"}})
    assert e.value.args == ("未找到待确认订单: nope",)
    assert mock.order_count() == 0


def test_daily_counters_are_per_tool(mock):
    limits = t.RiskLimits(max_daily_orders=1)
    a = t.PlaceOrderTool(mock, "direct", limits)
    b = t.PlaceOrderTool(mock, "direct", limits)
    a.execute(BUY)
    b.execute(BUY)
    with pytest.raises(RuntimeError) as e:
        a.execute(BUY)
    assert e.value.args == ("风控拒绝: 单日订单数 2 已超过限额 1",)
    assert mock.order_count() == 2


@pytest.mark.parametrize(
    "limits, message, rule",
    [
        (dict(allowed_symbols=["ETH-USDT"]), "风控拒绝: symbol 'BTC-USDT' 不在白名单 [\"ETH-USDT\"] 中",
         "allowed_symbols"),
        (dict(max_order_notional=100.0), "风控拒绝: 单笔金额 5000.00 超过限额 100.00", "max_order_notional"),
        (dict(max_position_abs=0.15), "风控拒绝: 下单后持仓 0.2000 超过限额 0.1500", "max_position_abs"),
    ],
)
def test_risk_refusals_are_runtime_errors_and_counted(mock, limits, message, rule):
    metrics = t.TradingMetrics()
    tool = t.PlaceOrderTool(mock, "direct", t.RiskLimits(**limits), metrics)
    with pytest.raises(RuntimeError) as e:
        tool.execute(BUY)
    assert e.value.args == (message,)
    assert mock.order_count() == 0
    blocks = metrics.snapshot_filtered("trading_risk_blocks_total")
    assert [s["labels"].get("rule") for s in blocks] == [rule]


def test_metrics_none_and_omitted_record_nothing(mock):
    for tool in (t.PlaceOrderTool(mock, "direct", t.RiskLimits()), t.PlaceOrderTool(mock, "direct", t.RiskLimits(), None)):
        tool.execute(BUY)
    shared = t.TradingMetrics()
    t.PlaceOrderTool(mock, "direct", t.RiskLimits(), metrics=shared).execute(BUY)
    t.CancelOrderTool(mock, t.RiskLimits(), shared).execute({"order_id": "MOCK-1"})
    names = {s["name"] for s in shared.snapshot()}
    assert {"trading_orders_total", "trading_cancels_total"} <= names


def test_cancel_and_replace_act_on_the_shared_account(mock):
    ack = t.PlaceOrderTool(mock, "direct", t.RiskLimits()).execute(BUY)
    cancel = t.CancelOrderTool(mock, t.RiskLimits())
    assert cancel.execute({"order_id": ack["order_id"], "extra": 1})["status"] == "Cancelled"
    with pytest.raises(RuntimeError):  # the back end knows it is cancelled already
        cancel.execute([ack["order_id"]])
    ack2 = t.PlaceOrderTool(mock, "direct", t.RiskLimits()).execute(BUY)
    new_req = {**BUY, "quantity": 0.2}
    replaced = t.ReplaceOrderTool(mock, t.RiskLimits()).execute([ack2["order_id"], new_req])
    assert (replaced["order_id"], replaced["status"], replaced["quantity"]) == (ack2["order_id"], "Replaced", 0.2)


def test_cancel_daily_limit_is_per_tool(mock):
    place = t.PlaceOrderTool(mock, "direct", t.RiskLimits())
    ids = [place.execute(BUY)["order_id"] for _ in range(3)]
    limits = t.RiskLimits(max_daily_cancels=1)
    first = t.CancelOrderTool(mock, limits)
    first.execute({"order_id": ids[0]})
    with pytest.raises(RuntimeError) as e:
        first.execute({"order_id": ids[1]})
    assert e.value.args == ("risk check failed: 风控拒绝: 单日订单数 2 已超过限额 1",)
    assert t.CancelOrderTool(mock, limits).execute({"order_id": ids[2]})["status"] == "Cancelled"


def test_tools_outlive_the_python_backend_object():
    mock = t.MockTradingBackend()
    place = t.PlaceOrderTool(mock, "direct", t.RiskLimits())
    query = t.QueryPortfolioTool(mock)
    del mock
    place.execute(BUY)
    assert query.execute()["positions"][0]["quantity"] == pytest.approx(0.2)


@pytest.mark.parametrize(
    "make, args, exc, message",
    [
        (lambda m: t.PlaceOrderTool(m, "direct", t.RiskLimits()), "{}", ValueError,
         'invalid place_order args: invalid type: string "{}", expected struct PlaceOrderArgs'),
        (lambda m: t.PlaceOrderTool(m, "direct", t.RiskLimits()), {}, ValueError,
         "invalid place_order args: missing field `symbol`"),
        (lambda m: t.PlaceOrderTool(m, "direct", t.RiskLimits()), (1,), TypeError, "unsupported type: tuple"),
        (lambda m: t.PlaceOrderTool(m, "direct", t.RiskLimits()), {**BUY, "quantity": math.nan}, ValueError,
         "NaN/Inf not allowed"),
        (lambda m: t.CancelOrderTool(m, t.RiskLimits()), {}, ValueError,
         "invalid cancel_order args: missing field `order_id`"),
        (lambda m: t.CancelOrderTool(m, t.RiskLimits()), {"order_id": 5}, ValueError,
         "invalid cancel_order args: invalid type: integer `5`, expected a string"),
        (lambda m: t.CancelOrderTool(m, t.RiskLimits()), [], ValueError,
         "invalid cancel_order args: invalid length 0, expected struct CancelOrderArgs with 1 element"),
        (lambda m: t.ReplaceOrderTool(m, t.RiskLimits()), {"order_id": "x"}, ValueError,
         "invalid replace_order args: missing field `new_req`"),
        (lambda m: t.QueryPortfolioTool(m), [], TypeError,
         "argument 'args': 'list' object is not an instance of 'dict'"),
        (lambda m: t.GetPnlTool(m), "x", TypeError, "argument 'args': 'str' object is not an instance of 'dict'"),
    ],
)
def test_execute_argument_errors(mock, make, args, exc, message):
    tool = make(mock)
    with pytest.raises(exc) as e:
        tool.execute(args)
    assert e.value.args == (message,)
    assert mock.order_count() == 0


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda m: t.PlaceOrderTool(m, "DIRECT", t.RiskLimits()),
         "invalid mode 'DIRECT', expected 'dry_run' / 'two_phase' / 'direct'"),
        (lambda m: t.PlaceOrderTool(m, "two-phase", t.RiskLimits()),
         "invalid mode 'two-phase', expected 'dry_run' / 'two_phase' / 'direct'"),
    ],
)
def test_invalid_mode(mock, call, message):
    with pytest.raises(ValueError) as e:
        call(mock)
    assert e.value.args == (message,)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda m: t.PlaceOrderTool(m, "bad", {}), "argument 'risk': 'dict' object is not an instance of 'RiskLimits'"),
        (lambda m: t.PlaceOrderTool(None, "direct", t.RiskLimits()),
         "argument 'backend': 'None' is not an instance of 'MockTradingBackend'"),
        (lambda m: t.PlaceOrderTool(t.BacktestTradingBackend(), "direct", t.RiskLimits()),
         "argument 'backend': 'BacktestTradingBackend' object is not an instance of 'MockTradingBackend'"),
        (lambda m: t.PlaceOrderTool(m, 1, t.RiskLimits()), "argument 'mode': 'int' object is not an instance of 'str'"),
        (lambda m: t.CancelOrderTool(m, t.RiskLimits(), metrics=5),
         "argument 'metrics': 'int' object is not an instance of 'TradingMetrics'"),
        (lambda m: t.GetPnlTool({}), "argument 'backend': 'dict' object is not an instance of 'MockTradingBackend'"),
        (lambda m: t.PlaceOrderTool(m, "direct"),
         "PlaceOrderTool.__new__() missing 1 required positional argument: 'risk'"),
        (lambda m: t.PlaceOrderTool(m, "direct", t.RiskLimits()).execute(),
         "PlaceOrderTool.execute() missing 1 required positional argument: 'args'"),
        (lambda m: t.FinishBarTool(m).execute({}, 1),
         "FinishBarTool.execute() takes from 0 to 1 positional arguments but 2 were given"),
    ],
)
def test_constructor_and_call_shape_errors(mock, call, message):
    with pytest.raises(TypeError) as e:
        call(mock)
    assert e.value.args == (message,)


def test_read_only_tools_and_properties(mock):
    query = t.QueryPortfolioTool(mock)
    assert query.execute() == query.execute(None) == query.execute({}) | {}
    assert [p["symbol"] for p in query.execute({"symbol": "ETH-USDT"})["positions"]] == []
    pnl, finish = t.GetPnlTool(mock), t.FinishBarTool(mock)
    assert (pnl.name, finish.name) == ("get_pnl", "finish_bar")
    assert pnl.description == "查询账户盈亏信息(浮动盈亏);可选按 symbol 过滤"
    assert finish.description == "结束当前交易 bar，返回 bar 期间交易汇总信息"
    assert pnl.execute()["total_unrealized_pnl"] == 100.0
    assert finish.execute({"note": "n"})["note"] == "n"
    assert not hasattr(query, "name")
    assert not hasattr(t.PlaceOrderTool(mock, "direct", t.RiskLimits()), "name")


def test_reprs(mock):
    limits = t.RiskLimits(max_daily_cancels=3)
    assert repr(t.PlaceOrderTool(mock, "two_phase", limits)) == "PlaceOrderTool(mode=two_phase)"
    assert t.PlaceOrderTool(mock, "dry_run", limits).mode == "dry_run"
    assert repr(t.CancelOrderTool(mock, limits, t.TradingMetrics())) == "CancelOrderTool()"
    assert repr(t.ReplaceOrderTool(mock, limits)) == "ReplaceOrderTool()"
    assert [repr(c(mock)) for c in (t.QueryPortfolioTool, t.GetPnlTool, t.FinishBarTool)] == [
        "QueryPortfolioTool()", "GetPnlTool()", "FinishBarTool()",
    ]


def test_tool_objects_have_no_attribute_dict(mock):
    tool = t.PlaceOrderTool(mock, "direct", t.RiskLimits())
    with pytest.raises(AttributeError):
        tool.extra = 1


class DictSub(dict):
    pass


@pytest.mark.parametrize(
    "request_",
    [
        {**BUY, "quantity": 1},
        {**BUY, "price": None, "order_type": "Market", "time_in_force": "IOC", "extras": None, "stop_loss": 1},
        {**BUY, "take_profit": 2.5},
        {**BUY, "unknown": [1, {"a": None}]},
    ],
)
def test_dict_and_dict_subclass_requests_agree(request_):
    """A plain dict and a dict subclass of the same request are read alike (the first may skip the general path)."""
    def ack(args):
        out = t.PlaceOrderTool(t.MockTradingBackend(), "dry_run", t.RiskLimits()).execute(args)
        out.pop("timestamp_ms")
        return out

    assert ack(dict(request_)) == ack(DictSub(request_))


@pytest.mark.parametrize(
    "bad",
    [{**BUY, "side": "buy"}, {**BUY, "quantity": 2**70}, {**BUY, "symbol": "\ud800"}, {**BUY, "price": math.inf},
     {**BUY, "order_type": "limit"}, {**BUY, "quantity": True}],
)
def test_unusual_values_fail_alike_for_dict_and_subclass(bad):
    tool = t.PlaceOrderTool(t.MockTradingBackend(), "dry_run", t.RiskLimits())
    errors = []
    for args in (dict(bad), DictSub(bad)):
        try:
            tool.execute(args)
            errors.append(None)
        except Exception as e:  # noqa: BLE001 - the two paths must raise the same thing
            errors.append((type(e), e.args))
    assert errors[0] == errors[1]


@pytest.mark.parametrize("note", ["plain", 'quote " back \\ slash', "line\nbreak\ttab\x01", "é中文✓", "emoji 🎯", "/", ""])
def test_result_strings_round_trip(mock, note):
    """Text a tool writes into its JSON result comes back unchanged, escapes and non-ASCII alike."""
    assert t.FinishBarTool(mock).execute({"note": note})["note"] == note
