"""Lying nodes and relays: every hostile reply ends in the client's normal error, never in a forged answer, and the
client stays within a bounded amount of memory. Each case runs the client in a child interpreter (a crash or a
runaway allocation cannot take the session with it) and reads the child's peak resident memory."""
import asyncio

import pytest

from defi_support import decode_type2, script_node, sent_transactions
from kelvo_zudar import _native
from peers.child import run_child, within

defi = _native.defi

PEAK_MIB = 300  # the figure no hostile reply may push a client past (the interpreter and module alone: ~50 MiB)
MULTICALL = "0xcA11bde05977b3631167028862bE2a173976CA11"
TOKEN = "0x1111111111111111111111111111111111111111"
KEY = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318"


def padded(prefix, count, suffix="{}]}"):
    """A reply of `count` empty objects between prefix and suffix: 3 bytes each, built by the peer."""
    return {"http": {"status": 200, "headers": [["Content-Type", "application/json"]],
                     "body_fill": ["{},", count, prefix, suffix]}}


def raw(body):
    return {"http": {"status": 200, "headers": [["Content-Type", "application/json"]], "body": body}}


def word(n):
    return n.to_bytes(32, "big")


# ---- JSON-RPC / EVM node ----

RPC_CASES = [
    # 60 MiB padded with {}: refused at the reply cap, read no further
    (padded('{"jsonrpc":"2.0","id":1,"result":"0x1","pad":[', 20_000_000),
     "error decoding response body: body larger than 16777216 bytes"),
    # 12 MiB of {} under the cap: refused before a tree is built
    (padded('{"jsonrpc":"2.0","id":1,"result":"0x1","pad":[', 4_000_000),
     "deserialization error: reply holds more than 200000 values"),
    (padded('{"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"m","data":[', 4_000_000, "{}]}}"),
     "deserialization error: reply holds more than 200000 values"),
    # an answer that is not the answer to this request
    (raw('{"jsonrpc":"2.0","id":2,"result":"0x539"}'), "deserialization error: response id 2 does not match request id 1"),
    (raw('{"jsonrpc":"2.0","id":"1","result":"0x539"}'),
     'deserialization error: response id "1" does not match request id 1'),
    (raw('{"jsonrpc":"2.0","id":null,"result":"0x539"}'),
     "deserialization error: response id null does not match request id 1"),
    (raw('{"jsonrpc":"2.0","result":"0x539"}'), "deserialization error: missing field `id`"),
    (raw('{"id":1,"result":"0x539"}'), "deserialization error: missing field `jsonrpc`"),
    (raw('{"jsonrpc":"1.0","id":1,"result":"0x539"}'), 'deserialization error: unsupported JSON-RPC version: "1.0"'),
    # a node that could not read the request answers its error with a null id: still that node's error
    (raw('{"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}}'),
     "server returned an error response: error code -32700: parse error"),
]


@pytest.mark.parametrize("reply,text", RPC_CASES)
def test_hostile_node_replies(node, reply, text):
    node.rpc("eth_chainId", reply)
    url = node.url + "/"
    got, peak = run_child(f"""
        from kelvo_zudar import _native
        defi = _native.defi
        async def main():
            return await defi.EvmProvider(defi.ProviderConfig.for_chain(defi.Chain.Ethereum, {url!r})).chain_id()
    """)
    assert got == ["ValueError", f"RPC error at {url} (status 0): {text}"]
    assert within(peak, PEAK_MIB)


def one_blob_for_all(entries, blob_size=1 << 20):
    """An aggregate3 answer of `entries` results whose offsets all point at one (true, blob) element."""
    blob = bytes([7]) * blob_size
    element = word(1) + word(64) + word(len(blob)) + blob
    head = word(32) + word(entries) + word(32 * entries) * entries
    return "0x" + (head + element).hex()


