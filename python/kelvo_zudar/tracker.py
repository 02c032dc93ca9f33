"""The `tracker` submodule of the extension, importable as `kelvo_zudar.tracker`."""
from ._reexport import reexport

__all__ = reexport(globals(), "tracker")
