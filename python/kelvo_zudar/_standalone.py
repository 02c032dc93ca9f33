"""Loads the extension library a second time under a stand-alone module name (`kelvo_rl`, `kelvo_llm`).

The library exports one init entry per stand-alone module; loading it under that name runs the entry, so the
stand-alone module shares the library, and therefore every class object, with `kelvo_zudar._native`.
"""
import importlib.machinery
import importlib.util

from . import _native


def load(name: str):
    path = _native.__file__
    loader = importlib.machinery.ExtensionFileLoader(name, path)
    spec = importlib.util.spec_from_file_location(name, path, loader=loader)
    assert spec is not None
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module
