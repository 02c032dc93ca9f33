"""The LayerZero V2 bridge against a local node: the params reader, the endpoint's exact call data, the fee quote,
and a signed send decoded and checked with eth-account/eth-keys (fields, low-s signature recovering the signer,
byte-equal to eth-account's own signing), the receipt, the chain check and the nonce rules."""
import asyncio

import pytest
from eth_abi import encode
from eth_account import Account

from defi_support import BASE_FEE, GAS, TIP, decode_type2, outcome, script_node, sent_transactions
from kelvo_zudar import _native

defi = _native.defi
Chain = defi.Chain
KEY = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318"
ACCOUNT = Account.from_key(KEY)
ENDPOINT = "0x1a44076050125825900e736c501f859c50fE728c"
RECEIVER = "0x" + "ab" * 20
HALF_ORDER = 0x7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF5D576E7357A4501DDFE92F46681B20A0
ZERO = "0x" + "00" * 20
MANAGER = defi.BridgeManager(defi.BridgeConfig.default())


def params(**kw):
    p = {"dst_eid": 30110, "receiver": RECEIVER, "message": b"hello"}
    p.update(kw)
    return p


def provider(node):
    return defi.EvmProvider(defi.ProviderConfig.for_chain(Chain.Ethereum, node.url))


def signer(chain=Chain.Ethereum):
    return defi.LocalSigner.from_hex(KEY, chain)


def endpoint_call(selector, eid, receiver20, message, options, lz, second):
    receiver = bytes(12) + bytes.fromhex(receiver20[2:])
    args = encode(["(uint32,bytes32,bytes,bytes,bool)", "address"], [(eid, receiver, message, options, lz), second])
    return bytes.fromhex(selector) + args


# ---- Settings ----

def test_default_config():
    c = defi.BridgeConfig.default()
    assert c.to_dict() == {"endpoint": ENDPOINT, "supported_chains": [1, 42161, 10, 137], "default_slippage": 0.5,
                           "timeout_secs": 300}
    assert repr(c) == f"BridgeConfig(endpoint='{ENDPOINT}', chains=[1, 42161, 10, 137])"
    assert repr(MANAGER) == f"BridgeManager(endpoint='{ENDPOINT}')"
    assert MANAGER.config.to_dict() == c.to_dict()
    assert all(MANAGER.is_supported(ch) for ch in (Chain.Ethereum, Chain.Arbitrum, Chain.Optimism, Chain.Polygon))
    with pytest.raises(TypeError):
        defi.BridgeConfig()
    with pytest.raises(TypeError):
        defi.BridgeManager(object())


# ---- The params reader: exact call data, and every refusal before an awaitable exists ----

@pytest.mark.parametrize("given,message,options,lz", [
    ({}, b"hello", b"", False),
    ({"receiver": RECEIVER[2:]}, b"hello", b"", False),
    ({"message": [1, 2, 255]}, b"\x01\x02\xff", b"", False),
    ({"message": bytearray(b"\x00" * 33)}, b"\x00" * 33, b"", False),
    ({"message": "0x"}, b"", b"", False),
    ({"message": ""}, b"", b"", False),
    ({"message": "0x0XaBcd"}, b"\xab\xcd", b"", False),
    ({"options": "0x0003010011"}, b"hello", bytes.fromhex("0003010011"), False),
    ({"options": b"\x01" * 40, "pay_in_lz_token": True}, b"hello", b"\x01" * 40, True),
    ({"options": None}, b"hello", b"", False),
])
def test_quote_call_data(node, given, message, options, lz):
    script_node(node, fee=10**30)
    assert outcome(lambda: MANAGER.estimate_fee(provider(node), params(**given))) == str(10**30)
    (call,) = node.calls()
    assert call["params"][0]["to"] == ENDPOINT
    assert bytes.fromhex(call["params"][0]["input"][2:]) == endpoint_call("ddc28c58", 30110, RECEIVER, message, options,
                                                                          lz, ZERO)


def test_quote_call_data_length_for_empty_message():
    data = endpoint_call("ddc28c58", 1, RECEIVER, b"", b"", False, ZERO)
    assert len(data) == 4 + 288


