"""The `harness` submodule of the extension, importable as `kelvo_zudar.harness`."""
from ._reexport import reexport

__all__ = reexport(globals(), "harness")
