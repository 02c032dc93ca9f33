"""Adapter objects against loopback exchange peers (REST and market-data WebSocket, each a local process): connect
and its failures, place and cancel orders on both exchanges with the received requests checked (paths, parameters,
API-key headers, signatures), client order ids as sent, refused stop orders, encoded symbols, subscriptions, and
calls from a thread that already drives a runtime."""
import gc
import time
import uuid

import pytest

from kelvo_zudar._native import exchange as ex
from kelvo_zudar._native import llm
from peers.fixture import json_reply, no_proxy_env  # noqa: F401 (fixture)
from support.exchange_peer import (KEY, PASSPHRASE, SECRET, RestPeer, StreamPeer, binance_params, config, okx_body,
                                   split_target)

PING = {"binance": "/api/v3/ping", "okx": "/api/v5/public/time"}
CLASS = {"binance": ex.BinanceAdapter, "okx": ex.OkxAdapter}
OKX_ORDER = {"code": "0", "msg": "", "data": [{"clOrdId": "x", "ordId": "312269865356374016", "sCode": "0",
                                                "sMsg": "", "tag": "", "ts": "1695190491421"}]}
OKX_CANCEL = {"code": "0", "msg": "", "data": [{"clOrdId": "x", "ordId": "312269865356374016", "sCode": "0",
                                                 "sMsg": ""}]}
LIMIT = {"symbol": "btcusdt", "side": "BUY", "type": "Limit", "quantity": "0.010", "tif": "gtc", "price": 65000}
OKX_LIMIT = dict(LIMIT, symbol="BTC-USDT")



def connected(which, rest, ws="ws://127.0.0.1:9/ws", **extra):
    rest.script(PING[which], json_reply({"code": "0", "data": [{"ts": "1"}]} if which == "okx" else {}))
    rest.script("/api/v3/order", json_reply({"symbol": "BTCUSDT", "orderId": 28, "clientOrderId": "x"}))
    rest.script("/api/v5/trade/order", json_reply(OKX_ORDER))
    rest.script("/api/v5/trade/cancel-order", json_reply(OKX_CANCEL))
    a = CLASS[which](config(which, rest.url, ws, **extra))
    assert a.connect() is None
    return a


def sent(rest):
    """The requests after the connect ping."""
    return [r for r in rest.requests() if split_target(r)[0] not in PING.values()]


# ---- connect ----

@pytest.mark.parametrize("which", ["binance", "okx"])
def test_connect_refused_ping_reply_is_connection_failed(which, rest):
    rest.script(PING[which], json_reply({}, status=503))
    a = CLASS[which](config(which, rest.url, "ws://127.0.0.1:9/ws"))
    with pytest.raises(ex.ExchangeError) as e:
        a.connect()
    name = "Binance" if which == "binance" else "OKX"
    assert e.value.args == ("ConnectionFailed", f"[ConnectionFailed] connection failed: {name} REST ping failed")
    assert [split_target(r)[0] for r in rest.requests()] == [PING[which]]
    with pytest.raises(ex.ExchangeError) as e:  # still not connected
        a.place_order(LIMIT)
    assert e.value.args[0] == "ConnectionFailed"


@pytest.mark.parametrize("which", ["binance", "okx"])
def test_unreachable_exchange_is_network_error_without_credentials(which, rest):
    port = rest.port
    rest.stop()
    a = CLASS[which](config(which, f"http://127.0.0.1:{port}", "ws://127.0.0.1:9/ws"))
    with pytest.raises(ex.ExchangeError) as e:
        a.connect()
    code, message = e.value.args
    assert code == "Network" and message.startswith("[Network] network error: ")
    for secret in (KEY, SECRET, PASSPHRASE):
        assert secret not in message


# ---- place and cancel ----

def test_binance_place_and_cancel_send_the_signed_documented_requests(rest):
    a = connected("binance", rest)
    given = str(uuid.uuid4())
    assert a.place_order(dict(LIMIT, client_order_id=given.upper().replace("-", ""))) == given
    assert a.cancel_order(given) is None
    place, cancel = sent(rest)
    assert (place["method"], split_target(place)[0]) == ("POST", "/api/v3/order")
    params = binance_params(place)
    assert {k: params[k] for k in ("symbol", "side", "type", "timeInForce", "quantity", "price",
                                   "newClientOrderId")} == {
        "symbol": "BTCUSDT", "side": "BUY", "type": "LIMIT", "timeInForce": "GTC", "quantity": "0.010",
        "price": "65000", "newClientOrderId": given}
    assert (cancel["method"], split_target(cancel)[0]) == ("DELETE", "/api/v3/order")
    cancelled = binance_params(cancel)
    assert (cancelled["symbol"], cancelled["origClientOrderId"]) == ("BTCUSDT", given)


@pytest.mark.parametrize("symbol, sent_as", [("btcusdt", "BTCUSDT"), ("straße", "STRASSE"), ("ﬁlusdt", "FILUSDT"),
                                              ("ǆusdt", "ǄUSDT"), ("µ-é", "Μ-É")])
def test_binance_order_symbol_is_upper_cased_by_full_unicode_mapping_and_cancelled_as_sent(rest, symbol, sent_as):
    a = connected("binance", rest)
    order_id = a.place_order(dict(LIMIT, symbol=symbol))
    a.cancel_order(order_id)
    place, cancel = sent(rest)
    assert binance_params(place)["symbol"] == sent_as == symbol.upper()
    assert binance_params(cancel)["symbol"] == sent_as


