"""Every public callable of every submodule, called with hostile arguments in a child interpreter (fuzz_child.py):
the child never dies by a signal, never hangs, and no call raises anything but an ordinary exception.

The seed and the time budget are fixed (KELVO_FUZZ_SEED, KELVO_FUZZ_SECONDS change them for a longer hunt). The
child runs in a private network namespace, so no fuzzed address reaches any network, in a scratch directory with
bounded memory and file sizes."""
import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from support.interpreter import child_env

HERE = pathlib.Path(__file__).resolve().parent
SEED = int(os.environ.get("KELVO_FUZZ_SEED", "41"))
SECONDS = float(os.environ.get("KELVO_FUZZ_SECONDS", "60"))


def private_network():
    """The command prefix that runs a child without any network, or None where this system cannot."""
    if shutil.which("unshare") is None:
        return None
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True)
    return ["unshare", "-n"] if probe.returncode == 0 else None


def test_hostile_arguments_never_crash_hang_or_escape_as_non_exceptions(tmp_path):
    prefix = private_network()
    if prefix is None:
        pytest.skip("needs a private network namespace (unshare -n): fuzzed addresses must not reach a network")
    summary, progress = tmp_path / "summary.json", tmp_path / "progress.txt"
    work = tmp_path / "work"
    work.mkdir()
    env = child_env(HOME=str(work), PYTHONWARNINGS="ignore", NO_PROXY="", no_proxy="")
    for name in ("HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"):
        env[name] = "http://127.0.0.1:9"  # and should a namespace ever leak, nothing listens there
    cmd = prefix + [sys.executable, str(HERE / "fuzz_child.py"), str(SEED), str(SECONDS), str(summary), str(progress)]
    proc = subprocess.Popen(cmd, cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        _, err = proc.communicate(timeout=SECONDS + 120)  # a hang guard, not a speed figure
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        pytest.fail(f"the child hung; last call: {last_call(progress)}")
    assert proc.returncode >= 0, f"killed by signal {-proc.returncode}; last call: {last_call(progress)}\n{err[-3000:]}"
    assert proc.returncode == 0, f"last call: {last_call(progress)}\n{err[-3000:]}"
    result = json.loads(summary.read_text())
    assert result["findings"] == []
    assert result["calls"] > result["callables"]  # every callable had its turn at least once on average
    never = [label for label in result["never_called"] if label.rsplit(".", 1)[0] not in KNOWN_UNREACHED]
    assert never == [], never


def last_call(progress):
    try:
        lines = progress.read_text(errors="replace").splitlines()
    except FileNotFoundError:
        return "<none>"
    return lines[-1] if lines else "<none>"


# Classes whose instances only calls with sound, connected inputs return (a finished auction, a loaded dataset, an
# explanation of a real decision, a chain's answer, ...): random arguments do not reach their methods within the
# budget, so a round without one of them is no failure.
KNOWN_UNREACHED = {
    "backtest.ArbitrageOpportunity", "backtest.AuctionResult", "backtest.RunStats", "data.Dataset",
    "defi.RiskCheckResult", "defi.SwapRoute", "defi.TokenInfo", "ensemble.ActionProbabilities",
    "explain.ActionAttribution", "explain.CounterfactualExplanation", "explain.DecisionReport",
    "explain.Explanation", "oms.Position",
}
