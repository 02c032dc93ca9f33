"""kelvo_zudar: quantitative trading research and execution, on a native C++ engine."""
from . import _native
from ._native import *  # noqa: F401,F403

__version__ = _native.__version__
__all__ = list(_native.__all__)
