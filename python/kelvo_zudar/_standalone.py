"""Loads the extension library a second time under a stand-alone module name (`kelvo_rl`, `kelvo_llm`).

The library exports one init entry per stand-alone module; loading it under that name runs the entry, so the
stand-alone module shares the library, and therefore every class object, with `kelvo_zudar._native`.
"""
import importlib.machinery
import importlib.util
import sys

from . import _native


def load(name: str):
    """Loads the stand-alone module `name` and enters it in `sys.modules` (left out again when its start fails)."""
    path = _native.__file__
    loader = importlib.machinery.ExtensionFileLoader(name, path)
    spec = importlib.util.spec_from_file_location(name, path, loader=loader)
    assert spec is not None
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    try:
        loader.exec_module(module)
    except BaseException:
        del sys.modules[name]
        raise
    return module
