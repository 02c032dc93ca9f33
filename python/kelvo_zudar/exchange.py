"""The `exchange` submodule of the extension, importable as `kelvo_zudar.exchange`."""
from ._reexport import reexport

__all__ = reexport(globals(), "exchange")
