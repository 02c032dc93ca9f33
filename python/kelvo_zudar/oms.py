"""The `oms` submodule of the extension, importable as `kelvo_zudar.oms`."""
from ._reexport import reexport

__all__ = reexport(globals(), "oms")
