"""EVM reads from asyncio: EvmProvider.chain_id() beside aiohttp with one shared session, against one local node.

Workload: a JSON-RPC node on 127.0.0.1 (tests/defi/rpc_peer.py) answering `eth_chainId` with "0x1"; 300 calls awaited
one after another, then 1,000 calls awaited at once with `asyncio.gather`, each in a fresh event loop. The peer is an
`aiohttp.ClientSession` kept for the whole run (its connection pool reused, as a user who cares would write it)
posting the same JSON-RPC body and reading the result. Answer check: every call of both sides returns chain id 1.
Each side runs a few interleaved rounds; the best counts. A ratio above 1 means ours is faster.
"""

import asyncio
import json
import os
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.append(os.path.join(HERE, "..", "..", "python"))
for name in ["http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"]:
    os.environ.pop(name, None)

import aiohttp  # noqa: E402
from _report import report, report_ratio  # noqa: E402

from kelvo_zudar._native import defi  # noqa: E402

SEQUENTIAL = 300
CONCURRENT = 1000
ROUNDS = 5
BODY = {"jsonrpc": "2.0", "id": 1, "method": "eth_chainId", "params": []}


class Node:
    def __init__(self):
        script = os.path.join(HERE, "..", "..", "tests", "defi", "rpc_peer.py")
        self.proc = subprocess.Popen([sys.executable, script], stdout=subprocess.PIPE, text=True)
        self.url = f"http://127.0.0.1:{int(self.proc.stdout.readline())}"
        body = json.dumps({"method": "eth_chainId", "replies": [{"result": "0x1"}]}).encode()
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        opener.open(urllib.request.Request(self.url + "/_peer/rpc", data=body), timeout=30).close()

    def stop(self):
        self.proc.kill()
        self.proc.wait()


async def sequential(call):
    start = time.perf_counter()
    out = [await call() for _ in range(SEQUENTIAL)]
    seconds = time.perf_counter() - start
    assert out == [1] * SEQUENTIAL, out[:3]
    return seconds


async def concurrent(call):
    start = time.perf_counter()
    out = await asyncio.gather(*(call() for _ in range(CONCURRENT)))
    seconds = time.perf_counter() - start
    assert out == [1] * CONCURRENT, out[:3]
    return seconds


def ours(node, scenario):
    provider = defi.EvmProvider(defi.ProviderConfig.for_chain(defi.Chain.Ethereum, node.url))

    async def run():
        await provider.chain_id()  # the first call opens the connection, for both sides alike
        return await scenario(provider.chain_id)
    return asyncio.run(run())


def peer(node, scenario):
    async def run():
        async with aiohttp.ClientSession() as session:
            async def chain_id():
                async with session.post(node.url, json=BODY) as resp:
                    return int((await resp.json())["result"], 16)
            await chain_id()
            return await scenario(chain_id)
    return asyncio.run(run())


def main():
    node = Node()
    try:
        for label, scenario, n in (("sequential", sequential, SEQUENTIAL), ("concurrent", concurrent, CONCURRENT)):
            best_ours = best_peer = float("inf")
            for _ in range(ROUNDS):
                best_ours = min(best_ours, ours(node, scenario))
                best_peer = min(best_peer, peer(node, scenario))
            report(f"kelvo EvmProvider.chain_id, {n} {label}", n, best_ours)
            report(f"aiohttp shared session, {n} {label}", n, best_peer)
            report_ratio(f"  ours vs aiohttp, {label}", best_peer / best_ours)
    finally:
        node.stop()


if __name__ == "__main__":
    main()
