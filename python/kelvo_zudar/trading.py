"""The `trading` submodule of the extension, importable as `kelvo_zudar.trading`."""
from ._reexport import reexport

__all__ = reexport(globals(), "trading")
