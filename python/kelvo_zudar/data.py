"""The `data` submodule of the extension, importable as `kelvo_zudar.data`."""
from ._reexport import reexport

__all__ = reexport(globals(), "data")