def test_okx_place_and_cancel_send_the_signed_documented_requests(rest):
    a = connected("okx", rest)
    market = {k: v for k, v in OKX_LIMIT.items() if k != "price"}
    order_id = a.place_order(dict(market, type="MARKET", quantity=1e-07))
    a.cancel_order(order_id.upper())
    place, cancel = sent(rest)
    assert (place["method"], split_target(place)[0]) == ("POST", "/api/v5/trade/order")
    body = okx_body(place)
    assert {k: body[k] for k in ("instId", "clOrdId", "side", "ordType", "sz", "tdMode")} == {
        "instId": "BTC-USDT", "clOrdId": uuid.UUID(order_id).hex, "side": "buy", "ordType": "market",
        "sz": "0.0000001", "tdMode": "cash"}
    assert "px" not in body
    assert (cancel["method"], split_target(cancel)[0]) == ("POST", "/api/v5/trade/cancel-order")
    assert okx_body(cancel) == {"clOrdId": uuid.UUID(order_id).hex, "instId": "BTC-USDT"}


def test_meta_client_order_id_is_the_one_cancelled_and_cannot_add_parameters(rest):
    a = connected("binance", rest)
    order_id = a.place_order(dict(LIMIT, symbol="BTCUSDT&leverage=125", meta={"client_order_id": "mine&x=1"}))
    a.cancel_order(order_id)
    place, cancel = sent(rest)
    params, cancelled = binance_params(place), binance_params(cancel)
    assert (params["newClientOrderId"], params["symbol"]) == ("mine&x=1", "BTCUSDT&LEVERAGE=125")
    assert (cancelled["origClientOrderId"], cancelled["symbol"]) == ("mine&x=1", "BTCUSDT&LEVERAGE=125")
    assert "x" not in params and "leverage" not in params and "x" not in cancelled


@pytest.mark.parametrize("kind", ["stop_loss", "STOP_LIMIT"])
def test_binance_stop_orders_are_refused_before_any_request(rest, kind):
    a = connected("binance", rest)
    given = str(uuid.uuid4())
    with pytest.raises(ex.ExchangeError) as e:
        a.place_order(dict(LIMIT, type=kind, client_order_id=given))
    assert e.value.args[0] == "OrderRejected" and e.value.args[1].startswith("[OrderRejected] order rejected: ")
    with pytest.raises(ex.ExchangeError) as e:  # nothing was recorded
        a.cancel_order(given)
    assert e.value.args == ("OrderNotFound", f"[OrderNotFound] order not found: {given}")
    assert sent(rest) == []


@pytest.mark.parametrize("which", ["binance", "okx"])
def test_cancel_of_an_id_this_object_did_not_place_is_order_not_found(rest, which):
    a, b = connected(which, rest), connected(which, rest)
    placed = a.place_order(OKX_LIMIT)
    for order_id in (placed, str(uuid.uuid4())):
        with pytest.raises(ex.ExchangeError) as e:
            b.cancel_order(order_id)
        assert e.value.args == ("OrderNotFound", f"[OrderNotFound] order not found: {order_id}")


def test_refused_order_is_api_error_and_can_still_be_cancelled(rest):
    a = connected("binance", rest)
    rest.script("/api/v3/order", json_reply({"code": -2010, "msg": "Account has insufficient balance."}, status=400),
                json_reply({"orderId": 28}))
    with pytest.raises(ex.ExchangeError) as e:
        a.place_order(dict(LIMIT, client_order_id="9b2c1f0e-2f7a-4c56-8d3e-1a2b3c4d5e6f"))
    assert e.value.args == ("ApiError", "[ApiError] api error: code=-2010, msg=Account has insufficient balance.")
    assert a.cancel_order("9b2c1f0e-2f7a-4c56-8d3e-1a2b3c4d5e6f") is None


def test_generated_ids_are_version_7_in_call_order(rest):
    a = connected("okx", rest)
    ids = []
    for _ in range(3):
        ids.append(a.place_order(OKX_LIMIT))
        time.sleep(0.002)
    assert len(set(ids)) == 3 and ids == sorted(ids)
    assert all(uuid.UUID(i).version == 7 and i == str(uuid.UUID(i)) for i in ids)


# ---- market data subscription ----

def test_subscription_goes_out_over_the_open_connection_during_calls(rest, stream):
    stream.script("/ws", exchange="binance")
    a = connected("binance", rest, ws=stream.url + "/ws")
    a.subscribe(["BTCUSDT", "BTCUSDT"])
    texts = []
    for _ in range(100):  # bounded: each blocking call lets the connection's tasks run
        texts = [t for c in stream.log() for t in c["texts"]]
        if any("SUBSCRIBE" in t for t in texts):
            break
        a.subscribe([])
        time.sleep(0.02)
    subscribes = [t for t in texts if "SUBSCRIBE" in t]
    assert subscribes and "btcusdt@ticker" in subscribes[0]
    a.disconnect()
    a.disconnect()


# ---- calls from a thread that drives another runtime ----

def test_blocking_call_inside_another_runtime_is_refused_and_object_stays_usable(rest):
    a = connected("binance", rest)
    doomed = [ex.OkxAdapter(config("okx", rest.url, "ws://127.0.0.1:9/ws"))]
    seen = []

    class Reply:
        content, prompt_tokens, completion_tokens, total_tokens = "done", 1, 1, 2

    class Backend:
        def chat(self, messages):
            for call in (a.connect, lambda: a.place_order(LIMIT), lambda: a.cancel_order(str(uuid.uuid4())),
                         a.get_balance, lambda: a.get_ticker("BTCUSDT")):
                try:
                    call()
                except RuntimeError as e:
                    seen.append(e.args[0])
            doomed.clear()  # the last reference goes while this thread drives the agent's runtime
            gc.collect()
            return Reply()

    assert llm.ReActAgent(Backend()).reason("q")["answer"] == "done"
    assert len(seen) == 5 and all("blocking call" in text for text in seen)
    assert uuid.UUID(a.place_order(LIMIT))
