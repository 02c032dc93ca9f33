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


# ---- A healthy node for signed sends, and the transactions it receives ----

BASE_FEE = 30 * 10**9
TIP = 2 * 10**9
GAS = 123_456


def script_node(node, chain_id=1, fee=10**15, pending=0, status="0x1", pending_polls=0):
    """Scripts `node` to quote `fee`, serve `chain_id`, and keep and confirm the transactions it is sent."""
    node.rpc("eth_chainId", {"result": hex(chain_id)})
    node.rpc("eth_call", {"result": "0x" + fee.to_bytes(32, "big").hex() + "00" * 32})
    node.rpc("eth_estimateGas", {"result": hex(GAS)})
    node.rpc("eth_getBlockByNumber", {"result": {"number": "0x10", "baseFeePerGas": hex(BASE_FEE)}})
    node.rpc("eth_maxPriorityFeePerGas", {"result": hex(TIP)})
    node.rpc("eth_getTransactionCount", {"result": hex(pending)})
    node.rpc("eth_sendRawTransaction", {"node": "send"})
    node.rpc("eth_getTransactionReceipt", {"node": "receipt", "status": status, "pending_polls": pending_polls})


def sent_transactions(node):
    """The raw transactions the node received, as bytes, in arrival order."""
    return [bytes.fromhex(c["params"][0][2:]) for c in node.calls() if c["method"] == "eth_sendRawTransaction"]


def decode_type2(raw):
    """(fields dict, recovered sender address, s) of a signed EIP-1559 transaction, decoded with the oracles."""
    import rlp
    from eth_keys import keys
    from eth_utils import keccak, to_checksum_address
    assert raw[0] == 2
    items = rlp.decode(raw[1:])
    names = ["chain_id", "nonce", "tip", "max_fee", "gas", "to", "value", "input", "access_list", "y", "r", "s"]
    f = dict(zip(names, items))
    as_int = lambda b: int.from_bytes(b, "big")  # noqa: E731
    for k in ("chain_id", "nonce", "tip", "max_fee", "gas", "value", "y", "r", "s"):
        f[k] = as_int(f[k])
    f["to"] = to_checksum_address(f["to"])
    digest = keccak(b"\x02" + rlp.encode(items[:9]))
    sender = keys.Signature(vrs=(f["y"], f["r"], f["s"])).recover_public_key_from_msg_hash(digest).to_checksum_address()
    return f, sender
