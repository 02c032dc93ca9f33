"""Interpreter exit while EVM calls are still in flight: the process ends normally and nothing is printed."""
import subprocess
import sys
import textwrap
import pytest

from support.interpreter import child_env

SCRIPT = textwrap.dedent("""
    import asyncio, sys
    from kelvo_zudar import _native
    defi = _native.defi
    p = defi.EvmProvider(defi.ProviderConfig.for_chain(defi.Chain.Ethereum, sys.argv[1]))

    async def main():
        futs = [p.chain_id() for _ in range(50)]
        await asyncio.sleep(float(sys.argv[2]))

    asyncio.run(main())
""")


@pytest.mark.parametrize("linger", [0.0, 0.05])
def test_exit_with_calls_in_flight(node, linger):
    node.rpc("eth_chainId", {"result": "0x1", "delay_ms": 400})
    r = subprocess.run([sys.executable, "-c", SCRIPT, node.url, str(linger)], capture_output=True, text=True,
                       timeout=60, env=child_env())
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
