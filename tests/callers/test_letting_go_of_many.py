"""Letting go of many references at once is a loop: however many objects a holder held, dropping it takes the same
stack and the same interpreter recursion depth, every finaliser runs to its end, and a finaliser that calls back
into the package still gets what a call gets (a long run of callbacks holds one answer at a time, and nothing
outlives the call). Each case runs in a child interpreter, where a stack overflow ends only the child."""
import subprocess
import sys

import pytest

from support.interpreter import child_env

PRELUDE = r'''
import gc, sys, threading, weakref
from kelvo_zudar._native import ensemble, explain, llm

def holder(n, make):  # one of our objects that alone holds n objects
    return llm.swarm.VotingOrchestrator([make() for _ in range(n)])
'''

CASES = {
    "a million of our own objects dropped by their holder": r'''
h = holder(1_000_000, ensemble.HardVoteStrategy)
del h
print("done")
''',
    "100,000 of our own objects dropped on a thread with a 512 KiB stack": r'''
threading.stack_size(512 * 1024)
def drop():
    h = holder(100_000, ensemble.HardVoteStrategy)
    del h
    print("done")
t = threading.Thread(target=drop)
t.start()
t.join()
''',
    "5,000 finalisers that call the package all complete": r'''
reported = []
sys.unraisablehook = reported.append
finished = 0
class Caller:
    def __del__(self):
        global finished
        llm.swarm.VotingOrchestrator([])
        finished += 1
h = holder(5_000, Caller)
del h
assert not reported, [str(r.exc_value) for r in reported[:3]]
assert finished == 5_000, finished
print("done")
''',
    "a finaliser's run of callbacks holds one answer at a time, and none after its call": r'''
gc.disable()  # only the native code's own releases count here
alive = most = calls = 0
def gone():
    global alive
    alive -= 1
class Answer(list):
    pass
def model(x):
    global alive, most, calls
    calls += 1
    most = max(most, alive)
    alive += 1
    answer = Answer([0.5])
    weakref.finalize(answer, gone)
    return answer
seen = []
class Explainer:
    def __del__(self):
        explain.KernelSHAP(model, [[0.0] * 12], 4_000).compute_shap([1.0] * 12)
        seen.append((calls, most, alive))
h = holder(3, Explainer)
del h
assert len(seen) == 3, seen
for calls_so_far, most_alive, left in seen:
    assert calls_so_far >= 2_000 and most_alive <= 1 and left == 0, seen
print("done")
''',
}


@pytest.mark.parametrize("case", list(CASES))
def test_letting_go_of_many_references_runs_every_finaliser_on_a_stack_that_does_not_grow(case):
    out = subprocess.run([sys.executable, "-c", PRELUDE + CASES[case]], capture_output=True, text=True,
                         env=child_env(), timeout=300)
    assert (out.returncode, out.stdout, out.stderr) == (0, "done\n", "")