@pytest.mark.parametrize("given,text", [
    ({"dst_eid": None}, "params.dst_eid is required"),
    ({"receiver": None}, "params.receiver is required"),
    ({"message": None}, "params.message is required"),
    ({"dst_eid": -1}, "invalid dst_eid: OverflowError"),
    ({"dst_eid": 2**32}, "invalid dst_eid: OverflowError"),
    ({"dst_eid": "1"}, "invalid dst_eid: TypeError"),
    ({"receiver": 5}, "invalid receiver: TypeError"),
    ({"receiver": "0X" + "ab" * 20}, "address must be 20 bytes (40 hex chars), got 42"),
    ({"receiver": "0x" + "ab" * 19}, "address must be 20 bytes (40 hex chars), got 38"),
    ({"receiver": "1x" + "ab" * 19}, "invalid hex: invalid character 'x' at position 1"),
    ({"receiver": "0X" + "ab" * 19}, "invalid hex: invalid character 'X' at position 1"),
    ({"receiver": "ab" * 19 + "zz"}, "invalid hex: invalid character 'z' at position 38"),
    ({"message": 7}, "message must be bytes or 0x-prefixed hex string"),
    ({"message": [1, 2, 256]}, "message must be bytes or 0x-prefixed hex string"),
    ({"message": "0x123"}, "message: invalid hex: odd number of digits"),
    ({"message": "0xzz"}, "message: invalid hex: invalid character 'z' at position 0"),
    # A present but unusable options value is refused, never sent as empty options.
    ({"options": 7}, "options must be bytes or 0x-prefixed hex string"),
    ({"options": "0x1"}, "options: invalid hex: odd number of digits"),
    ({"options": "0xgg"}, "options: invalid hex: invalid character 'g' at position 0"),
    ({"pay_in_lz_token": 1}, "invalid pay_in_lz_token: TypeError"),
])
def test_params_refusals(given, text):
    p = params(**given)
    for k in [k for k, v in given.items() if v is None and k != "options"]:
        del p[k]
    s = signer()
    for call in (lambda: MANAGER.estimate_fee(defi.EvmProvider(defi.ProviderConfig.for_chain(Chain.Ethereum, "http://127.0.0.1:9")), p),
                 lambda: MANAGER.bridge_tokens(s, defi.EvmProvider(defi.ProviderConfig.for_chain(Chain.Ethereum, "http://127.0.0.1:9")), Chain.Polygon, p)):
        with pytest.raises(ValueError) as e:
            call()  # raised at the call: no running loop is needed
        assert e.value.args[0].startswith(text)
    assert s.next_nonce == 0


def test_numpy_bool_is_accepted(node):
    np = pytest.importorskip("numpy")
    script_node(node)
    outcome(lambda: MANAGER.estimate_fee(provider(node), params(pay_in_lz_token=np.bool_(True))))
    (call,) = node.calls()
    assert bytes.fromhex(call["params"][0]["input"][2:])[4 + 64 + 4 * 32: 4 + 64 + 5 * 32] == (1).to_bytes(32, "big")


@pytest.mark.parametrize("reply,text", [
    ({"result": "0x" + "00" * 63}, f"contract {ENDPOINT}.quote error: decode: ABI decoding failed: buffer overrun while deserializing"),
    ({"error": {"code": 3, "message": "execution reverted"}}, "RPC error at http://127.0.0.1:"),
])
def test_quote_faults(node, reply, text):
    node.rpc("eth_call", reply)
    assert outcome(lambda: MANAGER.estimate_fee(provider(node), params()))[0].startswith(text)


# ---- Signed send ----

