"""ERC-20 reads, the QuoterV2 quote and Multicall3 batches against a local JSON-RPC node: the exact call data sent,
the decoding of replies (untrusted: every offset, length and count is checked), and every error text in check order."""
import pytest

from defi_support import outcome
from kelvo_zudar import _native

defi = _native.defi
Chain = defi.Chain
TOKEN = "0x1111111111111111111111111111111111111111"
HOLDER = "0x2222222222222222222222222222222222222222"
USDC = "0xA0b86991c6218b36c1d19d4a2E9Eb0cE3606eB48"
MAX = 2**256 - 1
MULTICALL = "0xcA11bde05977b3631167028862bE2a173976CA11"
QUOTER = "0x61fFE014bA17989E743c5F6cB21bF9697530B56e"


# A small independent ABI encoder for the node's replies and the expected call data.
def word(n):
    return n.to_bytes(32, "big")


def padded(b):
    return b + bytes(-len(b) % 32)


def abi_string(raw):
    return word(32) + word(len(raw)) + padded(raw)


def abi_results(results):
    """(bool success, bytes data)[] as aggregate3 returns it."""
    heads, tails = [], b""
    for ok, data in results:
        heads.append(len(results) * 32 + len(tails))
        tails += word(int(ok)) + word(64) + word(len(data)) + padded(data)
    return word(32) + word(len(results)) + b"".join(word(h) for h in heads) + tails


def abi_aggregate3(calls):
    heads, tails = [], b""
    for target, data in calls:
        heads.append(len(calls) * 32 + len(tails))
        tails += word(int(target, 16)) + word(0) + word(96) + word(len(data)) + padded(data)
    return bytes.fromhex("82ad56cb") + word(32) + word(len(calls)) + b"".join(word(h) for h in heads) + tails


def hexed(b):
    return "0x" + b.hex()


def provider(node_or_url):
    url = node_or_url if isinstance(node_or_url, str) else node_or_url.url
    return defi.EvmProvider(defi.ProviderConfig.for_chain(Chain.Ethereum, url))


def sent_call(node):
    """The single eth_call received: (to, input bytes)."""
    (call,) = node.calls()
    assert call["method"] == "eth_call"
    (tx,) = call["params"]
    assert set(tx) == {"to", "input"}
    return tx["to"], bytes.fromhex(tx["input"][2:])


# ---- ERC-20 ----

def test_decimals_request_and_reply(node):
    node.rpc("eth_call", {"result": hexed(word(18))})
    assert outcome(defi.Erc20Client(TOKEN, provider(node)).decimals) == 18
    assert sent_call(node) == ("0x1111111111111111111111111111111111111111", bytes.fromhex("313ce567"))


@pytest.mark.parametrize("reply,expected", [
    (word(255), 255),
    (word(256), ("contract 0x1111111111111111111111111111111111111111.decimals error: decimals out of range: 256",)),
    (word(MAX), (f"contract {TOKEN}.decimals error: decimals out of range: {MAX}",)),
    (word(6) + b"\xff" * 7, 6),
    (b"", (f"contract {TOKEN}.decimals error: output too short: 0 bytes",)),
    (b"\x00" * 31, (f"contract {TOKEN}.decimals error: output too short: 31 bytes",)),
])
def test_decimals_reply_decoding(node, reply, expected):
    node.rpc("eth_call", {"result": hexed(reply)})
    assert outcome(defi.Erc20Client(TOKEN, provider(node)).decimals) == expected


OVERRUN = "decode: ABI decoding failed: buffer overrun while deserializing"


