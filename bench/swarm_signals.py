"""Swarm end to end: market signals injected from Python into the default agent set (3 market, 2 risk, 1 execution on
the mock, 1 audit), processed by the run loop (messages_processed over wall time); then idle cost at the default tick
and the time stop() takes at the default and at a day-long tick."""

import resource
import sys
import time

from _report import report

sys.path.append(__file__.rsplit("/bench/", 1)[0] + "/python")

from kelvo_zudar._native import llm  # noqa: E402

s, t = llm.swarm, llm.trading
N = 200_000


def full_swarm(tick=100):
    b = t.MockTradingBackend()
    tools = s.TradingTools(t.PlaceOrderTool(b, "direct", t.RiskLimits()), t.QueryPortfolioTool(b))
    o = s.SwarmOrchestrator(s.SwarmConfig(loop_tick_ms=tick))
    for i in range(3):
        o.register_market_agent(f"m{i}")
    o.register_risk_agent("r0")
    o.register_risk_agent("r1")
    o.register_execution_agent("e0", tools)
    o.register_audit_agent("a0")
    return o


def cpu_seconds():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


o = full_swarm()
signals = [s.MarketSignal("BTC-USDT", (s.SignalType.Buy, s.SignalType.Sell)[i % 2], 0.7, "") for i in range(N)]
t0 = time.perf_counter()
for sig in signals:
    o.inject_market_signal(sig)
while o.stats()["messages_processed"] < N:
    time.sleep(0.0005)
report("swarm inject_market_signal end to end (default agents)", N, time.perf_counter() - t0)
o.stop()
del o

o = full_swarm()
IDLE = 3.0
c0, w0 = cpu_seconds(), time.perf_counter()
time.sleep(IDLE)
c1, w1 = cpu_seconds(), time.perf_counter()
print(f"{'swarm idle at the default tick: share of one core':<58} {100 * (c1 - c0) / (w1 - w0):>34.3f} %")
for tick in (100, 86_400_000):
    o = full_swarm(tick)
    time.sleep(0.2)
    t0 = time.perf_counter()
    o.stop()
    print(f"{f'swarm stop() at loop_tick_ms={tick}':<58} {1000 * (time.perf_counter() - t0):>34.3f} ms")
