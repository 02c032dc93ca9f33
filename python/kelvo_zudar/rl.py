"""The `rl` submodule of the extension, importable as `kelvo_zudar.rl`."""
from ._reexport import reexport

__all__ = reexport(globals(), "rl")
