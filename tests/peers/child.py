"""Runs a client in a child interpreter, so a crash or a runaway allocation cannot take the test session with it,
and reports how much memory the child needed at its peak."""
import json
import os
import subprocess
import sys
import textwrap

_TAIL = """
import asyncio as _asyncio, inspect as _inspect, json as _json
try:
    _value = _asyncio.run(main()) if _inspect.iscoroutinefunction(main) else main()
except Exception as _e:
    _value = [type(_e).__name__, *[str(a) for a in _e.args]]
# The child's own high-water mark: getrusage's ru_maxrss would carry the figure of the process it was forked from
# (the test session) across the exec.
with open("/proc/self/status") as _f:
    _peak_kb = next(int(_l.split()[1]) for _l in _f if _l.startswith("VmHWM:"))
print(_json.dumps({"outcome": _value, "peak_kb": _peak_kb}))
"""


def run_child(source, timeout=180):
    """Runs `source`, which defines `main()` (plain or async), in a new interpreter with this one's environment.
    Returns (outcome, peak resident memory in MiB): outcome is main's result (JSON round trip), or for an exception
    [type name, *args as text]. A child that dies fails the test with its exit status and the end of its stderr."""
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(source) + _TAIL], capture_output=True, text=True,
                          timeout=timeout)
    assert proc.returncode == 0, f"child exited with {proc.returncode}: {proc.stderr[-3000:]}"
    out = json.loads(proc.stdout.strip().splitlines()[-1])
    return out["outcome"], out["peak_kb"] / 1024


# Under the sanitizer run (scripts/test.sh --asan) resident memory also counts the sanitizer's shadow memory and
# quarantine, so peak figures are compared only in ordinary runs; the behaviour under a hostile body is checked in both.
PEAKS_COMPARED = not os.environ.get("KELVO_ASAN")


def within(peak_mib, limit_mib):
    """Whether a child's peak stayed below the limit (always, under the sanitizer run)."""
    return peak_mib < limit_mib or not PEAKS_COMPARED
