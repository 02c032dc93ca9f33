"""Helpers of the EVM access tests: the JSON-RPC peer process and small runners for awaitable calls."""
import asyncio
import json
import subprocess
import sys
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from peers.fixture import HttpPeer  # noqa: E402


class RpcPeer(HttpPeer):
    """The JSON-RPC peer (rpc_peer.py) as a subprocess on 127.0.0.1."""

    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, str(Path(__file__).with_name("rpc_peer.py"))],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.strip():
            self.stop()
            raise RuntimeError("JSON-RPC peer did not start")
        self.port = int(line)
        self.scheme = "http"
        self.url = f"http://127.0.0.1:{self.port}"
        self._control_url = self.url
        self._opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def rpc(self, method, *replies):
        """Replies for JSON-RPC `method`, served in order (the last one repeats)."""
        self._control("/_peer/rpc", {"method": method, "replies": list(replies)})

    def closed(self):
        """Methods of the requests whose client closed the connection before the reply."""
        return self._control("/_peer/closed")

    def calls(self):
        """The JSON-RPC requests received, parsed."""
        return [json.loads(r["body"]) for r in self.requests()]


def run(coro):
    return asyncio.run(coro)


def outcome(awaitable_factory):
    """Runs the call in a fresh loop: its result, or the ValueError's args."""
    async def go():
        try:
            return await awaitable_factory()
        except ValueError as e:
            return e.args
    return asyncio.run(go())