@pytest.mark.parametrize("reply,expected", [
    (abi_string(b"UNI"), "UNI"),
    (abi_string(b""), ""),
    (abi_string("币".encode()), "币"),
    (abi_string(b"A\xffB\xe4\xb8C"), "A\ufffdB\ufffdC"),
    (word(64) + word(0) + word(2) + b"OK" + bytes(30), "OK"),
    (padded(b"MKR"), (f"contract {TOKEN}.symbol error: {OVERRUN}",)),  # a bytes32 symbol
    (b"", (f"contract {TOKEN}.symbol error: {OVERRUN}",)),
    (word(32) + word(1000), (f"contract {TOKEN}.symbol error: {OVERRUN}",)),
    (word(2**200) + word(1), (f"contract {TOKEN}.symbol error: {OVERRUN}",)),
    (word(32) + word(2**255), (f"contract {TOKEN}.symbol error: {OVERRUN}",)),
])
def test_symbol_reply_decoding(node, reply, expected):
    node.rpc("eth_call", {"result": hexed(reply)})
    assert outcome(defi.Erc20Client(TOKEN, provider(node)).symbol) == expected
    assert sent_call(node)[1] == bytes.fromhex("95d89b41")


@pytest.mark.parametrize("value", [0, 1, 10**18, MAX])
def test_balance_is_exact_decimal_text(node, value):
    node.rpc("eth_call", {"result": hexed(word(value) + b"\x01" * 32)})
    assert outcome(lambda: defi.Erc20Client(TOKEN, provider(node)).balance_of(HOLDER.upper().replace("0X", "0x"))) \
        == str(value)
    assert sent_call(node)[1] == bytes.fromhex("70a08231") + bytes(12) + bytes.fromhex("22" * 20)


def test_empty_balance_reply_is_a_decode_error(node):
    node.rpc("eth_call", {"result": "0x"})
    assert outcome(lambda: defi.Erc20Client(TOKEN, provider(node)).balance_of(HOLDER)) == (
        f"contract {TOKEN}.balanceOf error: {OVERRUN}",)


def test_presets_answer_without_a_node():
    client = defi.Erc20Client(USDC, provider("not a url at all"))
    assert (outcome(client.decimals), outcome(client.symbol)) == (6, "USDC")


def test_unprefixed_preset_address_asks_the_node(node):
    node.rpc("eth_call", {"result": hexed(word(6))})
    assert outcome(defi.Erc20Client(USDC[2:], provider(node)).decimals) == 6
    assert len(node.requests()) == 1


HEX41 = "0x" + "a" * 41
HEX38 = "0x" + "a" * 38
BADCHAR = "0x" + "a" * 10 + "g" + "a" * 29


@pytest.mark.parametrize("token,holder,url,text", [
    (HEX41, HOLDER, "x", "config error: invalid token: odd number of digits"),
    (HEX38, HOLDER, "x", "config error: invalid token: invalid string length"),
    (TOKEN, HEX41, "x", "config error: invalid holder: odd number of digits"),
    (TOKEN, HEX38, "x", "config error: invalid holder: invalid string length"),
    (TOKEN, BADCHAR, "x", "config error: invalid holder: invalid character 'g' at position 10"),
    (TOKEN, HOLDER, "x", "config error: invalid url: relative URL without a base"),
    (TOKEN, HOLDER, "file:///x", "config error: invalid url: unsupported scheme: file"),
])
def test_balance_of_checks_in_order(token, holder, url, text):
    assert outcome(lambda: defi.Erc20Client(token, provider(url)).balance_of(holder)) == (text,)


@pytest.mark.parametrize("token,url,text", [
    ("0x" + "a" * 39 + "G", "x", "config error: invalid token address: invalid character 'g' at position 39"),
    ("0xabc", "x", "config error: invalid token address: odd number of digits"),
    (TOKEN, "http://", "config error: invalid url: empty host"),
])
def test_decimals_and_symbol_check_token_then_url(token, url, text):
    client = defi.Erc20Client(token, provider(url))
    assert outcome(client.decimals) == outcome(client.symbol) == (text,)


def test_rpc_failure_of_an_erc20_call(node):
    node.rpc("eth_call", {"error": {"code": 3, "message": "execution reverted"}})
    assert outcome(defi.Erc20Client(TOKEN, provider(node)).symbol) == (
        f"RPC error at {node.url} (status 0): server returned an error response: error code 3: execution reverted",)


