"""kelvo_llm: the language-model module of kelvo_zudar, importable on its own (`import kelvo_llm`).

This loader replaces itself with the extension module `kelvo_llm`, loaded from kelvo_zudar's own native library
by the package's stand-alone loader. The library is loaded once per process, so `kelvo_llm` and
`kelvo_zudar._native.llm` hold the very same class objects, whichever is imported first.
"""
from kelvo_zudar._standalone import load as _load

_load("kelvo_llm")
