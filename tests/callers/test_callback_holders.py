"""Classes that call caller-supplied Python objects, under hostile callers: Ctrl-C and sys.exit() inside a callback,
a Ctrl-C delivered as a signal during a long computation, reference cycles through the held objects, daemon threads
that the interpreter ends at exit. Crash-prone reproducers run in a child interpreter."""
import gc
import signal
import subprocess
import sys
import weakref

import pytest

from kelvo_zudar._native import ensemble, explain, inference, llm, oms, risk, rl, tracker
from support.interpreter import child_env

onnx = pytest.importorskip("onnx")
from onnx import TensorProto, helper  # noqa: E402

OBS = ensemble.Observation([1.0, 2.0], [3.0], [0.5])
BAR = {"close": 1.0}


def identity_model(path, n=3):
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 1, n])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 1, n])
    model = helper.make_model(helper.make_graph([helper.make_node("Identity", ["x"], ["y"])], "g", [x], [y]),
                              opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.save(model, str(path))
    return str(path)


def reloader(path):
    config = inference.ModelConfig(path, inference.InferenceBackend.Onnx, inference.Device.cpu(), (1, 1, 3), 3)
    return inference.ModelHotReloader(inference.create_inference_engine(config, path))


# ---------------------------------------------------------------- interruptions inside callbacks

class Calls:
    """A callable that answers `answer` and raises `exc` on call number `at`."""

    def __init__(self, exc, at, answer):
        self.exc, self.at, self.answer, self.n = exc, at, answer, 0

    def __call__(self, *args):
        self.n += 1
        if self.n == self.at:
            raise self.exc
        return self.answer() if callable(self.answer) else self.answer

    def decide(self, bar):  # the trader protocol
        return self(bar)


class RaisingDict(dict):
    def __init__(self, exc):
        super().__init__(action_type="buy")
        self.exc = exc

    def __getitem__(self, key):
        raise self.exc


class RaisingFloat:
    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise self.exc


def shap(exc):
    model = Calls(exc, 3, [1.0])
    k = explain.KernelSHAP(model, [[0.0, 0.0, 0.0]], 100)
    return model, lambda: k.compute_shap([1.0, 2.0, 3.0]), lambda: model.n


def manager(exc, answer=None, method="predict"):
    ok = Calls(None, 0, {"action_type": "buy"})
    bad = Calls(exc, 1, answer) if answer is None else (lambda obs: answer(exc))
    after = Calls(None, 0, {"action_type": "buy"})
    m = ensemble.EnsembleManager(ensemble.HardVoteStrategy())
    for i, model in enumerate((ok, bad, after)):
        m.register_model(model, f"m{i}", ensemble.ModelType.PPO)
    call = (lambda: m.predict(OBS, 1)) if method == "predict" else (lambda: m.compute_diversity([OBS, OBS]))
    return m, call, lambda: (m.history_len(), after.n)


def stacking(exc):
    ok, bad = Calls(None, 0, {"action_type": "sell"}), Calls(exc, 1, {})
    s = ensemble.StackingEnsemble([(ok, "a", ensemble.ModelType.PPO), (bad, "b", ensemble.ModelType.DQN)],
                                  ensemble.MetaModel(1, 3))
    return s, lambda: s.predict(OBS), lambda: (ok.n, bad.n)


def voting(exc, answer=None):
    first = Calls(exc, 1, None) if answer is None else Calls(None, 0, None)
    if answer is not None:
        first.answer = lambda: answer(exc)
    after = Calls(None, 0, {"action": "buy", "confidence": 0.9})
    o = llm.swarm.VotingOrchestrator([first, after])
    return o, lambda: o.on_bar(BAR), lambda: after.n


def hot_reload(exc, tmp_path):
    r = reloader(identity_model(tmp_path / "m.onnx"))
    r.subscribe(Calls(exc, 1, None))
    return r, r.reload, r.version


CALLERS = {
    "KernelSHAP.compute_shap": (shap, 3),
    "EnsembleManager.predict": (manager, (0, 0)),
    "EnsembleManager.predict, answer lookup": (
        lambda exc: manager(exc, answer=RaisingDict), (0, 0)),
    "EnsembleManager.predict, confidence": (
        lambda exc: manager(exc, answer=lambda e: {"action_type": "buy", "confidence": RaisingFloat(e)}), (0, 0)),
    "EnsembleManager.compute_diversity": (lambda exc: manager(exc, method="diversity"), (0, 0)),
    "StackingEnsemble.predict": (stacking, (1, 1)),
    "VotingOrchestrator.on_bar": (voting, 0),
    "VotingOrchestrator.on_bar, confidence": (
        lambda exc: voting(exc, answer=lambda e: {"action": "buy", "confidence": RaisingFloat(e)}), 0),
    "ModelHotReloader.reload": (hot_reload, 1),  # the reload itself is complete
}


@pytest.mark.parametrize("exc_type", [KeyboardInterrupt, SystemExit])
@pytest.mark.parametrize("name", CALLERS)
def test_an_interruption_in_a_callback_stops_the_call_and_reaches_the_caller(name, exc_type, tmp_path):
    make, state_after = CALLERS[name]
    exc = exc_type()
    holder, call, state = make(exc, tmp_path) if make is hot_reload else make(exc)
    with pytest.raises(exc_type) as e:
        call()
    assert e.value is exc
    assert state() == state_after  # stopped at the call boundary: no later model called, nothing recorded
    assert holder is not None


class Interrupting:
    """A value whose conversions (to an index, to a float) raise `exc`."""

    def __init__(self, exc):
        self.exc = exc

    def __index__(self):
        raise self.exc

    def __float__(self):
        raise self.exc


class InterruptingBackend:
    def __init__(self, exc):
        self.exc = exc

    def chat(self, messages):
        raise self.exc


def trading_env():
    bars = [{"timestamp": i * 60_000, "open": c, "high": c, "low": c, "close": c, "volume": 10.0}
            for i, c in enumerate((100.0, 110.0, 105.0))]
    env = rl.TradingEnv(market_data=bars)
    env.reset()
    return env


# Calls that read a caller's value leniently (a value that fails to convert takes a default or a plain error):
# an interruption raised by the conversion is no such failure.
LENIENT_READS = {
    "ReActAgent.reason (back end)": lambda exc: llm.ReActAgent(InterruptingBackend(exc)).reason("q"),
    "oms enumeration ==": lambda exc: oms.Side.Buy == Interrupting(exc),
    "RiskReason.from_dict": lambda exc: risk.RiskReason.from_dict({"kind": "PositionLimitExceeded",
                                                                   "limit": Interrupting(exc)}),
    "TradingEnv.step": lambda exc: trading_env().step(Interrupting(exc)),
    "MemoryTracker.log_param": lambda exc: tracker.MemoryTracker().log_param("p", Interrupting(exc)),
}


@pytest.mark.parametrize("exc_type", [KeyboardInterrupt, SystemExit])
@pytest.mark.parametrize("name", LENIENT_READS)
def test_an_interruption_while_a_value_is_read_leniently_reaches_the_caller(name, exc_type):
    exc = exc_type()
    with pytest.raises(exc_type) as e:
        LENIENT_READS[name](exc)
    assert e.value is exc


def test_ordinary_exceptions_are_still_failing_models(tmp_path):
    model = Calls(ValueError(), 1, [1.0])
    assert len(explain.KernelSHAP(model, [[0.0]], 10).compute_shap([1.0])) == 1 and model.n == 2
    m, call, state = manager(ValueError())
    assert call().action_type == ensemble.ActionType.Buy and state() == (1, 1)
    o, call, _ = voting(RuntimeError())
    assert call()["votes"][0]["reasoning"] == "python callback error"
    r, call, version = hot_reload(ArithmeticError(), tmp_path)
    assert call() == 1


SIGINT_CHILD = """
import sys
from kelvo_zudar._native import explain
predictor = sys.argv[1]
calls = 0
def counting(x):
    global calls
    calls += 1
    if calls == 1:
        print("running", flush=True)
    return [sum(x)]
model = counting if predictor == "python" else list
k = explain.KernelSHAP(model, [[0.0] * 20], 5_000_000)
try:
    if predictor != "python":
        print("running", flush=True)
    k.compute_shap([1.0] * 20)
    print("finished", calls)
except KeyboardInterrupt:
    print("interrupted", calls)
"""


@pytest.mark.parametrize("predictor", ["python", "builtin"])
def test_ctrl_c_stops_a_long_shap_computation(predictor):
    proc = subprocess.Popen([sys.executable, "-c", SIGINT_CHILD, predictor], text=True, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=child_env())
    try:
        assert proc.stdout.readline() == "running\n"
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=120)  # a hang guard only: without the stop it runs for many minutes
    finally:
        proc.kill()
    assert proc.returncode == 0, err
    word, calls = out.split()
    assert word == "interrupted"
    assert int(calls) < 5_000_000


