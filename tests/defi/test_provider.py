"""EvmProvider against a local JSON-RPC node: requests, replies, failures, and the awaitable bridge itself."""
import asyncio
import json

import pytest

from defi_support import RpcPeer, outcome, run
from kelvo_zudar import _native

defi = _native.defi


def provider(url):
    return defi.EvmProvider(defi.ProviderConfig.for_chain(defi.Chain.Ethereum, url))


@pytest.mark.parametrize("name,method", [("chain_id", "eth_chainId"), ("block_number", "eth_blockNumber")])
def test_quantity_calls_send_one_request_and_decode_the_reply(node, name, method):
    node.rpc(method, {"result": "0xa4b1"})
    assert outcome(getattr(provider(node.url + "/rpc"), name)) == 42161
    (req,) = node.requests()
    assert (req["method"], req["target"]) == ("POST", "/rpc")
    assert json.loads(req["body"]) == {"jsonrpc": "2.0", "id": 1, "method": method, "params": []}
    assert dict((k.lower(), v) for k, v in req["headers"])["content-type"] == "application/json"


ERR = "RPC error at {} (status 0): "


@pytest.mark.parametrize("reply,text", [
    ({"error": {"code": -32000, "message": "header not found"}},
     "server returned an error response: error code -32000: header not found"),
    ({"error": {"code": 3, "message": "execution reverted", "data": "0x08c379a0"}},
     'server returned an error response: error code 3: execution reverted, data: "0x08c379a0"'),
    ({"http": {"status": 500, "body": "upstream down"}}, "HTTP error 500 with body: upstream down"),
    ({"http": {"status": 302, "headers": [["Location", "file:///etc/passwd"]], "body": ""}},
     "HTTP error 302 with body: "),
    ({"result": "0x1ffffffffffffffff"}, "deserialization error: number too large to fit in target type"),
    ({"result": 5}, "deserialization error: invalid hexadecimal quantity"),
    ({"result": "0xzz"}, "deserialization error: invalid hexadecimal quantity"),
    ({"http": {"status": 200, "body": "[]"}}, "deserialization error: reply is not a JSON-RPC response"),
    ({"http": {"status": 200, "body": '{"jsonrpc": "2.0", "id": 1}'}}, "deserialization error: missing field `result`"),
    ({"http": {"status": 200, "body": "{}"}}, "deserialization error: missing field `jsonrpc`"),
    ({"http": {"status": 200, "body": '{"error": {"code": 1, "data": ' + "[" * 100000 + "]" * 100000 + "}}"}},
     "deserialization error: reply nested too deeply"),
])
def test_failed_requests_are_rpc_errors_with_status_0(node, reply, text):
    node.rpc("eth_chainId", reply)
    url = node.url + "/"
    assert outcome(provider(url).chain_id) == (ERR.format(url) + text,)


def test_long_reply_bodies_are_cut_on_a_character_boundary(node):
    node.rpc("eth_blockNumber", {"http": {"status": 503, "body": "节" * 200}})
    url = node.url + "/"
    (text,) = outcome(provider(url).block_number)
    body = text[len(ERR.format(url)):]
    cut = "HTTP error 503 with body: " + "节" * 200
    keep = 256 - (256 - len("HTTP error 503 with body: ")) % 3
    assert body == cut.encode()[:keep].decode() + "...<truncated>"


@pytest.mark.parametrize("url,fault", [
    ("plain words", "relative URL without a base"),
    ("file:///etc/passwd", "unsupported scheme: file"),
    ("gopher://127.0.0.1:70/", "unsupported scheme: gopher"),
    ("FTP://user:pw@127.0.0.1/", "unsupported scheme: ftp"),
    ("http://", "empty host"),
    ("http://127.0.0.1:99999/", "invalid port number"),
    ("http://127.0.0.1:80a/", "invalid port number"),
    ("http://[::1/", "invalid IPv6 address"),
    ("http://a b/", "invalid domain character"),
])
def test_unusable_urls_fail_before_any_request(url, fault):
    assert outcome(provider(url).chain_id) == (f"config error: invalid rpc url: {fault}",)


def test_unreachable_node_names_the_url_as_given(no_proxy_env):
    peer = RpcPeer()
    url = peer.url + "/Some/Path"
    peer.stop()  # nothing listens there any more
    assert outcome(provider(url).block_number) == (
        ERR.format(url) + f"error sending request for url ({url})",)


def test_node_credentials_never_reach_an_error_text(no_proxy_env):
    peer = RpcPeer()
    port = peer.port
    peer.stop()
    url = f"http://user:s3cret@127.0.0.1:{port}/v3/x?apikey=s3cret"
    shown = f"http://***@127.0.0.1:{port}/v3/x?***"
    assert outcome(provider(url).chain_id) == (ERR.format(shown) + f"error sending request for url ({shown})",)
    url = f"http://user:s3cret@127.0.0.1:{port}/v3#s3cret"
    shown = f"http://***@127.0.0.1:{port}/v3#***"
    assert outcome(provider(url).chain_id) == (ERR.format(shown) + f"error sending request for url ({shown})",)
    relay = defi.MevShareClient(defi.MevShareConfig.new(url, "0x" + "46" * 32))
    assert outcome(lambda: relay.submit_transaction("0x01", 5)) == (
        ERR.format(shown) + f"error sending request for url ({shown})",)