def test_bridge_tokens_sends_the_transaction_eth_account_would_sign(node):
    fee = 2**70 + 12345  # exact beyond 64 bits, paid bit for bit
    script_node(node, fee=fee, pending=5)
    s = signer()
    result = outcome(lambda: MANAGER.bridge_tokens(s, provider(node), Chain.Arbitrum, params(options="0x0003")))
    (raw,) = sent_transactions(node)
    f, sender = decode_type2(raw)
    send_data = endpoint_call("2637a450", 30110, RECEIVER, b"hello", b"\x00\x03", False, ACCOUNT.address)
    assert f["chain_id"] == 1 and f["nonce"] == 5 and f["gas"] == GAS
    assert f["tip"] == TIP and f["max_fee"] == 2 * BASE_FEE + TIP
    assert f["to"] == ENDPOINT and f["value"] == fee and f["input"] == send_data and f["access_list"] == []
    assert sender == ACCOUNT.address
    assert f["s"] <= HALF_ORDER
    expected = Account.sign_transaction({"type": 2, "chainId": 1, "nonce": 5, "maxPriorityFeePerGas": TIP,
                                         "maxFeePerGas": 2 * BASE_FEE + TIP, "gas": GAS, "to": ENDPOINT,
                                         "value": fee, "data": send_data, "accessList": []}, KEY)
    assert raw == bytes(expected.raw_transaction)
    assert result == ("0x" + expected.hash.hex().removeprefix("0x"), 17, True, 21000)
    # The quote inside the transfer names the signer as sender.
    quote = next(c for c in node.calls() if c["method"] == "eth_call")
    assert bytes.fromhex(quote["params"][0]["input"][2:]) == endpoint_call("ddc28c58", 30110, RECEIVER, b"hello",
                                                                           b"\x00\x03", False, ACCOUNT.address)
    assert s.next_nonce == 6


@pytest.mark.parametrize("status,pending_polls,ok", [("0x1", 0, True), ("0x0", 0, False), (None, 0, True),
                                                     ("0x1", 2, True)])
def test_receipt_status(node, status, pending_polls, ok):
    script_node(node, status=status, pending_polls=pending_polls)
    result = outcome(lambda: MANAGER.bridge_tokens(signer(), provider(node), Chain.Ethereum, params()))
    assert result[1:] == (17, ok, 21000)
    polls = [c for c in node.calls() if c["method"] == "eth_getTransactionReceipt"]
    assert len(polls) == pending_polls + 1


@pytest.mark.parametrize("receipt,text", [
    ({"transactionHash": "0x" + "11" * 32, "status": "0x1", "gasUsed": "0x1"}, "receipt is for transaction 0x1111"),
    ("not a receipt", "receipt is not an object"),
])
def test_receipt_fields_are_checked(node, receipt, text):
    script_node(node)
    node.rpc("eth_getTransactionReceipt", {"result": receipt})
    result = outcome(lambda: MANAGER.bridge_tokens(signer(), provider(node), Chain.Ethereum, params()))
    assert text in result[0]


@pytest.mark.parametrize("method,reply,text", [
    ("eth_chainId", {"result": "0xa"}, "chain 10 error: signer is for chain 1"),
    ("eth_chainId", {"result": "0x1" + "0" * 16}, "deserialization error: number too large"),
    ("eth_estimateGas", {"error": {"code": 3, "message": "execution reverted"}}, "execution reverted"),
    ("eth_estimateGas", {"result": "0x1" + "0" * 16}, "eth_estimateGas: invalid quantity"),
    ("eth_getBlockByNumber", {"result": {"number": "0x1"}}, "invalid baseFeePerGas"),
    ("eth_maxPriorityFeePerGas", {"result": "0x1" + "0" * 32}, "eth_maxPriorityFeePerGas: invalid quantity"),
    ("eth_getTransactionCount", {"result": 5}, "eth_getTransactionCount: invalid quantity"),
])
def test_failures_before_the_nonce_sign_nothing(node, method, reply, text):
    script_node(node)
    node.rpc(method, reply)
    s = signer(Chain.Ethereum)
    result = outcome(lambda: MANAGER.bridge_tokens(s, provider(node), Chain.Ethereum, params()))
    assert text in result[0]
    assert "eth_sendRawTransaction" not in [c["method"] for c in node.calls()]
    assert s.next_nonce == 0


def test_a_node_answering_another_transaction_hash_is_refused(node):
    script_node(node)
    node.rpc("eth_sendRawTransaction", {"result": "0x" + "22" * 32})
    result = outcome(lambda: MANAGER.bridge_tokens(signer(), provider(node), Chain.Ethereum, params()))
    assert "node answered transaction hash" in result[0]
    assert "eth_getTransactionReceipt" not in [c["method"] for c in node.calls()]


