"""DefaultRiskEngine over dicts: what the order and portfolio readers accept, their errors in order, the default-
config warning, argument errors, and dicts that change while they are read."""
import io
import signal
import sys
import time
import warnings

import pytest

from kelvo_zudar._native import risk
from risk_dicts import ABSENT, default_engine, engine, order, portfolio, position

WARNING_TEXT = (
    "DefaultRiskEngine constructed with default RiskConfig; this is a lenient preset (max_order_value=50_000, "
    "max_leverage=5, max_drawdown=15%, max_daily_loss=10_000). For production, pass an explicit RiskConfig with "
    "tightened limits. Use warnings.filterwarnings('ignore', category=UserWarning, module='kelvo_zudar') to silence "
    "in tests/prototypes.")
TYPE_TEXT = "unsupported order type: {} (RiskEngine input only accepts 'market' / 'limit')"


def wrong(key):
    return ValueError, f"field '{key}' has wrong type or value"


@pytest.mark.parametrize("overrides, error", [
    # Required keys in reading order: a missing earlier key is reported before a bad later one.
    (dict(id=ABSENT, side="short"), (KeyError, "missing 'id'")),
    (dict(symbol=ABSENT, side="short"), (KeyError, "missing 'symbol'")),
    (dict(side=ABSENT, type="stop"), (KeyError, "missing 'side'")),
    (dict(side="short", type=ABSENT), (ValueError, "invalid parse_side: short")),
    (dict(type=ABSENT, quantity="x"), (KeyError, "missing 'type'")),
    (dict(quantity=ABSENT, tif="day"), (KeyError, "missing 'quantity'")),
    (dict(tif="day", type="Stop"), (ValueError, "invalid parse_tif: day")),
    (dict(tif=ABSENT), (KeyError, "missing 'tif'")),
    (dict(type="Stop"), (ValueError, TYPE_TEXT.format("stop"))),
    (dict(price=ABSENT), (KeyError, "missing 'price'")),
    # Values of the wrong type or out of range.
    (dict(id=-1), wrong("id")),
    (dict(id=1.5), wrong("id")),
    (dict(id=2 ** 64), wrong("id")),
    (dict(id="1"), wrong("id")),
    (dict(symbol=b"BTC/USDT"), wrong("symbol")),
    (dict(side=1), wrong("side")),
    (dict(type=None), wrong("type")),
    (dict(quantity="1"), wrong("quantity")),
    (dict(quantity=None), wrong("quantity")),
    (dict(tif=0), wrong("tif")),
    (dict(price="100"), wrong("price")),
    # A negative quantity would slip past the order-value limit and move the position against the side.
    (dict(quantity=-1.0), wrong("quantity")),
    (dict(quantity=-1e-300), wrong("quantity")),
])
def test_order_dict_errors_in_reading_order(overrides, error):
    with pytest.raises(error[0]) as e:
        engine().check_order(order(**overrides), portfolio())
    assert e.value.args == (error[1],)


@pytest.mark.parametrize("overrides, kind", [
    (dict(side="SELL", type="Limit", tif="IOC"), "Allow"),
    (dict(tif="Fok"), "Allow"), (dict(tif="gfd"), "Allow"), (dict(tif="FAK"), "Allow"),
    (dict(type="MARKET", price="ignored"), "Allow"),
    (dict(id=2 ** 64 - 1, extra="ignored"), "Allow"),
    # Zero, −0.0 and non-finite quantities (read as 0.0) stay accepted.
    (dict(quantity=0.0), "Allow"), (dict(quantity=-0.0), "Allow"),
    (dict(quantity=float("-inf"), price=1e9), "Allow"), (dict(quantity=float("nan"), price=1e9), "Allow"),
    # A negative or non-finite price reads as 0.0, so the order has no value.
    (dict(price=-1e9, quantity=1e3), "Allow"), (dict(price=float("inf"), quantity=1e3), "Allow"),
    (dict(price=1e9, quantity=1e3), "Reject"),
    (dict(quantity=True), "Allow"),
])
def test_order_dict_accepted_forms(overrides, kind):
    assert engine().check_order(order(**overrides), portfolio()).kind == kind


