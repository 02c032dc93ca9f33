"""The `llm.trajectory` child module of the extension, importable as `kelvo_zudar.llm.trajectory`."""
from .._reexport import reexport

__all__ = reexport(globals(), "llm.trajectory")