def test_unsupported_chain_and_failed_quote_take_no_nonce(node):
    config = defi.BridgeConfig.default()
    s = signer()
    node.rpc("eth_call", {"result": "0x"})
    assert outcome(lambda: MANAGER.bridge_tokens(s, provider(node), Chain.Polygon, params()))[0].startswith("contract ")
    assert config.supported_chains == [1, 42161, 10, 137]
    assert s.next_nonce == 0


def test_nonce_follows_local_reads_then_the_chain(node):
    script_node(node, pending=0)
    s = signer()
    assert [s.next_nonce for _ in range(3)] == [0, 1, 2]
    outcome(lambda: MANAGER.bridge_tokens(s, provider(node), Chain.Ethereum, params()))
    assert decode_type2(sent_transactions(node)[0])[0]["nonce"] == 3
    assert s.next_nonce == 4


def test_failed_send_hands_its_nonce_back(node):
    script_node(node, pending=9)
    node.rpc("eth_sendRawTransaction", {"error": {"code": -32000, "message": "insufficient funds"}})
    s = signer()
    result = outcome(lambda: MANAGER.bridge_tokens(s, provider(node), Chain.Ethereum, params()))
    assert "insufficient funds" in result[0]
    assert s.next_nonce == 9


def test_concurrent_transfers_never_share_a_nonce(node):
    script_node(node, pending=2)
    node.rpc("eth_getTransactionCount", {"result": "0x2", "barrier": 8})
    s = signer()

    async def go():
        p = provider(node)
        return await asyncio.gather(*(MANAGER.bridge_tokens(s, p, Chain.Ethereum, params()) for _ in range(8)))

    results = asyncio.run(go())
    nonces = sorted(decode_type2(raw)[0]["nonce"] for raw in sent_transactions(node))
    assert nonces == list(range(2, 10))
    assert len({r[0] for r in results}) == 8
    assert s.next_nonce == 10


def test_bridge_argument_types(node):
    s, p = signer(), provider(node)
    for args, name in [((p, p, Chain.Ethereum, params()), "signer"), ((s, s, Chain.Ethereum, params()), "provider"),
                       ((s, p, 1, params()), "dst_chain"), ((s, p, Chain.Ethereum, [1]), "params")]:
        with pytest.raises(TypeError) as e:
            MANAGER.bridge_tokens(*args)
        assert e.value.args[0].startswith(f"argument '{name}'")


# ---- A real EVM accepts the signed transaction ----

@pytest.fixture
def evm_chain(no_proxy_env):
    import importlib.util
    import subprocess
    import sys
    from pathlib import Path
    if importlib.util.find_spec("eth_tester") is None:
        pytest.skip("eth-tester is not installed")
    fee = 12345 * 10**12
    proc = subprocess.Popen([sys.executable, str(Path(__file__).with_name("evm_node.py")), ACCOUNT.address, ENDPOINT,
                             str(fee)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = proc.stdout.readline()
        assert line.strip(), "EVM node did not start"
        yield f"http://127.0.0.1:{int(line)}", fee
    finally:
        proc.kill()
        proc.wait()
        proc.stdout.close()


def test_a_real_evm_accepts_the_transfer(evm_chain):
    url, fee = evm_chain
    p = defi.EvmProvider(defi.ProviderConfig.for_chain(Chain.Ethereum, url))
    s = signer()
    assert outcome(lambda: MANAGER.estimate_fee(p, params())) == str(fee)
    first = outcome(lambda: MANAGER.bridge_tokens(s, p, Chain.Optimism, params(options="0x0003")))
    second = outcome(lambda: MANAGER.bridge_tokens(s, p, Chain.Optimism, params()))
    assert first[1:3] == (1, True) and second[1:3] == (2, True)
    assert first[3] > 21000
    assert s.next_nonce == 2
    import json
    import urllib.request
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "eth_getBalance", "params": [ENDPOINT]}).encode()
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(urllib.request.Request(url, data=body, headers={"Content-Type": "application/json"})) as r:
        assert int(json.loads(r.read())["result"], 16) == 2 * fee  # each transfer paid exactly the quoted fee
