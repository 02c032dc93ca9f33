"""The backtest under hostile callers: reference cycles through callbacks, daemon threads at interpreter exit,
Ctrl-C and sys.exit() inside callbacks, a funding schedule set up before the first timestamp.
Each reproducer runs in a child interpreter, so a crash fails its own test only."""
import subprocess
import sys
import textwrap

import pytest

from support.interpreter import child_env  # the children import the same package as this process

PRELUDE = """
import gc, sys, threading, time, weakref
from kelvo_zudar._native import backtest as bt
SPOT = {"kind": "spot", "base": "BTC", "quote": "USDT"}
SWAP = {"kind": "swap", "base": "BTC", "quote": "USDT", "settle": "usd_margin", "contract_size": 1.0}
def order(i, qty=1.0):
    return {"id": i, "instrument": SPOT, "side": "buy", "type": "market", "quantity": qty, "tif": "ioc"}
def submitted(ts, i):
    return {"type": "order_submitted", "timestamp_ns": ts, "order": order(i)}
"""


def child(body, **env):
    """Runs PRELUDE + body in a fresh interpreter; returns the finished process."""
    return subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(body)], capture_output=True, text=True,
                          env=child_env(**env))


# ---------------------------------------------------------------- reference cycles

CYCLES = {
    "python matching engine": """
        class Holder:
            def submit(self, o): return {"fills": []}
        def make():
            h = Holder(); h.engine = bt.BacktestEngine(1.0); h.engine.with_matching_engine(h); return h
    """,
    "book-diff subscriber": """
        class Holder:
            def __call__(self, diff): pass
        def make():
            h = Holder(); h.engine = bt.BacktestEngine(1.0); h.engine.subscribe(h); h.engine.subscribe(h.__call__)
            return h
    """,
    "custom impact model": """
        class Holder:
            def compute_impact(self, q, side, book): return {"instantaneous": 0.0, "permanent": 0.0}
        def make():
            h = Holder(); h.engine = bt.ImpactedMatchingEngine("linear", 0.1); h.engine.with_custom_model(h)
            return h
    """,
    "model type text of the builder": """
        class Holder(str):
            pass
        def make():
            h = Holder("linear"); h.builder = bt.ImpactedMatchingEngineBuilder().model_type(h); return h
    """,
}


