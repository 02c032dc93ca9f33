"""The `llm.trading` child module of the extension, importable as `kelvo_zudar.llm.trading`."""
from .._reexport import reexport

__all__ = reexport(globals(), "llm.trading")
