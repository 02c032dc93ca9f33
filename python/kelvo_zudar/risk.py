"""The `risk` submodule of the extension, importable as `kelvo_zudar.risk`."""
from ._reexport import reexport

__all__ = reexport(globals(), "risk")