@pytest.mark.parametrize("setup", CYCLES.values(), ids=CYCLES.keys())
def test_cycles_through_callbacks_are_freed_by_the_collector(setup):
    out = child(setup + """
        gc.collect()
        refs = []
        for _ in range(50):
            refs.append(weakref.ref(make()))
        alive_before = sum(r() is not None for r in refs)
        gc.collect()
        print(alive_before, sum(r() is not None for r in refs))
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["50", "0"]


def test_collection_during_a_run_keeps_the_engine_and_its_callbacks_working():
    out = child("""
        class Matcher:
            def submit(self, o):
                gc.collect()  # traverses the engine while it is taken by run()
                return {"fills": [{"fill_id": o["id"], "taker_order_id": o["id"], "maker_order_id": 9,
                                   "price": 100.0, "quantity": 1.0, "taker_side": "buy"}]}
        m = Matcher(); m.engine = bt.BacktestEngine(1000.0); m.engine.with_matching_engine(m)
        m.engine.subscribe(lambda d: gc.collect())
        for i in range(5):
            m.engine.push_event(submitted(i, i))
        m.engine._dispatch_test_diff(SPOT, 1)
        r = m.engine.run()
        print(r.fills, m.engine.get_position(SPOT))
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["5", "5.0"]


# ---------------------------------------------------------------- interpreter exit

DAEMON = """
class Model:
    def compute_impact(self, q, side, book):
        [i for i in range(50)]
        return {"instantaneous": 0.0, "permanent": 0.0}
class Matcher:
    def __init__(self):
        self.inner = bt.ImpactedMatchingEngine("linear", 0.1)
        self.inner.with_custom_model(Model())
        self.inner.seed_liquidity(100.0, 0.5, 5, 1e12, SPOT, 1)
    def submit(self, o):
        time.sleep(0)
        return self.inner.submit(o)
    def active_order_count(self):
        return self.inner.active_order_count()
    def seed_liquidity(self, *args):
        [i for i in range(50)]
        return args[-1]
def work():
    e = bt.BacktestEngine(1.0).with_matching_engine(Matcher()).with_seed_liquidity(0.5, 2, 1.0)
    e.subscribe(lambda diff: [i for i in range(50)])
    n = 0
    while True:
        for _ in range(50):
            e.push_event(submitted(n, n))
            e._dispatch_test_diff(SPOT, n)
            n += 1
        e.begin_bar(100.0, SPOT)
        e.run()
for _ in range(3):
    threading.Thread(target=work, daemon=True).start()
time.sleep(0.05)
print("main done")
"""


def test_daemon_threads_running_backtests_do_not_crash_the_interpreter_exit():
    for _ in range(8):
        out = child(DAEMON)
        assert (out.returncode, out.stdout) == (0, "main done\n"), out.stderr[-2000:]


# ---------------------------------------------------------------- interruptions inside callbacks

INTERRUPTS = [
    # (setup, the call that is interrupted, what the engine shows afterwards)
    pytest.param("""
        class Matcher:
            calls = 0
            def submit(self, o):
                Matcher.calls += 1
                if Matcher.calls == 3: raise KeyboardInterrupt
                return {"fills": []}
        e = bt.BacktestEngine(1.0).with_matching_engine(Matcher())
        for i in range(10): e.push_event(submitted(i, i))
    """, "e.run()", "e.pending_events, e.run().events_processed, Matcher.calls",
        "KeyboardInterrupt 7 10 10", id="run stops after the interrupted event"),
    pytest.param("""
        class Matcher:
            def submit(self, o): raise SystemExit(3)
        e = bt.BacktestEngine(1.0).with_matching_engine(Matcher())
        for i in range(4): e.push_event(submitted(i, i))
    """, "e.step()", "e.pending_events, e.is_finished", "SystemExit 3 False", id="step"),
    pytest.param("""
        class Matcher:
            seeds = 0
            def submit(self, o): return {"fills": []}
            def seed_liquidity(self, *args):
                Matcher.seeds += 1
                raise GeneratorExit
        e = bt.BacktestEngine(1.0).with_matching_engine(Matcher()).with_seed_liquidity(0.5, 2, 1.0)
    """, "e.begin_bar_multi([(SPOT, 100.0), (SWAP, 100.0)])", "Matcher.seeds, e.pending_events",
        "GeneratorExit 1 0", id="begin_bar_multi skips the remaining callbacks"),
    pytest.param("""
        seen = []
        def stop(diff): raise KeyboardInterrupt
        e = bt.BacktestEngine(1.0)
        e.subscribe(stop); e.subscribe(seen.append)
    """, "e._dispatch_test_diff(SPOT, 5)", "seen, e.subscribe(seen.append)", "KeyboardInterrupt [] 2",
        id="subscriber"),
    pytest.param("""
        class Model:
            def compute_impact(self, q, side, book): raise KeyboardInterrupt
        e = bt.ImpactedMatchingEngine("linear", 0.1); e.with_custom_model(Model())
        e.seed_liquidity(100.0, 0.5, 3, 1.0, SPOT, 1)
    """, "e.submit(order(99))", "e.stats()['submitted_orders'], e.stats()['total_fills']",
        "KeyboardInterrupt 1 1", id="impact model"),
    pytest.param("""
        class Model:
            def compute_impact(self, q, side, book): raise KeyboardInterrupt
        inner = bt.ImpactedMatchingEngine("linear", 0.1); inner.with_custom_model(Model())
        inner.seed_liquidity(100.0, 0.5, 3, 10.0, SPOT, 1)
        class Matcher:
            def submit(self, o): return inner.submit(o)
        e = bt.BacktestEngine(1000.0).with_matching_engine(Matcher())
        for i in range(3): e.push_event(submitted(i, i))
    """, "e.run()", "e.pending_events, e.get_position(SPOT)", "KeyboardInterrupt 2 0.0",
        id="impact model under a python matching engine"),
    pytest.param("""
        class Matcher:
            def submit(self, o):  # the native refusal, a BaseException that is not an Exception
                return bt.ImpactedMatchingEngine("linear", 0.1, permanent_decay=2.0)
        e = bt.BacktestEngine(1.0).with_matching_engine(Matcher()).with_seed_liquidity(0.5, 2, 1.0)
        e.set_target_position(SPOT, 1.0)
    """, "e.rebalance_to_target(0.5)", "e.get_position(SPOT), e.pending_events",
        "PanicException 0.0 0", id="rebalance"),
]


@pytest.mark.parametrize("setup, call, after, expected", INTERRUPTS)
def test_interruptions_in_callbacks_reach_the_caller_and_leave_the_engine_usable(setup, call, after, expected):
    out = child(setup + f"""
        try:
            {call}
            print("returned")
        except BaseException as exc:
            print(type(exc).__name__, end=" ")
        finally:
            print({after})
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == expected
    assert "Traceback" not in out.stderr  # held for the caller, never printed


def test_sys_exit_in_a_callback_ends_the_program_through_the_callers_finally():
    out = child("""
        class Matcher:
            def submit(self, o): sys.exit(5)
        e = bt.BacktestEngine(1.0).with_matching_engine(Matcher())
        e.push_event(submitted(1, 1))
        try:
            e.run()
        finally:
            print("finally ran", e.pending_events)
    """)
    assert (out.returncode, out.stdout) == (5, "finally ran 0\n")


def test_ordinary_exceptions_in_callbacks_are_still_printed_and_the_run_goes_on():
    out = child("""
        class Matcher:
            def submit(self, o): raise ValueError("bad book")
        e = bt.BacktestEngine(1.0).with_matching_engine(Matcher())
        for i in range(3): e.push_event(submitted(i, i))
        print(e.run().events_processed)
    """)
    assert (out.returncode, out.stdout) == (0, "3\n")
    assert out.stderr.count("ValueError: bad book") == 3


# ---------------------------------------------------------------- funding schedule start

HOUR = 3_600_000_000_000
T0 = 1_700_000_000_000_000_000


@pytest.mark.parametrize("bar", ["e.begin_bar(100.0, SWAP)", "e.begin_bar_multi([(SWAP, 100.0)])"])
def test_funding_schedule_set_before_the_first_timestamp_starts_at_it(bar):
    out = child(f"""
        e = bt.BacktestEngine(1000.0).with_funding_schedule(SWAP, {HOUR}, 0.0001)
        {bar}                                   # clock never set: anchors nothing
        e.push_mark(SWAP, 100.0, {T0})
        e.run()
        {bar}                                   # first real time: the schedule starts here
        first = e.pending_events
        e.set_clock({T0 + 5 * HOUR + 1})
        {bar}
        r = e.run()
        print(first, r.events_processed, r.final_time_ns - {T0})
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["0", "6", str(5 * HOUR)]
