"""The `defi` submodule of the extension, importable as `kelvo_zudar.defi`."""
from ._reexport import reexport

__all__ = reexport(globals(), "defi")