def test_order_symbol_without_slash_is_quoted_in_usdt():
    e = engine(max_position_per_instrument=10.0)
    p = portfolio(positions={"BTCUSDT/USDT": position(10.0)})
    result = e.check_order(order(symbol="BTCUSDT", quantity=1.0), p)
    assert result.reason.get_str("instrument") == "BTCUSDT/USDT"
    # Split at the first slash: the quote keeps the second one.
    result = e.check_order(order(symbol="A/B/C", quantity=11.0, price=1.0), portfolio())
    assert result.reason.get_str("instrument") == "A/B/C"
    assert e.metrics(portfolio(positions={"A/B/C": position(1.0, 1.0)}))["concentration"] == {"A/B/C": 1.0 / 10_001}


@pytest.mark.parametrize("overrides, error", [
    (dict(base_currency=ABSENT, commission_rate="x"), (KeyError, "missing 'base_currency'")),
    (dict(base_currency=3), wrong("base_currency")),
    (dict(commission_rate=ABSENT), (KeyError, "missing 'commission_rate'")),
    (dict(commission_rate="0.1"), wrong("commission_rate")),
    (dict(cash=[("USDT", 1.0)]), (TypeError, "'list' object is not an instance of 'dict'")),
    (dict(cash={1: 1.0}), (TypeError, "'int' object is not an instance of 'str'")),
    (dict(cash={"USDT": "1"}), (TypeError, "must be real number, not str")),
    (dict(positions=None), (TypeError, "'None' is not an instance of 'dict'")),
    (dict(positions={"BTC/USDT": 1.0}), (TypeError, "'float' object is not an instance of 'dict'")),
    (dict(positions={("BTC", "USDT"): {}}), (TypeError, "'tuple' object is not an instance of 'str'")),
    (dict(positions={"BTC/USDT": {"avg_cost": 1.0}}), (KeyError, "missing 'quantity'")),
    (dict(positions={"BTC/USDT": {"quantity": 1.0}}), (KeyError, "missing 'avg_cost'")),
    (dict(positions={"BTC/USDT": {"quantity": "1", "avg_cost": 1.0}}), wrong("quantity")),
    (dict(positions={"BTC/USDT": {"quantity": 1.0, "avg_cost": None}}), wrong("avg_cost")),
    (dict(positions={"BTC/USDT": position(1.0, None)}), (ValueError, "field 'market_price' has wrong type")),
    (dict(positions={"BTC/USDT": position(1.0, "1")}), (ValueError, "field 'market_price' has wrong type")),
])
@pytest.mark.parametrize("call", ["check_order", "check_portfolio", "metrics"])
def test_portfolio_dict_errors(overrides, error, call):
    e = engine()
    args = (order(), portfolio(**overrides)) if call == "check_order" else (portfolio(**overrides),)
    with pytest.raises(error[0]) as exc:
        getattr(e, call)(*args)
    assert exc.value.args == (error[1],)


def test_order_dict_is_read_before_the_portfolio_dict():
    with pytest.raises(KeyError) as e:
        engine().check_order(order(id=ABSENT), portfolio(base_currency=ABSENT))
    assert e.value.args == ("missing 'id'",)


@pytest.mark.parametrize("call, args, text", [
    ("check_order", ([], portfolio()), "argument 'order_dict': 'list' object is not an instance of 'dict'"),
    # Both arguments are checked before any key is read.
    ("check_order", (order(id=ABSENT), None), "argument 'portfolio_dict': 'None' is not an instance of 'dict'"),
    ("check_portfolio", ("x",), "argument 'portfolio_dict': 'str' object is not an instance of 'dict'"),
    ("metrics", (1,), "argument 'portfolio_dict': 'int' object is not an instance of 'dict'"),
    ("update_daily_pnl", ("1",), "argument 'pnl': must be real number, not str"),
    ("update_daily_pnl", (), "DefaultRiskEngine.update_daily_pnl() missing 1 required positional argument: 'pnl'"),
    ("reset_daily", (1,), "DefaultRiskEngine.reset_daily() takes no arguments (1 given)"),
])
def test_argument_errors(call, args, text):
    with pytest.raises(TypeError) as e:
        getattr(engine(), call)(*args)
    assert e.value.args == (text,)


