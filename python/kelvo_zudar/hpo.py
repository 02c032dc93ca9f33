"""The `hpo` submodule of the extension, importable as `kelvo_zudar.hpo`."""
from ._reexport import reexport

__all__ = reexport(globals(), "hpo")
