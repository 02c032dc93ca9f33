"""Interpreter exit while daemon threads are inside Python code that native code called. At exit the interpreter ends
each daemon thread that asks for the lock again with a forced unwind through every native frame on its stack: nothing
on that way may touch a reference count, and no handler may swallow the unwind. Each row puts four daemon threads
into one such path with Python code that never returns on its own (it keeps giving the lock up and taking it back),
or has them loop on a call that runs a library's Python code; the main thread then ends. Letting go of the last
reference to an object runs its finaliser and its weak references' callbacks, Python code too: the release rows have
native code let go of an answer, a held callable or a failure whose finaliser never returns. Each run is a child
interpreter, with the debug memory allocator (which ends the process on a release without the lock), that must end
normally, print only "main done" and write nothing to stderr but what the path itself reports there."""
import os
import re
import subprocess
import sys
import time
from pathlib import Path

import pytest

from peers.fixture import PROXY_VARIABLES
from support.interpreter import child_env

RUNS = 8

SCRIPT = r'''
import asyncio, gc, sys, threading, time, weakref
from datetime import datetime, timedelta, timezone, tzinfo
chosen, given = sys.argv[1], sys.argv[2]

inside = set()  # threads that reached the path (set.add holds under the lock)

def enter():
    inside.add(threading.get_ident())

def block(*args, **kwargs):  # never returns: sleeps in small steps, giving the lock up and taking it back
    enter()
    while True:
        time.sleep(0.0005)

class Float:  # a number whose float conversion never returns
    def __float__(self): block()

class Index:  # an integer whose index conversion never returns
    def __index__(self): block()

class Text:  # a value whose str() never returns
    def __str__(self): block()

class Failure(Exception):  # a failure whose text never comes
    def __str__(self): block()

class ConversionFailure(TypeError):  # an argument's conversion failure, whose text the call layer reads
    def __str__(self): block()

class FailingFloat:
    def __float__(self): raise ConversionFailure()

def fail(*args, **kwargs):
    raise Failure()

ROWS = {}
INSIDE = {}  # threads that must reach the path, where fewer than four can

def row(name, needs=None, inside=4):  # needs: the fixture whose value the test passes as `given`
    def add(setup):
        ROWS[name] = setup
        INSIDE[name] = inside
        return setup
    return add

# ---- controls: callbacks that go through the call layer

@row("EnsembleManager model blocks")
def _():
    from kelvo_zudar._native import ensemble
    def work():
        m = ensemble.EnsembleManager(ensemble.HardVoteStrategy())
        m.register_model(block, "m", ensemble.ModelType.PPO)
        m.predict(ensemble.Observation([1.0], [], []), 1)
    return work

@row("KernelSHAP model blocks")
def _():
    from kelvo_zudar._native import explain
    return lambda: explain.KernelSHAP(block, [[0.0, 0.0]], 16).compute_shap([1.0, 1.0])

@row("VotingOrchestrator trader blocks")
def _():
    from kelvo_zudar._native import llm
    class Trader:
        decide = staticmethod(block)
    return lambda: llm.swarm.VotingOrchestrator([Trader()]).on_bar({"close": 1.0})

# ---- values read from answers and arguments

def ensemble_answer(answer):
    from kelvo_zudar._native import ensemble
    def work():
        m = ensemble.EnsembleManager(ensemble.HardVoteStrategy())
        m.register_model(lambda obs: answer(), "m", ensemble.ModelType.PPO)
        m.predict(ensemble.Observation([1.0], [], []), 1)
    return work

@row("EnsembleManager answer confidence __float__ blocks")
def _():
    return ensemble_answer(lambda: {"action_type": "buy", "confidence": Float()})

@row("VotingOrchestrator trader confidence __float__ blocks")
def _():
    from kelvo_zudar._native import llm
    class Trader:
        def decide(self, bar):
            return {"action": "buy", "confidence": Float()}
    return lambda: llm.swarm.VotingOrchestrator([Trader()]).on_bar({"close": 1.0})

@row("VotingOrchestrator risk_config __float__ blocks")
def _():
    from kelvo_zudar._native import llm
    class Trader:
        def decide(self, bar):
            return {}
    return lambda: llm.swarm.VotingOrchestrator([Trader()], {"max_position": Float()})

ORDER = {"id": 1, "instrument": {"kind": "spot", "base": "BTC", "quote": "USDT"}, "side": "buy", "type": "market",
         "quantity": 1.0, "tif": "gtc"}

@row("ImpactedMatchingEngine model answer __float__ blocks")
def _():
    from kelvo_zudar._native import backtest as bt
    class Model:
        def compute_impact(self, quantity, side, book):
            return {"instantaneous": Float()}
    def work():
        e = bt.ImpactedMatchingEngine("linear", 0.1, permanent_decay=0.0)
        e.with_custom_model(Model())
        e.submit(dict(ORDER, side="sell", type="limit", price=100.0))
        e.submit(dict(ORDER, id=2))
    return work

def python_matcher(answer):
    from kelvo_zudar._native import backtest as bt
    class Matcher:
        def submit(self, order):
            return answer()
    def work():
        e = bt.BacktestEngine(10_000.0)
        e.with_matching_engine(Matcher())
        e.push_event({"type": "order_submitted", "timestamp_ns": 1, "order": ORDER})
        e.run()
    return work

@row("BacktestEngine Python matcher remaining_quantity __float__ blocks")
def _():
    return python_matcher(lambda: {"fills": [], "remaining_quantity": Float()})

@row("BacktestEngine Python matcher fill price __float__ blocks")
def _():
    return python_matcher(lambda: {"fills": [{"fill_id": 0, "taker_order_id": 1, "maker_order_id": 9,
                                              "price": Float(), "quantity": 1.0, "taker_side": "buy"}]})

def env_step(action, **space):
    from kelvo_zudar.rl import TradingEnv
    bars = [{"timestamp": i, "open": 1.0, "high": 1.0, "low": 1.0, "close": 1.0, "volume": 1.0} for i in range(5)]
    def work():
        env = TradingEnv(market_data=bars, **space)
        env.reset()
        env.step(action())
    return work

@row("TradingEnv.step discrete action __index__ blocks")
def _():
    return env_step(Index, action_space={"type": "discrete", "n_quantity_bins": 3})

@row("TradingEnv.step continuous action __float__ blocks")
def _():
    return env_step(lambda: [Float()])

@row("MemoryTracker.log_param value __float__ blocks")
def _():
    from kelvo_zudar._native import tracker
    return lambda: tracker.MemoryTracker().log_param("k", Float())

@row("MemoryTracker.log_param value __index__ blocks")
def _():
    from kelvo_zudar._native import tracker
    return lambda: tracker.MemoryTracker().log_param("k", Index())

@row("argument conversion: float parameter __float__ blocks")
def _():
    from kelvo_zudar._native import tracker
    return lambda: tracker.MemoryTracker().log_metric("k", Float(), 0)

@row("argument conversion: integer parameter __index__ blocks")
def _():
    from kelvo_zudar._native import tracker
    return lambda: tracker.MemoryTracker().log_metric("k", 1.0, Index())

# ---- texts of failures

@row("argument conversion failure text blocks")
def _():
    from kelvo_zudar._native import tracker
    return lambda: tracker.MemoryTracker().log_metric("k", FailingFloat(), 0)

@row("KernelSHAP model failure text blocks")
def _():
    from kelvo_zudar._native import explain
    return lambda: explain.KernelSHAP(fail, [[0.0, 0.0]], 16).compute_shap([1.0, 1.0])

@row("EnsembleManager model failure text blocks")
def _():
    return ensemble_answer(fail)

@row("BacktestEngine Python matcher failure printed by a sys.excepthook that blocks")
def _():
    sys.excepthook = block
    return python_matcher(fail)

@row("ModelHotReloader subscriber failure text blocks", "model_path")
def _():
    from kelvo_zudar._native import inference
    config = inference.ModelConfig(given, inference.InferenceBackend.Onnx, inference.Device.cpu(), (1, 1, 3), 3)
    engine = inference.create_inference_engine(config, given)  # loaded before the threads
    def work():
        r = inference.ModelHotReloader(engine)
        r.subscribe(fail)
        r.reload()
    return work

# ---- llm: the agent's chat back end and configuration, the trading tools

class Backend:
    def __init__(self, chat):
        self.chat = chat

@row("ReActAgent.reason chat back end blocks")
def _():
    from kelvo_zudar._native import llm
    return lambda: llm.ReActAgent(Backend(block)).reason("q")

@row("ReActAgent.reason chat failure text blocks")
def _():
    from kelvo_zudar._native import llm
    return lambda: llm.ReActAgent(Backend(fail)).reason("q")

@row("ReActAgent config value __index__ blocks")
def _():
    from kelvo_zudar._native import llm
    return lambda: llm.ReActAgent(Backend(block), {"max_iterations": Index()})

@row("PlaceOrderTool.execute quantity __float__ blocks")
def _():
    from kelvo_zudar._native import trading as t
    args = {"symbol": "BTC-USDT", "side": "Buy", "quantity": Float()}
    return lambda: t.PlaceOrderTool(t.MockTradingBackend(), "dry_run", t.RiskLimits()).execute(args)

@row("PlaceOrderTool.execute quantity __index__ blocks")
def _():
    from kelvo_zudar._native import trading as t
    args = {"symbol": "BTC-USDT", "side": "Buy", "quantity": Index()}
    return lambda: t.PlaceOrderTool(t.MockTradingBackend(), "dry_run", t.RiskLimits()).execute(args)

def book_tool(depth, args=None):
    from kelvo_zudar._native import trading as t
    class Book:
        pass
    book = Book()
    book.depth = depth
    return lambda: t.GetBookSnapshotTool(book, "BTC-USDT").execute(args)

@row("GetBookSnapshotTool.execute levels __index__ blocks")
def _():
    return book_tool(lambda levels: {"bids": [], "asks": []}, {"levels": Index()})

@row("GetBookSnapshotTool.execute level price __float__ blocks")
def _():
    return book_tool(lambda levels: {"bids": [{"price": Float(), "quantity": 1.0}], "asks": []})

@row("GetBookSnapshotTool.execute depth failure text blocks")
def _():
    return book_tool(fail)

# ---- data

def dataset():
    from kelvo_zudar._native import data
    import pyarrow  # noqa: F401  (imported once, before the threads)
    utc = timezone.utc
    source = data.MockSource.with_tick_series("m", 5000, 1_000_000, lambda i: 100.0 + i % 7)
    request = data.DataRequest("BTCUSDT", datetime(2026, 1, 1, tzinfo=utc), datetime(2026, 1, 2, tzinfo=utc),
                               data.Frequency.Min1, None, None)
    return data.DataService().register_source(source).load(request)

@row("Dataset.to_arrow_table loops")
def _():
    d = dataset()
    def work():
        d.to_arrow_table()
        enter()
    return work

@row("Dataset.to_arrow loops")
def _():
    d = dataset()
    def work():
        d.to_arrow(0)
        enter()
    return work

@row("MockSource.with_tick_series price_fn blocks")
def _():
    from kelvo_zudar._native import data
    return lambda: data.MockSource.with_tick_series("m", 10, 1, block)

@row("MockSource.with_tick_series price __float__ blocks")
def _():
    from kelvo_zudar._native import data
    return lambda: data.MockSource.with_tick_series("m", 10, 1, lambda i: Float())

@row("DataRequest tzinfo __eq__ blocks")
def _():
    from kelvo_zudar._native import data
    class Zone(tzinfo):
        def utcoffset(self, dt): return timedelta(0)
        __eq__ = block
        __hash__ = object.__hash__
    return lambda: data.DataRequest("BTCUSDT", datetime(2026, 1, 1, tzinfo=Zone()),
                                    datetime(2026, 1, 2, tzinfo=timezone.utc), data.Frequency.Min1, None, None)

# ---- hpo

@row("HPORunner.run objective blocks")
def _():
    import optuna
    from kelvo_zudar._native import hpo
    optuna.logging.set_verbosity(optuna.logging.WARNING)
    config = {"study": {"study_name": "s", "direction": "minimize"},
              "search_space": {"x": {"type": "uniform", "low": 0, "high": 1}},
              "objective": {"type": "single", "direction": "minimize"}, "hpo": {"n_trials": 1, "n_jobs": 1}}
    return lambda: hpo.HPORunner(config).run(block)

# ---- exchange orders

@row("BinanceAdapter.place_order quantity __str__ blocks")
def _():
    from kelvo_zudar._native import exchange as ex
    config = ex.ExchangeConfig(ex.ExchangeId.Binance, "key", "secret", "http://127.0.0.1:9", "ws://127.0.0.1:9/ws",
                               fapi_base_url="http://127.0.0.1:9", passphrase=None)
    order = {"symbol": "BTCUSDT", "side": "BUY", "type": "LIMIT", "quantity": Text(), "tif": "GTC", "price": "1"}
    return lambda: ex.BinanceAdapter(config).place_order(order)

@row("OrderLifecycleManager.register_order quantity __str__ blocks")
def _():
    from kelvo_zudar._native import exchange as ex
    order = {"symbol": "BTCUSDT", "side": "buy", "type": "LIMIT", "quantity": Text(), "tif": "gtc",
             "exchange": "Binance", "price": "100"}
    return lambda: ex.OrderLifecycleManager().register_order(order)

# ---- risk: the default-configuration warning

def risk_warning(hook):
    import warnings
    from kelvo_zudar._native import risk
    warnings.simplefilter("always")
    warnings.showwarning = hook
    return risk.DefaultRiskEngine

@row("DefaultRiskEngine warning hook blocks")
def _():
    return risk_warning(block)

@row("DefaultRiskEngine warning hook failure text blocks")
def _():
    return risk_warning(fail)

# ---- defi: asyncio loops in the daemon threads, awaiting calls to a local JSON-RPC node

def provider():
    from kelvo_zudar._native import defi
    return defi.EvmProvider(defi.ProviderConfig.for_chain(defi.Chain.Ethereum, given))

def in_loop(go, loop=asyncio.new_event_loop):
    return lambda: loop().run_until_complete(go(provider()))

@row("EvmProvider.chain_id loops", "rpc_url")
def _():
    async def go(p):
        while True:
            await p.chain_id()
            enter()
    return in_loop(go)

@row("EvmProvider.chain_id done-callback blocks", "rpc_url")
def _():
    async def go(p):
        fut = p.chain_id()
        fut.add_done_callback(block)
        await fut
    return in_loop(go)

@row("EvmProvider.chain_id loop.create_future blocks", "rpc_url")
def _():
    class Loop(asyncio.SelectorEventLoop):
        create_future = block
    async def go(p):
        await p.chain_id()
    return in_loop(go, Loop)

@row("EvmProvider.chain_id delivery to loop.call_soon_threadsafe blocks", "rpc_url")
def _():
    class Loop(asyncio.SelectorEventLoop):
        call_soon_threadsafe = block  # called on the delivery thread
    async def go(p):
        fut = p.chain_id()
        enter()
        await fut
    return in_loop(go, Loop)

# ---- letting go: native code drops the last reference to an answer or a callable it held, whose finaliser never
# returns (it runs where the reference goes)

class Dying:
    def __del__(self):
        block()

class DyingFloat(float):
    def __del__(self):
        block()

class DyingList(list):
    def __del__(self):
        block()

class Referent:
    pass

weak = []  # the weak references live on, so their callbacks run

def weakly_held():  # an object whose weak reference's callback never returns
    o = Referent()
    weak.append(weakref.ref(o, block))
    return o

@row("EnsembleManager model answer finaliser blocks")
def _():
    return ensemble_answer(lambda: {"action_type": "buy", "confidence": 0.5, "note": Dying()})

@row("EnsembleManager model answer weakref callback blocks")
def _():
    return ensemble_answer(lambda: {"action_type": "buy", "confidence": 0.5, "note": weakly_held()})

@row("KernelSHAP model answer finaliser blocks")
def _():
    from kelvo_zudar._native import explain
    return lambda: explain.KernelSHAP(lambda v: DyingList([0.5]), [[0.0, 0.0]], 16).compute_shap([1.0, 1.0])

@row("MockSource.with_tick_series price finaliser blocks")
def _():
    from kelvo_zudar._native import data
    return lambda: data.MockSource.with_tick_series("m", 10, 1, lambda i: DyingFloat(1.0))

class Impact:
    def __init__(self, answer=dict):
        self.answer = answer
    def compute_impact(self, quantity, side, book):
        return self.answer()

def impacted(model):
    from kelvo_zudar._native import backtest as bt
    e = bt.ImpactedMatchingEngine("linear", 0.1, permanent_decay=0.0)
    e.with_custom_model(model)
    return e

@row("ImpactedMatchingEngine model answer finaliser blocks")
def _():
    def work():
        e = impacted(Impact(lambda: {"instantaneous": 0.0, "note": Dying()}))
        e.submit(dict(ORDER, side="sell", type="limit", price=100.0))
        e.submit(dict(ORDER, id=2))
    return work

@row("BacktestEngine Python matcher answer finaliser blocks")
def _():
    return python_matcher(lambda: {"fills": [], "remaining_quantity": 0.0, "note": Dying()})

@row("BacktestEngine Python matcher answer weakref callback blocks")
def _():
    return python_matcher(lambda: {"fills": [], "remaining_quantity": 0.0, "note": weakly_held()})

@row("VotingOrchestrator trader answer finaliser blocks")
def _():
    from kelvo_zudar._native import llm
    class Trader:
        def decide(self, bar):
            return {"action": "buy", "confidence": 0.5, "note": Dying()}
    return lambda: llm.swarm.VotingOrchestrator([Trader()]).on_bar({"close": 1.0})

class DyingReply(Dying):
    content = "done"
    prompt_tokens = completion_tokens = 1
    total_tokens = 2

@row("ReActAgent.reason chat answer finaliser blocks")
def _():
    from kelvo_zudar._native import llm
    return lambda: llm.ReActAgent(Backend(lambda messages: DyingReply())).reason("q")

class Matcher:
    def submit(self, order):
        return {"fills": [], "remaining_quantity": 0.0}

class DyingModel(Dying):  # a callable the native object holds
    def __call__(self, *args):
        return {"action_type": "hold"}
    def submit(self, order):
        return {"fills": [], "remaining_quantity": 0.0}
    def compute_impact(self, quantity, side, book):
        return {}
    def decide(self, bar):
        return {}
    def chat(self, messages):
        return DyingReply()

@row("del EnsembleManager releases its model")
def _():
    from kelvo_zudar._native import ensemble
    def work():
        m = ensemble.EnsembleManager(ensemble.HardVoteStrategy())
        m.register_model(DyingModel(), "m", ensemble.ModelType.PPO)
        del m
    return work

@row("del KernelSHAP releases its model")
def _():
    from kelvo_zudar._native import explain
    def work():
        s = explain.KernelSHAP(DyingModel(), [[0.0, 0.0]], 16)
        del s
    return work

@row("del ReActAgent releases its chat back end")
def _():
    from kelvo_zudar._native import llm
    def work():
        a = llm.ReActAgent(DyingModel())
        del a
    return work

@row("del BacktestEngine releases its Python matcher")
def _():
    from kelvo_zudar._native import backtest as bt
    def work():
        e = bt.BacktestEngine(10_000.0)
        e.with_matching_engine(DyingModel())
        del e
    return work

@row("del VotingOrchestrator releases its trader")
def _():
    from kelvo_zudar._native import llm
    def work():
        v = llm.swarm.VotingOrchestrator([DyingModel()])
        del v
    return work

@row("del ImpactedMatchingEngine releases its impact model")
def _():
    def work():
        e = impacted(DyingModel())
        del e
    return work

@row("BacktestEngine.unsubscribe releases the subscriber")
def _():
    from kelvo_zudar._native import backtest as bt
    e = bt.BacktestEngine(10_000.0)
    def work():
        e.unsubscribe(e.subscribe(DyingModel()))
    return work

@row("ModelHotReloader.unsubscribe releases the subscriber", "model_path")
def _():
    from kelvo_zudar._native import inference
    config = inference.ModelConfig(given, inference.InferenceBackend.Onnx, inference.Device.cpu(), (1, 1, 3), 3)
    engine = inference.create_inference_engine(config, given)
    def work():
        r = inference.ModelHotReloader(engine)
        r.subscribe(DyingModel())
        r.unsubscribe()
    return work

@row("ModelHotReloader.subscribe replaces the subscriber", "model_path")
def _():
    from kelvo_zudar._native import inference
    config = inference.ModelConfig(given, inference.InferenceBackend.Onnx, inference.Device.cpu(), (1, 1, 3), 3)
    r = inference.ModelHotReloader(inference.create_inference_engine(config, given))
    def work():
        r.subscribe(DyingModel())
        r.subscribe(None)
    return work

@row("ImpactedMatchingEngine.with_custom_model replaces the impact model")
def _():
    e = impacted(Impact())
    def work():
        e.with_custom_model(DyingModel())
        e.with_custom_model(Impact())
    return work

@row("BacktestEngine.with_matching_engine replaces the Python matcher")
def _():
    from kelvo_zudar._native import backtest as bt
    e = bt.BacktestEngine(10_000.0)
    def work():
        e.with_matching_engine(DyingModel())
        e.with_matching_engine(Matcher())
    return work

# ---- letting go of a failure: native code clears an exception (of a conversion, or of a failure's text) whose
# finaliser never returns

class DyingError(Exception):
    def __del__(self):
        block()

class FloatFailing:  # a number whose float conversion fails so
    def __float__(self):
        raise DyingError()

class Unprintable(Exception):  # a failure whose text fails so
    def __str__(self):
        raise DyingError()

class UnprintableKey(str):  # a keyword argument's name whose text fails so
    def __str__(self):
        raise DyingError()

def fail_unprintably(*args, **kwargs):
    raise Unprintable()

@row("BacktestEngine Python matcher remaining_quantity __float__ failure finaliser blocks")
def _():
    return python_matcher(lambda: {"fills": [], "remaining_quantity": FloatFailing()})

@row("unexpected keyword argument text failure finaliser blocks")
def _():
    from kelvo_zudar._native import tracker
    return lambda: tracker.MemoryTracker().log_metric("k", 1.0, 0, **{UnprintableKey("extra"): 1})

@row("ImpactedMatchingEngine model failure text failure finaliser blocks")
def _():
    def work():
        e = impacted(Impact(fail_unprintably))
        e.submit(dict(ORDER, side="sell", type="limit", price=100.0))
        e.submit(dict(ORDER, id=2))
    return work

@row("KernelSHAP model failure text failure finaliser blocks")
def _():
    from kelvo_zudar._native import explain
    return lambda: explain.KernelSHAP(fail_unprintably, [[0.0, 0.0]], 16).compute_shap([1.0, 1.0])

class Linger:  # gives the lock up for a moment during the interpreter's finalisation: a thread that waits is ended
    def __del__(self, sleep=time.sleep):
        sleep(0.05)

# The collector runs inside an allocation (3.11 does so inside native code too) and finalises garbage there. One
# thread makes the garbage and sets the threshold so that the collection comes at split's 50th fold, where the call
# owns its list of folds; the other threads stay out of the way (only one thread at a time collects). The one thread
# inside is ended for certain: the main module's Linger lets it ask for the lock once the interpreter finalises.
@row("WalkForwardRunner.split while the collector runs a finaliser that blocks", inside=1)
def _():
    global linger
    linger = Linger()
    from kelvo_zudar._native import walk_forward as wf
    r = wf.WalkForwardRunner({"train_size": 10, "test_size": 5, "step_size": 1, "window_type": "rolling"})
    one = threading.Lock()
    def work():
        if not one.acquire(blocking=False):
            time.sleep(0.01)
            return
        gc.disable()
        for _ in range(4):
            c = Dying()
            c.me = c  # garbage only the collector finds
            del c
        gc.set_threshold(gc.get_count()[0] + 50)  # counts the tracked objects made: a fold dict each
        gc.enable()
        r.split(20000)
    return work

work = ROWS[chosen]()

def loop():
    while True:
        work()

for _ in range(4):
    threading.Thread(target=loop, daemon=True).start()
deadline = time.monotonic() + 10
while len(inside) < INSIDE[chosen]:
    if time.monotonic() > deadline:
        sys.exit(f"the path was not reached: {len(inside)} of {INSIDE[chosen]} threads inside")
    time.sleep(0.002)
time.sleep(0.1)  # the threads keep going round inside
print("main done")
'''

