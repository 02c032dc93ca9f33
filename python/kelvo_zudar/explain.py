"""The `explain` submodule of the extension, importable as `kelvo_zudar.explain`."""
from ._reexport import reexport

__all__ = reexport(globals(), "explain")
