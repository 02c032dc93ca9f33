"""The `compliance` submodule of the extension, importable as `kelvo_zudar.compliance`."""
from ._reexport import reexport

__all__ = reexport(globals(), "compliance")
