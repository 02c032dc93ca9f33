"""Scenarios that start a swarm's threads run in a child process with a time limit: a hang fails the test instead of
stopping the suite. The child's scenario fills the dict `out`, which comes back parsed."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

PREAMBLE = """
import json, time
from kelvo_zudar._native import llm
s = llm.swarm
t = llm.trading

def wait_for(pred, limit=20.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.002)
    return pred()

def mock_tools(mode="direct"):
    b = t.MockTradingBackend()
    q = t.QueryPortfolioTool(b)
    return s.TradingTools(t.PlaceOrderTool(b, mode, t.RiskLimits()), q), q

def btc_position(q):
    return [p["quantity"] for p in q.execute()["positions"] if p["symbol"] == "BTC-USDT"][0]

out = {}
"""


@pytest.fixture
def swarm_child():
    def run(body, limit=60):
        code = PREAMBLE + textwrap.dedent(body) + "\nprint(json.dumps(out))\n"
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
        try:
            done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=limit, env=env)
        except subprocess.TimeoutExpired:
            pytest.fail(f"swarm scenario did not finish within {limit} s")
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout.strip().splitlines()[-1])

    return run
