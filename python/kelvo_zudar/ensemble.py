"""The `ensemble` submodule of the extension, importable as `kelvo_zudar.ensemble`."""
from ._reexport import reexport

__all__ = reexport(globals(), "ensemble")
