"""Every class of the module reports the name it is registered under: plain classes are bare names in the module
"builtins" (repr "<class 'Name'>"), while the exception classes and the llm and defi classes carry their dotted
names."""
import subprocess
import sys

import pytest
from support.classes import all_classes

from kelvo_zudar import _native


CLASSES = all_classes()


def dotted_module(cls, path):
    """The module a class's dotted type name gives it, or None for a bare name."""
    if cls is _native.KelvoError:
        return "_native"
    submodule = path.split(".")[1]
    if issubclass(cls, BaseException) or submodule == "defi" or path.count(".") == 2 and submodule == "llm":
        return f"kelvo_zudar._native.{submodule}"
    return None


def test_the_walk_reaches_every_submodule_and_child_module():
    paths = {path for _, path in CLASSES}
    assert len(CLASSES) > 150
    for expected in ("_native.backtest.BacktestEngine", "_native.llm.swarm.AgentRole",
                     "_native.llm.trading.TradingMetrics", "_native.harness.AuditChain", "_native.defi.Chain",
                     "_native.llm.Tool", "_native.rl.TradingEnv"):
        assert expected in paths


@pytest.mark.parametrize("cls,path", CLASSES, ids=[path for _, path in CLASSES])
def test_class_reports_its_registered_name(cls, path):
    name = path.rsplit(".", 1)[1]
    module = dotted_module(cls, path)
    assert cls.__name__ == cls.__qualname__ == name
    if module is None:
        assert cls.__module__ == "builtins"
        assert repr(cls) == f"<class '{name}'>"
    else:
        assert cls.__module__ == module
        assert repr(cls) == f"<class '{module}.{name}'>"


@pytest.mark.parametrize("make,name", [
    (lambda: _native.backtest.BacktestEngine(1000.0), "BacktestEngine"),
    (lambda: _native.llm.trading.TradingMetrics(), "TradingMetrics"),
    (lambda: _native.data.DataService(), "DataService"),
])
def test_default_instance_repr_uses_the_bare_name(make, name):
    text = object.__repr__(make())
    assert text.startswith(f"<{name} object at 0x")


def test_classes_are_named_without_warnings_in_a_fresh_interpreter():
    # Class creation happens at import: a warning raised as an error there would fail the import.
    code = "import warnings; warnings.simplefilter('error'); import kelvo_zudar._native as n; print(n.rl.__all__[0])"
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""