# ---- QuoterV2 ----

IN = "0xC02aaA39b223FE8D0A0e5C4F27eAD9083C756Cc2"
OUT = USDC


def quote(p, amount="1000", fee=3000, token_in=IN, token_out=OUT):
    return lambda: defi.V3Quoter(p, Chain.Arbitrum).quote_exact_input_single(token_in, token_out, amount, fee)


def test_quote_sends_164_bytes_of_call_data(node):
    node.rpc("eth_call", {"result": hexed(word(123456) + word(7) * 3)})
    assert outcome(quote(provider(node), amount="1_000_000", fee=500)) == "123456"
    to, data = sent_call(node)
    assert to.lower() == QUOTER.lower()  # sent in EIP-55 letter case
    assert data == (bytes.fromhex("c6a5026a") + word(int(IN, 16)) + word(int(OUT, 16)) + word(1_000_000)
                    + word(500) + word(0))
    assert len(data) == 164


@pytest.mark.parametrize("amount,value", [
    ("1_000", 1000), ("0x10", 16), ("0X1_f", 31), ("0o17", 15), ("0b101", 5), (str(MAX), MAX), ("007", 7),
])
def test_quote_amount_text_forms(node, amount, value):
    node.rpc("eth_call", {"result": hexed(word(1))})
    outcome(quote(provider(node), amount=amount))
    assert sent_call(node)[1][68:100] == word(value)


@pytest.mark.parametrize("kwargs,url,text", [
    ({"token_in": "0xnope"}, "x", "invalid token_in: invalid string length"),
    ({"token_out": HEX41}, "x", "invalid token_out: odd number of digits"),
    ({"amount": "12a"}, "x", "invalid amount_in: digit 10 is out of range for base 10"),
    ({"amount": "-1"}, "x", "invalid amount_in: invalid digit: -"),
    ({"amount": "0b102"}, "x", "invalid amount_in: digit 2 is out of range for base 2"),
    ({"amount": str(MAX + 1)}, "x", "invalid amount_in: the value is too large to fit the target type"),
    ({"amount": ""}, "x", "invalid amount_in: cannot parse integer from empty string"),
    ({"fee": 2**24}, "x", "config error: invalid url: relative URL without a base"),
    ({"fee": 2**24}, "http://127.0.0.1:9/", "config error: fee out of range: Value is too large for Uint<24>"),
])
def test_quote_checks_in_order(kwargs, url, text):
    assert outcome(quote(provider(url), **kwargs)) == (text,)


def test_largest_fee_reaches_the_node(node):
    node.rpc("eth_call", {"result": hexed(word(5))})
    assert outcome(quote(provider(node), fee=2**24 - 1)) == "5"
    assert sent_call(node)[1][100:132] == word(2**24 - 1)


@pytest.mark.parametrize("fee,error", [(-1, OverflowError), (2**32, OverflowError), ("1", TypeError)])
def test_quote_fee_outside_32_bits_fails_at_call_time(fee, error):
    with pytest.raises(error):
        quote(provider("x"), fee=fee)()


@pytest.mark.parametrize("reply,text", [
    ({"result": "0x" + "00" * 31}, f"contract {QUOTER}.quoteExactInputSingle error: {OVERRUN}"),
    ({"error": {"code": 3, "message": "execution reverted"}},
     "RPC error at {} (status 0): server returned an error response: error code 3: execution reverted"),
])
def test_quote_reply_failures(node, reply, text):
    node.rpc("eth_call", reply)
    assert outcome(quote(provider(node))) == (text.format(node.url),)


# ---- Multicall3 ----

H1, H2 = "0x" + "ab" * 20, "0X" + "CD" * 20
TOKEN_MIXED = "0xAbCdEf0123456789abcdef0123456789ABCDEF01"