# ---------------------------------------------------------------- reference cycles

class Holder:
    """Refers to the native object that holds it (or its method)."""

    def __call__(self, *args):
        return [0.0]

    def decide(self, bar):
        return {}


def holds_shap(h):
    h.native = explain.KernelSHAP(h, [[0.0]], 4)


def holds_manager(h):
    h.native = ensemble.EnsembleManager(ensemble.SoftVoteStrategy())
    h.native.register_model(h.__call__, "m", ensemble.ModelType.PPO)


def holds_stacking(h):
    h.native = ensemble.StackingEnsemble([(h, "m", ensemble.ModelType.PPO)], ensemble.MetaModel(1, 3))


def holds_voting(h):
    h.native = llm.swarm.VotingOrchestrator([h])


HOLDERS = {"KernelSHAP": holds_shap, "EnsembleManager": holds_manager, "StackingEnsemble": holds_stacking,
           "VotingOrchestrator": holds_voting, "ModelHotReloader": None}


@pytest.mark.parametrize("name", HOLDERS)
def test_a_cycle_through_a_held_callable_is_collected(name, tmp_path):
    if name == "ModelHotReloader":
        path = identity_model(tmp_path / "m.onnx")

        def make(h):
            h.native = reloader(path)
            h.native.subscribe(h.__call__)
    else:
        make = HOLDERS[name]
    gc.collect()
    refs = []
    for _ in range(20):
        h = Holder()
        make(h)
        refs.append(weakref.ref(h))
        del h
    gc.collect()
    assert sum(r() is not None for r in refs) == 0


