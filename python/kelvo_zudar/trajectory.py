"""The `trajectory` submodule of the extension, importable as `kelvo_zudar.trajectory`."""
from ._reexport import reexport

__all__ = reexport(globals(), "trajectory")
