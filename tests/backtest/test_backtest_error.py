from kelvo_zudar import _native
from kelvo_zudar._native import backtest as bt


def test_backtest_error_class():
    E = bt.BacktestError
    assert issubclass(E, Exception) and not issubclass(E, _native.KelvoError)
    assert (E.__module__, E.__name__) == ("kelvo_zudar._native.backtest", "BacktestError")
    assert E.__doc__ == "BacktestError - KELVO Python exception. `args[0]` is error code, `args[1]` is message."


def test_backtest_submodule_starts_with_the_error_then_the_level_one_engine():
    assert bt.__all__[:2] == ["BacktestError", "L1MatchingEngine"]
