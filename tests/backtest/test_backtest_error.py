from kelvo_zudar import _native
from kelvo_zudar._native import backtest as bt


def test_backtest_error_class():
    E = bt.BacktestError
    assert issubclass(E, Exception) and not issubclass(E, _native.KelvoError)
    assert (E.__module__, E.__name__) == ("kelvo_zudar._native.backtest", "BacktestError")
    assert E.__doc__ == "BacktestError - KELVO Python exception. `args[0]` is error code, `args[1]` is message."


def test_backtest_submodule_lists_its_fourteen_names_in_order():
    names = ["BacktestError", "L1MatchingEngine", "L2MatchingEngine", "OrderBookEntry", "MultiAssetMatchingEngine",
             "DarkOrder", "CrossPair", "AuctionResult", "ArbitrageOpportunity", "ImpactedMatchingEngine",
             "ImpactedMatchingEngineBuilder", "BacktestEngine", "RunResult", "RunStats"]
    assert bt.__all__ == names
    assert [getattr(bt, n).__name__ for n in names] == names
