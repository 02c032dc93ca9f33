"""Relay bundle submission against a local relay: settings that never show the key, the exact body with its target
block, the signature header (recovered with eth-account), every reply rule, and the checks that send nothing."""
import json

import pytest
from eth_account import Account
from eth_account.messages import encode_defunct
from eth_utils import keccak

from defi_support import outcome
from kelvo_zudar import _native

defi = _native.defi
KEY = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318"
ADDRESS = Account.from_key(KEY).address


def raw(body):
    return {"http": {"status": 200, "headers": [["Content-Type", "application/json"]], "body": body}}


def client(url, key=KEY):
    return defi.MevShareClient(defi.MevShareConfig.new(url, key))


def test_settings_never_show_the_key():
    c = defi.MevShareConfig.new("https://relay.example/x", KEY)
    assert (c.rpc_url, c.signing_key, c.max_wait_secs) == ("https://relay.example/x", "***", 60)
    assert c.to_dict() == {"rpc_url": "https://relay.example/x", "signing_key": "***", "max_wait_secs": 60}
    assert repr(c) == "MevShareConfig(rpc_url='https://relay.example/x')"
    assert repr(defi.MevShareClient(c)) == "MevShareClient(rpc_url='https://relay.example/x')"
    d = defi.MevShareConfig.default()
    assert d.rpc_url.startswith("https://") and d.signing_key == "" and d.to_dict()["signing_key"] == ""
    with pytest.raises(TypeError):
        defi.MevShareConfig()
    with pytest.raises(TypeError):
        defi.MevShareClient("https://relay.example")


def test_body_and_signature_header(node):
    node.rpc("eth_sendBundle", {"result": {"bundleHash": "0x12"}})
    assert outcome(lambda: client(node.url).submit_transaction("0xabc", 17)) == "0x12"
    (req,) = node.requests()
    assert req["body"] == (b'{"id":1,"jsonrpc":"2.0","method":"eth_sendBundle",'
                           b'"params":[{"blockNumber":"0x11","txs":["0xabc"]}]}')
    headers = dict(req["headers"])
    assert headers["Content-Type"] == "application/json"
    address, signature = headers["X-Flashbots-Signature"].split(":")
    assert address == ADDRESS
    assert len(signature) == 132 and int(signature[-2:], 16) in (27, 28)
    message = encode_defunct(text="0x" + keccak(req["body"]).hex().removeprefix("0x"))
    assert Account.recover_message(message, signature=signature) == ADDRESS
    assert KEY[2:] not in json.dumps(req["headers"]).lower()


@pytest.mark.parametrize("reply,expected", [
    ({"result": {"bundleHash": "0xdead"}}, "0xdead"),
    ({"result": {"bundleHash": 12}}, "contract {url}.eth_sendBundle error: no bundleHash in response"),
    ({"result": "0x12"}, "contract {url}.eth_sendBundle error: no bundleHash in response"),
    ({"error": None}, "contract {url}.eth_sendBundle error: Null"),
    ({"error": {"message": "bad \"tx\"", "code": -32000, "data": [True, 1.5, None]}},
     'contract {url}.eth_sendBundle error: Object {"code": Number(-32000), "data": Array [Bool(true), Number(1.5), '
     'Null], "message": String("bad \\"tx\\"")}'),
    ({"http": {"status": 500, "body": "relay down"}}, "RPC error at {url} (status 500): relay down"),
    ({"http": {"status": 200, "body": ""}}, "RPC error at {url} (status 200): decode: "),
    # the relay's answer is read by its members alone: no JSON-RPC version or id is required of it
    (raw('{"result": {"bundleHash": "0x12"}}'), "0x12"),
    (raw('{"error": null}'), "contract {url}.eth_sendBundle error: Null"),
    (raw('{"jsonrpc": "1.0", "id": 7, "result": {"bundleHash": "0x13"}}'), "0x13"),
    (raw('{"id": "x", "result": {"bundleHash": "0x14"}}'), "0x14"),
])
def test_replies(node, reply, expected):
    node.rpc("eth_sendBundle", reply)
    got = outcome(lambda: client(node.url).submit_transaction("0x02f8", 5))
    expected = expected.replace("{url}", node.url)
    if expected.startswith("0x"):
        assert got == expected
    else:
        assert got[0].startswith(expected)


@pytest.mark.parametrize("url,key,tx,block,text", [
    ("", "", "", None, "signed tx hex is empty"),
    ("", "", "0x01", 5, "RPC URL is empty"),
    ("{url}", "", "0x01", 5, "Signing key is empty"),
    ("{url}", KEY, "0x01", None, "block_number is required (the block the bundle targets)"),
    ("{url}", KEY, "0x01", 0, "block_number is required (the block the bundle targets)"),
    ("{url}", KEY[:-2], "0x01", 5, "invalid signing key: invalid string length"),
    ("{url}", "0x" + "00" * 32, "0x01", 5, "invalid signing key: signature error"),
])
def test_refusals_send_nothing(node, url, key, tx, block, text):
    c = client(url.format(url=node.url), key)
    assert outcome(lambda: c.submit_transaction(tx, block)) == (f"config error: {text}",)
    assert node.requests() == []


def test_default_config_fails_every_submission():
    c = defi.MevShareClient(defi.MevShareConfig.default())
    assert outcome(lambda: c.submit_transaction("0x01", 5)) == ("config error: Signing key is empty",)


def test_transport_failure_and_argument_types():
    c = client("http://127.0.0.1:9")
    assert outcome(lambda: c.submit_transaction("0x01", 5))[0].startswith("RPC error at http://127.0.0.1:9 (status 0): ")
    with pytest.raises(TypeError) as e:
        c.submit_transaction(b"0x01")
    assert e.value.args[0].startswith("argument 'signed_tx_hex'")
    with pytest.raises(TypeError):
        c.submit_transaction("0x01", "17")
