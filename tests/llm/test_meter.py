"""TokenMeter: a meter made from Python reports zero for its whole life; its constructor rules, repr and docs."""
import inspect

import pytest

from kelvo_zudar import _native

llm = _native.llm

ZERO = {"input_tokens": 0, "output_tokens": 0, "total_tokens": 0, "call_count": 0, "estimated_cost_usd": 0.0,
        "over_budget": False}


@pytest.mark.parametrize("args, kwargs", [
    (("m",), {}),
    (("gpt",), {"max_input_tokens": 10}),
    (("gpt", 0, 0), {}),
    (("gpt", 2**64 - 1, None, 1), {}),
    (("m",), {"max_output_tokens": 5, "warn_threshold": 0.5}),
    (("m",), {"warn_threshold": None, "max_input_tokens": None}),
])
def test_report_repr_and_reset_stay_at_zero(args, kwargs):
    meter = llm.TokenMeter(*args, **kwargs)
    report = meter.report()
    assert report == ZERO and list(report) == list(ZERO)
    assert type(report["estimated_cost_usd"]) is float and report["over_budget"] is False
    assert repr(meter) == "TokenMeter(calls=0, tokens=0, cost=$0.0000)"
    assert meter.reset() is None
    assert meter.report() == ZERO and meter.report() is not report


class Floaty:
    def __float__(self):
        return 0.25


@pytest.mark.parametrize("call, exc, message", [
    (lambda: llm.TokenMeter(5), TypeError, "argument 'model': 'int' object is not an instance of 'str'"),
    (lambda: llm.TokenMeter(), TypeError, "TokenMeter() missing 1 required positional argument: 'model'"),
    (lambda: llm.TokenMeter("m", max_input_tokens=-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: llm.TokenMeter("m", max_output_tokens=2**64), OverflowError, "int too big to convert"),
    (lambda: llm.TokenMeter("m", 1.5), TypeError,
     "argument 'max_input_tokens': 'float' object cannot be interpreted as an integer"),
    (lambda: llm.TokenMeter("m", warn_threshold="high"), TypeError,
     "argument 'warn_threshold': must be real number, not str"),
    (lambda: llm.TokenMeter("m", nope=1), TypeError, "TokenMeter() got an unexpected keyword argument 'nope'"),
    (lambda: llm.TokenMeter("m", 1, 2, 0.5, 9), TypeError, "TokenMeter() takes from 1 to 4 positional arguments "
                                                         "but 5 were given"),
])
def test_constructor_argument_errors(call, exc, message):
    with pytest.raises(exc) as e:
        call()
    assert e.value.args == (message,)


def test_warn_threshold_takes_anything_with_a_float_conversion():
    assert llm.TokenMeter("m", warn_threshold=Floaty()).report() == ZERO
    assert llm.TokenMeter("m", warn_threshold=1).report() == ZERO


def test_class_documentation_and_members():
    assert llm.TokenMeter.__text_signature__ == "(model, max_input_tokens=None, max_output_tokens=None, warn_threshold=None)"
    assert llm.TokenMeter.__doc__ == "Python 端 Token 计量器\n\n可独立使用（手动 record）或由 VotingOrchestrator 内部持有。"
    assert str(inspect.signature(llm.TokenMeter)) == "(model, max_input_tokens=None, max_output_tokens=None, warn_threshold=None)"
    assert sorted(n for n in vars(llm.TokenMeter) if not n.startswith("__")) == ["report", "reset"]
    with pytest.raises(TypeError):
        type("Sub", (llm.TokenMeter,), {})
