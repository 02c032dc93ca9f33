"""The `llm.swarm` child module of the extension, importable as `kelvo_zudar.llm.swarm`."""
from .._reexport import reexport

__all__ = reexport(globals(), "llm.swarm")
