"""Recursive Python<->JSON conversions stay bounded even when a package raises the interpreter's recursion limit."""
import subprocess
import sys

import kelvo_zudar

CODE = """
import sys
sys.setrecursionlimit(200000)   # some packages do this on import
from kelvo_zudar.trading import MockTradingBackend, PlaceOrderTool, RiskLimits
tool = PlaceOrderTool(MockTradingBackend(), "direct", RiskLimits.permissive())
deep = []
for _ in range(100000):
    deep = [deep]
try:
    tool.execute({"symbol": "BTC-USDT", "side": "buy", "quantity": 1.0, "extras": deep})
except RecursionError as e:
    print("RecursionError", "maximum recursion depth exceeded" in str(e))
"""


def test_deep_value_is_refused_not_a_crash_under_a_raised_recursion_limit():
    root = str(__import__("pathlib").Path(kelvo_zudar.__file__).parents[1])
    out = subprocess.run([sys.executable, "-c", CODE], capture_output=True, text=True, timeout=120,
                         env={"PYTHONPATH": root, "PATH": "/usr/bin:/bin"})
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.strip() == "RecursionError True"
