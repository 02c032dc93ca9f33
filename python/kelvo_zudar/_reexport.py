"""Fills the package's public modules (kelvo_zudar.backtest, kelvo_zudar.oms, ...) from the extension's submodules.

The extension keeps its submodules as plain attributes (they are not importable by dotted path on their own); each
small module of this package copies one submodule's public names, so that `import kelvo_zudar.backtest` and
`from kelvo_zudar.backtest import L1MatchingEngine` work. The objects are the extension's own: nothing is wrapped.
"""
import types

from . import _native


def reexport(namespace: dict, path: str) -> list:
    module = _native
    for part in path.split("."):
        module = getattr(module, part)
    names = []
    for name in getattr(module, "__all__", []):
        value = getattr(module, name)
        if isinstance(value, types.ModuleType):  # child modules have public modules of their own
            continue
        namespace[name] = value
        names.append(name)
    namespace.setdefault("__doc__", module.__doc__)
    return names