def test_a_collection_while_the_model_runs_leaves_the_computation_whole():
    def model(x):
        gc.collect()  # traverses the explainer while compute_shap holds it
        return [sum(x)]
    k = explain.KernelSHAP(model, [[0.0, 0.0]], 16)
    assert k.compute_shap([1.0, 2.0]) == pytest.approx([1.0, 2.0], abs=1e-3)


# ---------------------------------------------------------------- interpreter exit

DAEMON = """
import sys, threading, time
from kelvo_zudar._native import ensemble, explain, inference, llm, oms, risk, rl, tracker
path = sys.argv[1]
def busy(*args):
    [i for i in range(50)]
    return [1.0]
class Trader:
    def decide(self, bar):
        [i for i in range(50)]
        return {"action": "buy", "confidence": 0.5}
OBS = ensemble.Observation([1.0], [], [])
def shap():
    k = explain.KernelSHAP(busy, [[0.0, 0.0]], 64)
    while True: k.compute_shap([1.0, 1.0])
def manager():
    m = ensemble.EnsembleManager(ensemble.HardVoteStrategy())
    m.register_model(lambda o: (busy(), {"action_type": "buy"})[1], "m", ensemble.ModelType.PPO)
    while True: m.predict(OBS, 1)
def voting():
    o = llm.swarm.VotingOrchestrator([Trader(), Trader()])
    while True: o.on_bar({"close": 1.0})
config = inference.ModelConfig(path, inference.InferenceBackend.Onnx, inference.Device.cpu(), (1, 1, 3), 3)
reloader = inference.ModelHotReloader(inference.create_inference_engine(config, path))  # loaded before the threads
reloader.subscribe(busy)
def reload():
    while True: reloader.reload()
for work in (shap, manager, voting, reload):
    threading.Thread(target=work, daemon=True).start()
time.sleep(0.2)
print("main done")
"""


def test_daemon_threads_inside_callbacks_do_not_crash_the_interpreter_exit(tmp_path):
    path = identity_model(tmp_path / "m.onnx")
    for _ in range(5):
        out = subprocess.run([sys.executable, "-c", DAEMON, path], capture_output=True, text=True, env=child_env())
        assert (out.returncode, out.stdout) == (0, "main done\n"), out.stderr[-2000:]


ENDED_IN_A_CALLBACK = """
import ctypes, os, sys, threading, time
from kelvo_zudar._native import ensemble, explain, inference, llm
name, path = sys.argv[1:]
libc = ctypes.CDLL(None)
seen, inside = [], []
def counts():
    return [sys.getrefcount(o) for o in seen]
def end_thread(*objs):
    seen.extend(objs + given)
    inside.extend(counts())
    libc.pthread_exit(None)  # a foreign call gives the lock up: the thread ends without it, as at interpreter exit
class Model:
    def __call__(self, x):
        end_thread(self, x, holder)
    def decide(self, bar):
        end_thread(self, bar, holder)
def on_reload(path, version):
    end_thread(on_reload, path, version, holder)
model = Model()
given = (ensemble.Observation([1.0], [], []),)
if name == "KernelSHAP":
    holder, given = explain.KernelSHAP(model, [[0.0]], 4), ([1.0],)
    work = lambda: holder.compute_shap(*given)
elif name == "EnsembleManager":
    holder = ensemble.EnsembleManager(ensemble.SoftVoteStrategy())
    holder.register_model(model, "m", ensemble.ModelType.PPO)
    work = lambda: holder.predict(*given, 1)
elif name == "StackingEnsemble":
    holder = ensemble.StackingEnsemble([(model, "m", ensemble.ModelType.PPO)], ensemble.MetaModel(1, 3))
    work = lambda: holder.predict(*given)
elif name == "VotingOrchestrator":
    holder, given = llm.swarm.VotingOrchestrator([model]), ({"close": 1.0},)
    work = lambda: holder.on_bar(*given)
else:
    config = inference.ModelConfig(path, inference.InferenceBackend.Onnx, inference.Device.cpu(), (1, 1, 3), 3)
    holder, given = inference.ModelHotReloader(inference.create_inference_engine(config, path)), ()
    holder.subscribe(on_reload)
    work = holder.reload
thread = threading.Thread(target=work, daemon=True)
thread.start()
while os.path.exists(f"/proc/self/task/{thread.native_id}"):  # gone once its unwind has finished
    time.sleep(0.001)
print(inside)
print(counts(), flush=True)
os._exit(0)  # the ended thread's interpreter state is left as it was: the exit is not what this checks
"""


