"""1,000 concurrent chain_id() awaitables against the loopback JSON-RPC peer, ours beside an aiohttp client doing
the same with one new session and connection per call (ours keeps the provider's connections; bench/peers/evm_aiohttp.py
runs aiohttp with one shared session), with the event loop's largest lag during each run;
then balance_of_batch with 1,000 holders end to end.

Prints one line per figure: name, operations, seconds, operations per second (the lag lines: 1 operation, the lag
in seconds; the CPU lines: seconds of CPU this process spent, all threads). The idle-loop lines are the same ticker with no calls at all: the machine's own scheduling noise.
"""
import asyncio
import os
import resource
import sys
import time
from pathlib import Path

import aiohttp

from _report import report

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))
sys.path.insert(0, str(ROOT / "tests" / "defi"))
for name in ["http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"]:
    os.environ.pop(name, None)

from defi_support import RpcPeer  # noqa: E402

from kelvo_zudar._native import defi  # noqa: E402

CALLS = 1000
ROUNDS = 3
BODY = {"jsonrpc": "2.0", "id": 1, "method": "eth_chainId", "params": []}


async def aiohttp_chain_id(url):
    async with aiohttp.ClientSession() as session:
        async with session.post(url, json=BODY) as resp:
            reply = await resp.json()
            return int(reply["result"], 16)


def cpu_seconds():
    r = resource.getrusage(resource.RUSAGE_SELF)  # every thread of this process: the loop's and the runtime's
    return r.ru_utime + r.ru_stime


async def timed(make_call):
    """Runs CALLS calls at once (none: the loop idles for a second); returns (seconds, the loop's lags in seconds,
    client CPU seconds).
    A lag is how much later than asked a 1 ms sleep of a ticker task on the same loop wakes up."""
    lags = []
    done = False

    async def ticker():
        while not done:
            t = time.perf_counter()
            await asyncio.sleep(0.001)
            lags.append(time.perf_counter() - t - 0.001)

    tick = asyncio.ensure_future(ticker())
    await asyncio.sleep(0.01)
    start = time.perf_counter()
    cpu = cpu_seconds()
    if make_call is None:
        await asyncio.sleep(1.0)
    else:
        results = await asyncio.gather(*(make_call() for _ in range(CALLS)))
        assert results == [1] * CALLS
    seconds = time.perf_counter() - start
    cpu = cpu_seconds() - cpu
    done = True
    await tick
    return seconds, lags, cpu


def p99(values):
    return sorted(values)[int(len(values) * 0.99)]


def main():
    peer = RpcPeer()
    try:
        peer.rpc("eth_chainId", {"result": "0x1"})
        provider = defi.EvmProvider(defi.ProviderConfig.for_chain(defi.Chain.Ethereum, peer.url))
        figures = {"ours": [], "aiohttp": [], "idle loop": []}
        for _ in range(ROUNDS):
            figures["ours"].append(asyncio.run(timed(provider.chain_id)))
            figures["aiohttp"].append(asyncio.run(timed(lambda: aiohttp_chain_id(peer.url))))
            figures["idle loop"].append(asyncio.run(timed(None)))
        for who, runs in figures.items():
            if who != "idle loop":
                report(f"defi chain_id x{CALLS} concurrent ({who}, best of {ROUNDS})", CALLS,
                       min(s for s, _, _ in runs))
                report(f"defi chain_id x{CALLS} client CPU ({who}, best of {ROUNDS})", CALLS,
                       min(c for _, _, c in runs))
            lags = [lag for _, run, _ in runs for lag in run]
            report(f"defi chain_id loop lag, largest ({who})", 1, max(lags))
            report(f"defi chain_id loop lag, 99th percentile ({who})", 1, p99(lags))

        holders = [f"0x{i * 7919 + 1:040x}" for i in range(1000)]
        word = lambda n: n.to_bytes(32, "big")  # noqa: E731
        reply = word(32) + word(1000) + b"".join(word(32000 + i * 128) for i in range(1000)) + b"".join(
            word(1) + word(64) + word(32) + word(10**24 + i) for i in range(1000))
        peer.rpc("eth_call", {"result": "0x" + reply.hex()})
        multicall = defi.Multicall(provider, defi.Chain.Ethereum)
        token = "0xA0b86991c6218b36c1d19d4a2e9eb0ce3606eB48"

        async def batches(n):
            start = time.perf_counter()
            for _ in range(n):
                out = await multicall.balance_of_batch(token, holders)
            assert out[1] == str(10**24 + 1)
            return time.perf_counter() - start

        n = 20
        report("defi balance_of_batch 1000 holders, end to end (loopback)", n, asyncio.run(batches(n)))
    finally:
        peer.stop()


if __name__ == "__main__":
    main()
