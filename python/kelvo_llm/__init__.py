"""kelvo_llm: the language-model module of kelvo_zudar, importable on its own (`import kelvo_llm`).

This loader replaces itself with the extension module `kelvo_llm`, loaded from kelvo_zudar's own native library
through the standard extension loader. The library is loaded once per process, so `kelvo_llm` and
`kelvo_zudar._native.llm` hold the very same class objects, whichever is imported first.
"""
import importlib.machinery as _machinery
import importlib.util as _util
import os as _os
import sys as _sys


def _native_path():
    native = _sys.modules.get("kelvo_zudar._native")
    if native is not None and getattr(native, "__file__", None):
        return native.__file__
    spec = _util.find_spec("kelvo_zudar")
    for directory in (spec.submodule_search_locations or []) if spec else []:
        for suffix in _machinery.EXTENSION_SUFFIXES:
            path = _os.path.join(directory, "_native" + suffix)
            if _os.path.isfile(path):
                return path
    raise ImportError("kelvo_llm: the native library of kelvo_zudar was not found", name="kelvo_llm")


def _load():
    path = _native_path()
    loader = _machinery.ExtensionFileLoader("kelvo_llm", path)
    spec = _util.spec_from_file_location("kelvo_llm", path, loader=loader)
    module = _util.module_from_spec(spec)
    _sys.modules["kelvo_llm"] = module
    try:
        loader.exec_module(module)
    except BaseException:
        del _sys.modules["kelvo_llm"]
        raise


_load()
