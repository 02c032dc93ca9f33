"""The `llm` submodule of the extension, importable as `kelvo_zudar.llm`, with its child modules."""
from .._reexport import reexport
from . import swarm, trading, trajectory  # noqa: F401

__all__ = reexport(globals(), "llm") + ["trading", "trajectory", "swarm"]
