"""The `inference` submodule of the extension, importable as `kelvo_zudar.inference`."""
from ._reexport import reexport

__all__ = reexport(globals(), "inference")
