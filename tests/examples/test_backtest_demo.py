import pathlib
import subprocess
import sys

from support.interpreter import child_env

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_the_main_job_runs_a_backtest_and_prints_its_result():
    env = child_env()
    out = subprocess.run([sys.executable, str(ROOT / "examples" / "backtest_demo.py")], capture_output=True,
                         text=True, env=env, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("RunResult(events=")
    assert "final NAV" in out.stdout and "Sharpe" in out.stdout