def test_a_password_with_a_backslash_is_hidden_where_the_client_sends_it(node, monkeypatch):
    # The client reads the text as written: everything before the '@' is user information and the request goes to
    # "localhost" (here through the node standing in as the proxy); a browser would read the backslash as a '/'.
    monkeypatch.setenv("HTTP_PROXY", node.url)
    node.rpc("eth_chainId", {"http": {"status": 500, "body": "upstream down"}})
    node.rpc("eth_sendBundle", {"http": {"status": 500, "body": "upstream down"}})
    url = "http://user:1234\\S3CRET@localhost/"
    relay = defi.MevShareClient(defi.MevShareConfig.new(url, "0x" + "46" * 32))
    assert outcome(provider(url).chain_id) == (
        "RPC error at http://***@localhost/ (status 0): HTTP error 500 with body: upstream down",)
    assert outcome(lambda: relay.submit_transaction("0x01", 5)) == (
        "RPC error at http://***@localhost/ (status 500): upstream down",)
    assert [req["target"] for req in node.requests()] == ["http://localhost/"] * 2


@pytest.mark.parametrize("url,shown,tail,node_refusal", [
    ("https:/user:S3CRET@node/v1", "https:/***@node/v1", "builder error", None),
    ("https:///user:S3CRET@node/v1", "https:///***@node/v1", "builder error for url (https:///***@node/v1)", None),
    ("https:\\\\user:S3CRET@node/v1", "https:\\\\***@node/v1", "builder error", None),
    (" https://user:S3CRET@node/v1", " https://***@node/v1", "builder error", "relative URL without a base"),
])
def test_loosely_written_node_urls_that_cannot_be_sent_keep_their_credentials_hidden(url, shown, tail, node_refusal):
    sent = (ERR.format(shown) + tail,)
    relay = defi.MevShareClient(defi.MevShareConfig.new(url, "0x" + "46" * 32))
    assert outcome(lambda: relay.submit_transaction("0x01", 5)) == sent
    refused = (f"config error: invalid rpc url: {node_refusal}",)
    assert outcome(provider(url).chain_id) == (refused if node_refusal else sent)


def test_stalled_node_ends_at_the_time_limit(node):
    node.rpc("eth_chainId", {"result": "0x1", "delay_ms": 7000})
    url = node.url + "/"
    assert outcome(provider(url).chain_id) == (
        ERR.format(url) + f"error sending request for url ({url}): operation timed out",)


@pytest.mark.parametrize("variable", ["HTTP_PROXY", "http_proxy"])
def test_http_proxy_from_the_environment_is_used(node, monkeypatch, variable):
    node.rpc("eth_chainId", {"result": "0x89"})
    monkeypatch.setenv(variable, node.url)
    assert outcome(provider("http://node.invalid:8545/rpc").chain_id) == 137
    (req,) = node.requests()
    assert req["target"] == "http://node.invalid:8545/rpc"


# ---- The awaitable bridge ----

def test_call_without_a_running_loop_raises_and_starts_nothing(node):
    p = provider(node.url)
    with pytest.raises(RuntimeError):
        p.chain_id()
    assert node.requests() == []


def test_cancelled_call_delivers_nothing(node, capfd):
    node.rpc("eth_chainId", {"result": "0x1", "delay_ms": 300})

    async def go():
        fut = provider(node.url).chain_id()
        await asyncio.sleep(0.05)
        fut.cancel()
        await asyncio.sleep(0.6)  # well after the node has answered
        return fut

    fut = run(go())
    assert fut.cancelled()
    assert len(node.requests()) == 1
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("method,call", [
    ("eth_chainId", lambda url: provider(url).chain_id()),
    ("eth_call", lambda url: defi.Multicall(provider(url), defi.Chain.Ethereum).balance_of_batch("0x" + "1" * 40, [])),
])
def test_cancelling_abandons_the_request_in_flight(node, method, call):
    node.rpc(method, {"result": "0x1", "delay_ms": 4000})

    async def go():
        fut = call(node.url)
        while not node.requests():
            await asyncio.sleep(0.01)
        fut.cancel()
        for _ in range(300):  # the peer notices the closed connection long before it would answer
            if node.closed():
                break
            await asyncio.sleep(0.01)
        return node.closed()

    assert run(go()) == [method]


def test_never_awaited_future_still_completes(node):
    node.rpc("eth_blockNumber", {"result": "0x10"})

    async def go():
        fut = provider(node.url).block_number()
        while not fut.done():
            await asyncio.sleep(0.01)
        return fut.result()

    assert run(go()) == 16


def test_calls_run_concurrently_on_separate_connections(node):
    # Each reply is held until both requests have arrived: run one after the other, they would fail.
    node.rpc("eth_chainId", {"result": "0x1", "barrier": 2})

    async def go():
        p = provider(node.url)
        return await asyncio.gather(p.chain_id(), p.chain_id())

    assert run(go()) == [1, 1]
    a, b = node.requests()
    assert a["client_port"] != b["client_port"]

