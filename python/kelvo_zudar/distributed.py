"""The `distributed` submodule of the extension, importable as `kelvo_zudar.distributed`."""
from ._reexport import reexport

__all__ = reexport(globals(), "distributed")
