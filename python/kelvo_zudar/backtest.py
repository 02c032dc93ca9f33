"""The `backtest` submodule of the extension, importable as `kelvo_zudar.backtest`."""
from ._reexport import reexport

__all__ = reexport(globals(), "backtest")
