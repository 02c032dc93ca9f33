import importlib.util
import sys

import pytest

import kelvo_zudar
from kelvo_zudar import _native

SUBMODULES = ["rl", "tracker", "registry", "hpo", "walk_forward", "distributed", "llm", "trading", "trajectory",
              "data", "backtest", "risk", "oms", "exchange", "inference", "explain", "ensemble", "compliance",
              "defi", "harness"]


def fresh_native():
    """A second, independent module object from the same extension file."""
    spec = importlib.util.spec_from_file_location("kelvo_zudar._native", _native.__file__)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def test_top_attributes_are_listed_in_order():
    assert _native.__version__ == "0.11.0"
    assert isinstance(_native.__version__, str)
    assert _native.__all__ == ["__version__", "KelvoError", *SUBMODULES]
    assert _native.__doc__ == "KELVO Zudar Python 模块(原生扩展,由 __init__.py 导入并重新导出)"


def test_package_reexports_the_native_module():
    assert kelvo_zudar.__version__ == "0.11.0"
    assert kelvo_zudar.KelvoError is _native.KelvoError
    assert kelvo_zudar.backtest is _native.backtest


def test_kelvo_error_is_a_plain_exception_named_under_native():
    err = _native.KelvoError
    assert err.__module__ == "_native"
    assert err.__name__ == "KelvoError"
    assert err.__bases__ == (Exception,)
    assert err.__doc__ == ("Base class for all kelvo_zudar specific errors. Catch this to handle any kelvo_zudar "
                           "error uniformly: `except kelvo_zudar.KelvoError as e: ...`")
    assert not [c for c in (_native.backtest.BacktestError, _native.oms.OmsError) if issubclass(c, err)]


@pytest.mark.parametrize("name", SUBMODULES)
def test_submodules_have_bare_names_and_stay_out_of_sys_modules(name):
    sub = getattr(_native, name)
    assert sub.__name__ == name
    assert name not in sys.modules
    assert f"kelvo_zudar._native.{name}" not in sys.modules


def test_llm_children_are_separate_from_the_top_level_modules():
    assert _native.llm.trading is not _native.trading
    assert _native.llm.trajectory is not _native.trajectory
    assert _native.llm.trading.__name__ == "trading"
    assert _native.llm.swarm.__name__ == "swarm"
    assert sorted(dir(_native.llm.trading)) == sorted(dir(_native.trading))


def test_second_import_reuses_the_same_class_objects():
    again = fresh_native()
    assert again is not _native
    assert again.KelvoError is _native.KelvoError
    for name in SUBMODULES:
        first, second = getattr(_native, name), getattr(again, name)
        assert first is not second
        for attr in getattr(first, "__all__", []):
            if isinstance(getattr(first, attr), type):
                assert getattr(second, attr) is getattr(first, attr), f"{name}.{attr}"
