"""The `walk_forward` submodule of the extension, importable as `kelvo_zudar.walk_forward`."""
from ._reexport import reexport

__all__ = reexport(globals(), "walk_forward")
