"""kelvo_zudar: quantitative trading research and execution, on a native C++ engine.

Each submodule of the extension is also importable by its path in this package: `import kelvo_zudar.backtest`,
`from kelvo_zudar.oms import OrderManager`, `from kelvo_zudar.llm.swarm import ...`. The extension keeps its
submodules as plain attributes; this package enters the same module objects in `sys.modules` under its own dotted
names, so `kelvo_zudar.backtest is kelvo_zudar._native.backtest` and every class exists once.
"""
import sys as _sys
import types as _types

from . import _native
from ._native import KelvoError  # noqa: F401


def _enter_submodules(parent, prefix):
    for name in getattr(parent, "__all__", []):
        module = getattr(parent, name)
        if isinstance(module, _types.ModuleType):
            globals_name = f"{prefix}.{name}"
            _sys.modules.setdefault(globals_name, module)
            _enter_submodules(module, globals_name)


_enter_submodules(_native, __name__)
for _name in _native.__all__:
    globals()[_name] = getattr(_native, _name)
del _name

__version__ = _native.__version__
__all__ = list(_native.__all__)