def batch(p, holders, token=TOKEN_MIXED):
    return lambda: defi.Multicall(p, Chain.Optimism).balance_of_batch(token, holders)


def test_batch_request_and_reply(node):
    node.rpc("eth_call", {"result": hexed(abi_results([(True, word(0)), (True, word(MAX) + b"extra")]))})
    assert outcome(batch(provider(node), [H1, H2[2:]])) == ["0", str(MAX)]
    to, data = sent_call(node)
    assert to == MULTICALL
    sub = [bytes.fromhex("70a08231") + bytes(12) + bytes.fromhex(h[-40:]) for h in (H1, H2)]
    assert data == abi_aggregate3([(TOKEN_MIXED.lower(), sub[0]), (TOKEN_MIXED.lower(), sub[1])])


def test_empty_batch_still_asks_once(node):
    node.rpc("eth_call", {"result": hexed(abi_results([]))})
    assert outcome(batch(provider(node), ())) == []
    assert sent_call(node)[1] == bytes.fromhex("82ad56cb") + word(32) + word(0)


@pytest.mark.parametrize("results,text", [
    ([(True, word(1))] * 3, f"contract {MULTICALL}.aggregate3 error: expected 2 results, got 3"),
    ([(True, word(1))], f"contract {MULTICALL}.aggregate3 error: expected 2 results, got 1"),
    ([(True, word(1)), (False, word(1))], f"contract {TOKEN_MIXED}.balanceOf error: multicall strict call reverted"),
    ([(True, word(1)), (True, b"")], f"contract {TOKEN_MIXED}.balanceOf error: output too short: 0 bytes"),
    ([(True, b"\x01" * 31), (True, word(1))], f"contract {TOKEN_MIXED}.balanceOf error: output too short: 31 bytes"),
])
def test_batch_results_must_match_the_holders(node, results, text):
    node.rpc("eth_call", {"result": hexed(abi_results(results))})
    assert outcome(batch(provider(node), [H1, H2])) == (text,)


@pytest.mark.parametrize("reply", [
    b"",
    word(32),                                   # count missing
    word(32) + word(2**64),                     # a count far beyond the reply: refused before any allocation
    word(32) + word(1) + word(2**40),           # element offset outside the reply
    word(32) + word(1) + word(32) + word(1) + word(10**6),  # bytes offset outside the reply
    word(32) + word(1) + word(32) + word(1) + word(64) + word(33) + bytes(32),  # data longer than the reply
])
def test_malformed_batch_replies_are_decode_errors(node, reply):
    node.rpc("eth_call", {"result": hexed(reply)})
    assert outcome(batch(provider(node), [H1])) == (f"contract {MULTICALL}.aggregate3 error: {OVERRUN}",)


@pytest.mark.parametrize("holders,token,url,text", [
    ([H1, "0x" + "1" * 39], TOKEN, "x", "invalid holder 0x111111111111111111111111111111111111111: odd number of digits"),
    (["0x" + "1" * 38], TOKEN, "x", "invalid holder 0x11111111111111111111111111111111111111: invalid string length"),
    ([H1], TOKEN, "x", "config error: invalid url: relative URL without a base"),
    ([H1], "0xZZ" + "1" * 38, "http://127.0.0.1:9/",
     "config error: invalid target 0xzz" + "1" * 38 + ": invalid character 'z' at position 0"),
])
def test_batch_checks_in_order(holders, token, url, text):
    assert outcome(batch(provider(url), holders, token)) == (text,)


def test_holders_given_as_str_are_refused_at_call_time():
    with pytest.raises(TypeError) as e:
        batch(provider("x"), H1)()
    assert e.value.args == ("argument 'holders': Can't extract `str` to `Vec`",)


def test_batch_rpc_failure(node):
    node.rpc("eth_call", {"http": {"status": 429, "body": "slow down"}})
    assert outcome(batch(provider(node), [H1])) == (
        f"RPC error at {node.url} (status 0): HTTP error 429 with body: slow down",)
