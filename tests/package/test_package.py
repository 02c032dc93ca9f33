"""The package around the extension: public submodule paths, the README's examples and the generated type stubs."""
import ast
import importlib.util
import inspect
import keyword
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

import kelvo_zudar
from kelvo_zudar import _native
from support.interpreter import child_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
PKG = pathlib.Path(kelvo_zudar.__file__).parent


def run_child(code, **kw):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=child_env(), timeout=120,
                          **kw)


def public_modules():
    """(dotted path under kelvo_zudar, native module) for every submodule and child module."""
    out = []
    for name in _native.__all__:
        mod = getattr(_native, name)
        if inspect.ismodule(mod):
            out.append((name, mod))
            out += [(f"{name}.{c}", getattr(mod, c)) for c in getattr(mod, "__all__", [])
                    if inspect.ismodule(getattr(mod, c))]
    return out


def test_every_submodule_imports_by_its_public_path_in_both_forms():
    lines = []
    for path, mod in public_modules():
        lines.append(f"import kelvo_zudar.{path} as m; import importlib")
        lines.append(f"assert m is importlib.import_module('kelvo_zudar.{path}')")
        names = [n for n in getattr(mod, "__all__", []) if not inspect.ismodule(getattr(mod, n))]
        if names:
            lines.append(f"from kelvo_zudar.{path} import {names[0]} as first")
            lines.append(f"from kelvo_zudar._native import {path.split('.')[0]} as nat")
            lines.append(f"assert first is nat{''.join('.' + p for p in path.split('.')[1:])}.{names[0]}")
            lines.append(f"assert m.__all__ == {list(mod.__all__)!r}")
    out = run_child("\n".join(lines) + "\nprint('ok')")
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


def test_the_extension_module_keeps_its_own_surface():
    assert kelvo_zudar.__all__ == list(_native.__all__)
    assert _native.backtest.__name__ == "backtest"
    assert "kelvo_zudar._native.backtest" not in sys.modules


def readme_python_blocks():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    return re.findall(r"```python\n(.*?)```", text, flags=re.S)


def test_the_readme_code_blocks_run_in_order():
    blocks = readme_python_blocks()
    assert len(blocks) >= 3
    out = run_child("\n".join(blocks), cwd=ROOT)
    assert out.returncode == 0, out.stderr
    assert "100.0 True" in out.stdout and "{'USDT': '949.95'}" in out.stdout
    assert "you asked: BTC? 1 16\nTokenMeter(calls=0, tokens=0, cost=$0.0000)\n" in out.stdout  # the agent's block


def stub_names(path):
    tree = ast.parse(path.read_text(encoding="utf-8"))
    top, classes = set(), {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            top.add(node.name)
            members = set()
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    members.add(item.name)
                elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
                    members.add(item.target.id)
            classes[node.name] = members
        elif isinstance(node, ast.FunctionDef):
            top.add(node.name)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            top.add(node.target.id)
        elif isinstance(node, ast.ImportFrom):
            top.update(a.asname or a.name for a in node.names)
    return top, classes


def native_stub_file(path):
    parts = path.split(".")
    base = PKG / "_native"
    if (base / parts[0]).is_dir():
        return base / parts[0] / ("__init__.pyi" if len(parts) == 1 else f"{parts[1]}.pyi")
    return base / f"{parts[0]}.pyi"


@pytest.mark.parametrize("path,mod", public_modules(), ids=[p for p, _ in public_modules()])
def test_stubs_cover_every_public_name_and_member(path, mod):
    top, classes = stub_names(native_stub_file(path))
    for name in getattr(mod, "__all__", []):
        assert name in top, f"{path}.{name} missing from the stubs"
        obj = getattr(mod, name)
        if inspect.isclass(obj):
            for attr in obj.__dict__:
                if not attr.startswith("__") and not keyword.iskeyword(attr):
                    assert attr in classes[name], f"{path}.{name}.{attr} missing from the stubs"


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is a test-only dependency")
def test_mypy_accepts_the_stubs_and_catches_a_misspelt_name(tmp_path):
    good = tmp_path / "good.py"
    good.write_text(textwrap.dedent("""
        from kelvo_zudar.backtest import BacktestEngine, L1MatchingEngine
        import kelvo_zudar.oms as oms
        engine = BacktestEngine(100_000.0).with_fee_config(0.0005)
        book = L1MatchingEngine()
        depth = book.depth(levels=5)
        manager = oms.OrderManager()
    """))
    bad = tmp_path / "bad.py"
    bad.write_text("from kelvo_zudar.backtest import L1MatchingEngin\n")
    env = dict(os.environ, MYPYPATH=str(PKG.parent))
    cmd = [sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", str(tmp_path / ".mypy")]
    ok = subprocess.run(cmd + ["kelvo_zudar", str(good)], capture_output=True, text=True, env=env,
                        cwd=PKG.parent, timeout=300)
    assert ok.returncode == 0, ok.stdout + ok.stderr
    refused = subprocess.run(cmd + [str(bad)], capture_output=True, text=True, env=env, cwd=PKG.parent, timeout=300)
    assert refused.returncode == 1 and "L1MatchingEngin" in refused.stdout



def test_child_interpreters_of_the_suite_import_the_package_under_test():
    # A child that put the source tree's python/ folder first would run another build than the one under test (the
    # sanitizer run's copy, an installed package): children take support.interpreter.child_env instead.
    tests = ROOT / "tests"
    source_tree = re.compile(r"""/\s*["']python["']|["']python["']\s*\)|parents\[\d\]\s*/\s*["']python""")
    offenders = [f"{p.relative_to(tests)}:{n}" for p in sorted(tests.rglob("*.py"))
                 for n, line in enumerate(p.read_text(encoding="utf-8").splitlines(), 1) if source_tree.search(line)]
    assert offenders == []
