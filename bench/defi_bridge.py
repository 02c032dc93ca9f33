"""100 concurrent bridge_tokens with one signer against the loopback JSON-RPC node (quote, chain id, gas, fees,
nonce, signing, raw send and receipt: eight requests per transfer, each on a new connection): transfers per second.
The node is a single Python process, so this measures the whole path including the node's own cost."""
import asyncio
import os
import sys
import time
from pathlib import Path

from _report import report

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))
sys.path.insert(0, str(ROOT / "tests" / "defi"))
for name in ["http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"]:
    os.environ.pop(name, None)

from defi_support import RpcPeer, script_node  # noqa: E402

from kelvo_zudar._native import defi  # noqa: E402

TRANSFERS = 100
KEY = "0x" + "46" * 32
PARAMS = {"dst_eid": 30110, "receiver": "0x" + "ab" * 20, "message": b"\x01" * 64, "options": "0x0003"}


def main():
    node = RpcPeer()
    try:
        script_node(node)
        signer = defi.LocalSigner.from_hex(KEY, defi.Chain.Ethereum)
        provider = defi.EvmProvider(defi.ProviderConfig.for_chain(defi.Chain.Ethereum, node.url))
        manager = defi.BridgeManager(defi.BridgeConfig.default())

        async def run():
            return await asyncio.gather(*(manager.bridge_tokens(signer, provider, defi.Chain.Arbitrum, PARAMS)
                                          for _ in range(TRANSFERS)))

        start = time.perf_counter()
        results = asyncio.run(run())
        elapsed = time.perf_counter() - start
        assert len({r[0] for r in results}) == TRANSFERS and all(r[2] for r in results)
        report(f"bridge_tokens x{TRANSFERS} concurrent, one signer (transfers)", TRANSFERS, elapsed)
    finally:
        node.stop()


if __name__ == "__main__":
    main()
