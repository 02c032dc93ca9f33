"""kelvo_zudar: quantitative trading research and execution, on a native C++ engine.

Each submodule of the extension is also a module of this package: `import kelvo_zudar.backtest`,
`from kelvo_zudar.oms import OrderManager`, `from kelvo_zudar.llm.swarm import ...`.
"""
from . import _native
from ._native import KelvoError  # noqa: F401
from . import (backtest, compliance, data, defi, distributed, ensemble, exchange, explain, harness, hpo,  # noqa: F401
               inference, llm, oms, registry, risk, rl, tracker, trading, trajectory, walk_forward)

__version__ = _native.__version__
__all__ = list(_native.__all__)
