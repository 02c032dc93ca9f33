"""Runs a client in a child interpreter, so a crash or a runaway allocation cannot take the test session with it,
and reports how much memory the child needed at its peak."""
import json
import os
import signal
import subprocess
import sys
import textwrap
import time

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


_INTERRUPTED = """
import time as _time
print("ready", flush=True)
_start = _time.monotonic()
try:
    _outcome = type(call()).__name__
except KeyboardInterrupt:
    _outcome = "KeyboardInterrupt"
print(json.dumps({"outcome": _outcome, "seconds": _time.monotonic() - _start, "after": after()}))
"""


def run_interrupted(source, after_seconds=0.3, timeout=180):
    """Runs `source`, which defines `call()` and `after()`, in a new interpreter with this one's environment, and
    presses Ctrl-C (SIGINT to the child) `after_seconds` into `call()`. Returns (outcome, seconds, after):
    "KeyboardInterrupt" when the call raised it, else the type name of its result; how long the call took; what
    `after()` returned once the call was over (JSON round trip)."""
    proc = subprocess.Popen([sys.executable, "-c", "import json\n" + textwrap.dedent(source) + _INTERRUPTED],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        ready = proc.stdout.readline()
        if ready == "ready\n":
            time.sleep(after_seconds)
            proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=timeout)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert ready == "ready\n" and proc.returncode == 0, f"child exited with {proc.returncode}: {err[-3000:]}"
    got = json.loads(out.strip().splitlines()[-1])
    return got["outcome"], got["seconds"], got["after"]