@pytest.mark.parametrize("name", ["KernelSHAP", "EnsembleManager", "StackingEnsemble", "VotingOrchestrator",
                                  "ModelHotReloader"])
def test_a_thread_ended_inside_a_callback_leaves_every_reference_count_as_it_was(name, tmp_path):
    # The unwind of the ended thread runs without the interpreter lock: it may neither add nor drop a reference to
    # the callable, its arguments, the caller's arguments or the native object (the references it held are leaked).
    path = identity_model(tmp_path / "m.onnx")
    out = subprocess.run([sys.executable, "-c", ENDED_IN_A_CALLBACK, name, path], capture_output=True, text=True,
                         env=child_env(), timeout=120)  # a hang guard only
    assert out.returncode == 0, out.stderr[-2000:]
    inside, after = out.stdout.splitlines()
    assert after == inside


OPENSSL_AT_EXIT = """
import ctypes, os, sys, threading
from kelvo_zudar._native import compliance
n, storage = int(sys.argv[1]), sys.argv[2]
config = compliance.ComplianceConfig("acc", "USDT", 100_000.0, 1_000_000.0, 0.4, 7, ["SEC"])
module = compliance.ComplianceModule(config, storage)
trade = {"strategy_id": "s", "symbol": "BTC", "side": "buy", "quantity": 1.0, "price": 1.0, "fee": 0.0,
         "fee_currency": "USDT", "exchange": "X", "execution_time": "2024-05-17T10:00:00Z"}
libc = ctypes.CDLL(None)
libc.__cxa_atexit.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
r, w = os.pipe()
ready = threading.Barrier(n + 1)
def work():
    module.record_trade(trade)  # its trade and order ids come from OpenSSL's generator, which keeps per-thread state
    ready.wait()
    libc.read(r, ctypes.create_string_buffer(1), 1)  # waits without the interpreter lock until the pipe closes
for _ in range(n):
    threading.Thread(target=work, daemon=True).start()
ready.wait()
# An exit handler of the process closes the pipe: every thread wakes and is ended while the handlers registered
# before this one (OpenSSL's own among them, when it has one) still run.
libc.__cxa_atexit(ctypes.cast(libc.close, ctypes.c_void_p), w, None)
print("main done")
"""


def test_threads_ended_during_the_exit_handlers_do_not_race_openssl(tmp_path):
    # When OpenSSL's own exit handler ran, it freed every thread's OpenSSL state while the threads being ended freed
    # their own: about one child in eight died with a double free or a crash in OpenSSL's lock.
    runs = [subprocess.Popen([sys.executable, "-c", OPENSSL_AT_EXIT, "128", str(tmp_path / f"s{i}")],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=child_env())
            for i in range(16)]
    for child in runs:
        out, err = child.communicate()
        assert (child.returncode, out) == (0, "main done\n"), err[-2000:]


FIRST_LOAD = """
import sys, threading, time
from kelvo_zudar._native import inference
path, delay = sys.argv[1], float(sys.argv[2])
config = inference.ModelConfig(path, inference.InferenceBackend.Onnx, inference.Device.cpu(), (1, 1, 3), 3)
def spin():
    while True: [i for i in range(100)]
threading.Thread(target=spin, daemon=True).start()
threading.Thread(target=lambda: inference.create_inference_engine(config, path), daemon=True).start()
time.sleep(delay)
print("main done")
"""


@pytest.mark.parametrize("delay", ["0", "0.001", "0.005"])
def test_the_first_engine_load_in_a_daemon_thread_does_not_crash_the_interpreter_exit(delay, tmp_path):
    # The first load searches for the runtime with Python code; the interpreter may end the thread meanwhile.
    path = identity_model(tmp_path / "m.onnx")
    for _ in range(6):
        out = subprocess.run([sys.executable, "-c", FIRST_LOAD, path, delay], capture_output=True, text=True,
                             env=child_env())
        assert (out.returncode, out.stdout) == (0, "main done\n"), out.stderr[-2000:]
