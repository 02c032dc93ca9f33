"""A provider keeps its connections to the node: calls reuse them, and a failed or cancelled call's is never reused."""
import asyncio

from defi_support import run
from kelvo_zudar import _native

defi = _native.defi


def provider(url):
    return defi.EvmProvider(defi.ProviderConfig.for_chain(defi.Chain.Ethereum, url))


def ports(node):
    return [r["client_port"] for r in node.requests()]


def test_calls_of_one_provider_share_its_connection_and_its_readers_too(node):
    node.rpc("eth_chainId", {"result": "0x1"})
    node.rpc("eth_call", {"result": "0x" + "00" * 31 + "06"})
    p = provider(node.url)
    token = defi.Erc20Client("0x" + "1" * 40, p)

    async def go():
        out = [await p.chain_id() for _ in range(5)]
        out.append(await token.decimals())
        return out

    assert run(go()) == [1] * 5 + [6]
    assert len(set(ports(node))) == 1
    # Another provider has connections of its own.
    async def other():
        return await provider(node.url).chain_id()

    assert run(other()) == 1
    assert len(set(ports(node))) == 2


def test_many_concurrent_calls_are_answered_over_a_bounded_set_of_connections(node):
    node.rpc("eth_chainId", {"result": "0x1", "delay_ms": 20})
    p = provider(node.url)

    async def go():
        return await asyncio.gather(*(p.chain_id() for _ in range(300)))

    assert run(go()) == [1] * 300
    assert len(node.requests()) == 300
    assert 1 < len(set(ports(node))) <= 64


def test_a_cancelled_call_leaves_no_connection_behind(node):
    node.rpc("eth_chainId", {"result": "0x1"}, {"result": "0x1", "delay_ms": 2000}, {"result": "0x1"})
    p = provider(node.url)

    async def go():
        await p.chain_id()
        fut = p.chain_id()  # goes over the kept connection
        while len(node.requests()) < 2:
            await asyncio.sleep(0.01)
        fut.cancel()
        return await p.chain_id()

    assert run(go()) == 1
    first, cancelled, after = ports(node)
    assert first == cancelled and after != cancelled


def test_every_request_of_a_provider_carries_its_own_id(node):
    node.rpc("eth_chainId", {"result": "0x1"})
    node.rpc("eth_blockNumber", {"result": "0x10"})
    node.rpc("eth_call", {"result": "0x" + "00" * 31 + "06"})
    p = provider(node.url)
    token = defi.Erc20Client("0x" + "1" * 40, p)

    async def go():
        await p.chain_id()
        await asyncio.gather(p.block_number(), token.decimals(), p.chain_id(), token.decimals())

    run(go())
    ids = [c["id"] for c in node.calls()]
    assert len(ids) == 5 and len(set(ids)) == 5 and all(type(i) is int for i in ids)


def test_an_unasked_second_reply_never_answers_the_next_caller(node):
    # After each answer the node sends a copy carrying the value 42 that nobody asked for, timed to arrive just as
    # the next request on that kept connection awaits its answer. That caller must get a clean failure (and the
    # connection must go), never the 42; the call after it gets its own answer on a new connection.
    node.rpc("eth_chainId", {"result": "0x1", "unasked": {"result": "0x2a"}})
    p = provider(node.url)
    url = node.url

    async def go():
        out = []
        for _ in range(4):
            try:
                out.append(await p.chain_id())
            except ValueError as e:
                out.append(e.args[0])
        return out

    mismatch = f"RPC error at {url} (status 0): deserialization error: response id {{}} does not match request id {{}}"
    assert run(go()) == [1, mismatch.format(1, 2), 1, mismatch.format(3, 4)]
    first, second, third, fourth = ports(node)
    assert first == second and third != first and fourth == third