@pytest.mark.parametrize("holders,expected", [
    (8000, [8000, [str(int.from_bytes(bytes([7]) * 32, "big"))]]),  # valid ABI: one 32-byte view per holder
    (1, ["ValueError", f"contract {MULTICALL}.aggregate3 error: expected 1 results, got 8000"]),
])
def test_multicall_entries_sharing_one_blob_are_viewed_not_copied(node, holders, expected):
    node.rpc("eth_call", {"result": one_blob_for_all(8000)})
    got, peak = run_child(f"""
        from kelvo_zudar import _native
        defi = _native.defi
        async def main():
            p = defi.EvmProvider(defi.ProviderConfig.for_chain(defi.Chain.Ethereum, {node.url!r}))
            holders = ["0x" + format(i + 1, "040x") for i in range({holders})]
            balances = await defi.Multicall(p, defi.Chain.Ethereum).balance_of_batch({TOKEN!r}, holders)
            return [len(balances), sorted(set(balances))]
    """)
    assert got == expected
    assert within(peak, PEAK_MIB)


# ---- Bundle relay ----

RELAY_CASES = [
    # 60 MiB error object: past the reply cap, the body is not read (its text is empty)
    (padded('{"jsonrpc":"2.0","id":1,"error":{"data":[', 20_000_000, "{}]}}"),
     "RPC error at {url} (status 200): decode: "),
    # 12 MiB error text: only its first 256 bytes enter the error
    ({"http": {"status": 200, "body_fill": ["x", 12 << 20, '{"jsonrpc":"2.0","id":1,"error":{"message":"', '"}}']}},
     "contract {url}.eth_sendBundle error: " + ('Object {"message": String("' + "x" * 256)[:256] + "...<truncated>"),
    (padded('{"jsonrpc":"2.0","id":1,"error":[', 4_000_000),
     "RPC error at {url} (status 200): decode: reply holds more than 200000 values"),
]


@pytest.mark.parametrize("reply,text", RELAY_CASES)
def test_hostile_relay_replies(node, reply, text):
    node.rpc("eth_sendBundle", reply)
    url = node.url + "/"
    got, peak = run_child(f"""
        from kelvo_zudar import _native
        defi = _native.defi
        async def main():
            c = defi.MevShareClient(defi.MevShareConfig.new({url!r}, {KEY!r}))
            return await c.submit_transaction("0x02f8", 5)
    """)
    assert got[0] == "ValueError"
    assert got[1].startswith(text.replace("{url}", url))
    assert len(got[1]) < 400
    assert within(peak, PEAK_MIB)


# ---- Nonces after a refused send ----

def test_a_refused_send_leaves_no_nonce_gap(node):
    # Transfers A and B read the pending count together and take nonces 0 and 1; the node refuses nonce 0 and keeps
    # nonce 1 pending behind the gap. The next transfer must fill the gap rather than sign nonce 2 behind it.
    script_node(node)
    node.rpc("eth_getTransactionCount", {"node": "count", "barrier": 2})
    node.rpc("eth_sendRawTransaction", {"node": "send", "refuse_once": [0]})
    node.rpc("eth_getTransactionReceipt", {"node": "receipt", "in_order": True})
    s = defi.LocalSigner.from_hex(KEY, defi.Chain.Ethereum)
    manager = defi.BridgeManager(defi.BridgeConfig.default())
    params = {"dst_eid": 30110, "receiver": "0x" + "ab" * 20, "message": b"hi"}

    async def go():
        p = defi.EvmProvider(defi.ProviderConfig.for_chain(defi.Chain.Ethereum, node.url))
        transfer = lambda: asyncio.ensure_future(manager.bridge_tokens(s, p, defi.Chain.Ethereum, params))  # noqa: E731
        first = {transfer(), transfer()}
        done, waiting = await asyncio.wait(first, return_when=asyncio.FIRST_COMPLETED)
        (refused,) = done
        with pytest.raises(ValueError) as e:
            refused.result()
        assert "refused nonce 0" in e.value.args[0]
        # Bounded only so that a regression fails instead of hanging: with the gap left open both would wait 300 s.
        return await asyncio.wait_for(asyncio.gather(*waiting, transfer()), 60)

    results = asyncio.run(go())
    assert [r[2] for r in results] == [True, True]
    # the refused nonce 0, B's nonce 1, and the third transfer's nonce 0 filling the gap
    assert sorted(decode_type2(raw)[0]["nonce"] for raw in sent_transactions(node)) == [0, 0, 1]
    assert s.next_nonce == 2
