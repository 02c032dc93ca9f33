"""Every class the native module registers, found by walking its submodules and their child modules."""
import types

from kelvo_zudar import _native


def all_classes():
    """(class, path) pairs sorted by path; a class reachable from several modules is listed under its first path,
    in the order of the modules' `__all__` ("_native.llm.trading.RiskLimits" rather than "_native.trading...")."""
    found = {}

    def walk(mod, path):
        for name in mod.__all__:
            value = getattr(mod, name)
            if isinstance(value, types.ModuleType):
                walk(value, f"{path}.{name}")
            elif isinstance(value, type):
                found.setdefault(value, f"{path}.{name}")

    walk(_native, "_native")
    return sorted(found.items(), key=lambda item: item[1])
