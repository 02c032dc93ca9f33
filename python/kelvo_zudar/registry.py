"""The `registry` submodule of the extension, importable as `kelvo_zudar.registry`."""
from ._reexport import reexport

__all__ = reexport(globals(), "registry")