# (row, the fixture it needs or ""), in the script's order
ROWS = re.findall(r'^@row\("([^"]+)"(?:, "(\w+)")?(?:, inside=\d+)?\)$', SCRIPT, re.M)


@pytest.fixture(scope="module")
def model_path(tmp_path_factory):
    from test_callback_holders import identity_model  # needs onnx: only the rows that load a model skip without it
    return identity_model(tmp_path_factory.mktemp("model") / "m.onnx")


@pytest.fixture(scope="module")
def rpc_url():
    defi_dir = str(Path(__file__).resolve().parents[1] / "defi")
    if defi_dir not in sys.path:
        sys.path.insert(0, defi_dir)
    from defi_support import RpcPeer
    node = RpcPeer()
    try:
        node.rpc("eth_chainId", {"result": "0x1"})
        yield node.url
    finally:
        node.stop()


# What a row's path writes to stderr on its own, line by line: a failure it reports there before its finaliser runs.
REPORTED = {
    "ImpactedMatchingEngine model failure text failure finaliser blocks":
        "PyImpactModelAdapter::compute_impact error: Unprintable: <unprintable>",
}


def run_children(row, given):
    """(returncode or "hung", stdout, stderr) of RUNS children run side by side."""
    # The allocator's debug hooks end the process when memory is freed without the lock (on the sanitizer's
    # allocator when the suite runs under it).
    env = child_env(PYTHONMALLOC="malloc_debug" if os.environ.get("PYTHONMALLOC") == "malloc" else "debug")
    for name in PROXY_VARIABLES:  # the node is reached directly
        env.pop(name, None)
    children = [subprocess.Popen([sys.executable, "-c", SCRIPT, row, given], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True) for _ in range(RUNS)]
    deadline = time.monotonic() + 15  # a run takes about a second; this only bounds a hang at exit
    outcomes = []
    for child in children:
        try:
            out, err = child.communicate(timeout=max(0.0, deadline - time.monotonic()))
            outcomes.append((child.returncode, out, err))
        except subprocess.TimeoutExpired:
            child.kill()
            out, err = child.communicate()
            outcomes.append(("hung", out, err))
    return outcomes


@pytest.mark.parametrize("row, needs", ROWS, ids=[r for r, _ in ROWS])
def test_daemon_threads_inside_the_path_leave_the_interpreter_exit_clean(row, needs, request):
    given = request.getfixturevalue(needs) if needs else ""
    bad = [f"returncode {rc}, stdout {out!r}, stderr ending {err.strip().splitlines()[-3:]}"
           for rc, out, err in run_children(row, given)
           if (rc, out, [line for line in err.splitlines() if line != REPORTED.get(row)]) != (0, "main done\n", [])]
    if bad:
        pytest.fail(f"{len(bad)} of {RUNS} runs ended badly:\n" + "\n".join(bad), pytrace=False)
