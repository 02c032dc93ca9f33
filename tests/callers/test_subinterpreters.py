"""The package in sub-interpreters that share the main interpreter's lock: the end of one is not the process's exit,
and a thread running a sub-interpreter holds the lock like any other. So no reference that native code lets go of
leaks because a sub-interpreter came or went. Each case runs in a child interpreter."""
import subprocess
import sys

import pytest

from support.interpreter import child_env

pytest.importorskip("_testcapi")

# A holder's callable is gone as soon as the holder is (the collector is off: only the native release counts).
# Prints how many of 1,000 callables outlived their holder.
COUNT_LEAKS = r'''
import gc, os, weakref
from kelvo_zudar._native import llm
class Model:
    def decide(self, bar):
        return {}
gc.disable()
leaked = 0
for _ in range(1000):
    m = Model()
    gone = weakref.ref(m)
    h = llm.swarm.VotingOrchestrator([m])
    del m, h
    leaked += gone() is not None
gc.enable()
os.write(1, b"leaked %d\n" % leaked)
'''

# A sub-interpreter imports the package first and ends while it holds one of our objects.
ENDS_HOLDING = r'''
from kelvo_zudar._native import llm
class Trader:
    def decide(self, bar):
        return {}
kept = llm.swarm.VotingOrchestrator([Trader()])
'''

CASES = {
    "after a sub-interpreter ended holding one of our objects": f'''
import _testcapi
assert _testcapi.run_in_subinterp({ENDS_HOLDING!r}) == 0
{COUNT_LEAKS}
''',
    "in a sub-interpreter run by an exit handler, after the main interpreter began to exit": f'''
import atexit, _testcapi
atexit.register(_testcapi.run_in_subinterp, {COUNT_LEAKS!r})  # runs after the package's own exit handler
import kelvo_zudar._native
''',
}


@pytest.mark.parametrize("case", list(CASES))
def test_no_release_leaks_because_of_a_sub_interpreter(case):
    out = subprocess.run([sys.executable, "-c", CASES[case]], capture_output=True, text=True, env=child_env(),
                         timeout=120)
    assert (out.returncode, out.stdout, out.stderr) == (0, "leaked 0\n", "")