def test_constructor_takes_a_risk_config_or_none():
    with pytest.raises(TypeError) as e:
        risk.DefaultRiskEngine(5)
    assert e.value.args == ("argument 'config': 'int' object is not an instance of 'RiskConfig'",)
    e = risk.DefaultRiskEngine(config=risk.RiskConfig(max_order_value=10.0))
    assert e.check_order(order(), portfolio()).reason.get("max") == 10.0
    assert repr(e) == "DefaultRiskEngine(...)"


@pytest.mark.parametrize("args", [(), (None,)])
def test_default_config_issues_one_user_warning(args):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        e = risk.DefaultRiskEngine(*args)
    assert [(w.category, str(w.message)) for w in caught] == [(UserWarning, WARNING_TEXT)]
    # The lenient preset: 50,000 of order value.
    assert e.check_order(order(price=50_001.0), portfolio()).reason.get("max") == 50_000.0


def test_explicit_config_issues_no_warning():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        risk.DefaultRiskEngine(risk.RiskConfig())


def test_warning_that_cannot_be_issued_goes_to_file_descriptor_2(capfd, monkeypatch):
    monkeypatch.setattr(sys, "stderr", io.StringIO())
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        e = risk.DefaultRiskEngine()
    assert sys.stderr.getvalue() == ""
    assert capfd.readouterr().err == ("kelvo_zudar.risk: failed to emit default-config warning: UserWarning: "
                                      + WARNING_TEXT + "\n")
    assert e.check_order(order(), portfolio()).is_allow


def ctrl_c():
    raise KeyboardInterrupt


def ctrl_c_by_signal():
    signal.raise_signal(signal.SIGINT)
    time.sleep(5)  # the interruption lands here


@pytest.mark.parametrize("interrupt, raised", [
    (ctrl_c, KeyboardInterrupt),
    (lambda: sys.exit(3), SystemExit),
    (ctrl_c_by_signal, KeyboardInterrupt),
])
def test_an_interruption_while_the_warning_is_issued_reaches_the_caller(capfd, interrupt, raised):
    def hook(*args, **kwargs):
        interrupt()
    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = hook
        with pytest.raises(raised):
            risk.DefaultRiskEngine()
    assert capfd.readouterr().err == ""


class Mutating:
    """A number whose conversion to float runs `action` first."""

    def __init__(self, value, action):
        self.value, self.action = value, action

    def __float__(self):
        self.action()
        return self.value


def test_dicts_changed_by_a_value_conversion_end_in_an_error_or_a_result():
    e = default_engine()
    # The cash dict emptied while its first amount converts: the iteration stops with an error.
    cash = {}
    cash["USDT"] = Mutating(100.0, cash.clear)
    cash["EUR"] = 5.0
    with pytest.raises(RuntimeError) as exc:
        e.metrics(portfolio(cash=cash))
    assert exc.value.args == ("dictionary changed size during iteration",)
    # A position removed from the positions dict while its own quantity converts.
    positions = {}
    positions["BTC/USDT"] = {"quantity": Mutating(1.0, positions.clear), "avg_cost": 1.0, "market_price": 2.0}
    with pytest.raises(RuntimeError):
        e.metrics(portfolio(positions=positions))
    # Entries replaced (same size) while reading: the values read so far stand.
    positions = {"BTC/USDT": None}
    positions["BTC/USDT"] = {"quantity": Mutating(1.0, lambda: positions.update({"BTC/USDT": "gone"})),
                             "avg_cost": 1.0, "market_price": 2.0}
    assert e.metrics(portfolio(positions=positions))["concentration"] == {"BTC/USDT": 2.0 / 10_002.0}
    # The order's type text removed while the quantity converts: it was already held.
    o = order()
    o["quantity"] = Mutating(1.0, lambda: o.pop("type"))
    assert e.check_order(o, portfolio()).is_allow
    # The position dict itself emptied while its quantity converts.
    pos = {"avg_cost": 1.0}
    pos["quantity"] = Mutating(1.0, pos.clear)
    with pytest.raises(KeyError) as exc:
        e.metrics(portfolio(positions={"BTC/USDT": pos}))
    assert exc.value.args == ("missing 'avg_cost'",)
