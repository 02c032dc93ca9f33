"""The exchange adapters against lying peers (each a local process on 127.0.0.1). Every case runs the adapter in a
child interpreter, so that a crash fails its case instead of the suite; the child reports what it saw as JSON.

Market-data streams: a peer that closes or resets at once, or breaks the protocol and then keeps the TCP connection
open, costs one connection and a reconnection (never the process, never a stalled reader); a peer that reads
nothing cannot hold `subscribe`. REST: replies a peer makes huge or deep fail cleanly with bounded memory; peer texts
that echo our credentials are cleaned before they reach an error."""
import json
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from peers.child import within
from peers.fixture import json_reply, no_proxy_env  # noqa: F401 (fixture)
from support.interpreter import child_env

TESTS = Path(__file__).resolve().parents[1]
PING = {"binance": "/api/v3/ping", "okx": "/api/v5/public/time"}

CHILD_PRELUDE = textwrap.dedent('''
    import json, sys, time, urllib.request
    from kelvo_zudar._native import exchange as ex
    from support.exchange_peer import config
    ARGS = json.loads(sys.argv[1])
    OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    def peer_log():
        with OPENER.open(f"http://127.0.0.1:{ARGS['stream_port']}/_peer/log", timeout=30) as r:
            return json.loads(r.read())
    def adapter(which, ws="ws://127.0.0.1:9/ws"):
        cls = ex.BinanceAdapter if which == "binance" else ex.OkxAdapter
        rc = ex.ReconnectConfig(initial_backoff_ms=1, max_backoff_sec=1)
        return cls(config(which, ARGS["rest_url"], ws, reconnect=rc))
    def drive(a):
        """One blocking call: the adapter's runtime (its stream tasks) runs while it lasts."""
        try:
            a.subscribe([])
        except ex.ExchangeError as e:
            return e.args
    def peak_rss_mb():
        # This process's own high-water mark (getrusage's would include the parent it was forked from).
        with open("/proc/self/status") as f:
            return next(int(l.split()[1]) for l in f if l.startswith("VmHWM:")) / 1024
''')


def run_child(body, timeout=120, **args):
    env = child_env(TESTS)
    proc = subprocess.run([sys.executable, "-c", CHILD_PRELUDE + textwrap.dedent(body), json.dumps(args)],
                          capture_output=True, text=True, timeout=timeout, env=env)
    assert proc.returncode == 0, proc.stderr[-2000:]
    return json.loads(proc.stdout.strip().splitlines()[-1])


# ---- market-data streams ----

def _frame(opcode, payload, masked=False):
    head = bytes([0x80 | opcode])
    n = len(payload)
    head += bytes([(0x80 if masked else 0) | (n if n < 126 else 126)]) + (n.to_bytes(2, "big") if n >= 126 else b"")
    if masked:
        key = b"\x01\x02\x03\x04"
        return (head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))).hex()
    return (head + payload).hex()


STREAM_CASES = [
    ("binance", "close, then silence on an open connection", {"close_at_once": True, "hold": True, "silent": True}),
    ("okx", "close, then silence on an open connection", {"close_at_once": True, "hold": True, "silent": True}),
    ("binance", "reset at once", {"reset_at_once": True}),
    ("okx", "reset at once", {"reset_at_once": True}),
    ("binance", "masked server frame", {"raw_on_open": _frame(1, b'{"result":null}', masked=True), "silent": True}),
    ("okx", "control frame over 125 bytes", {"raw_on_open": _frame(9, b"x" * 126), "silent": True}),
    ("binance", "text frame that is not UTF-8", {"raw_on_open": _frame(1, b'{"a":"\xc3\x28"}'), "silent": True}),
]


@pytest.mark.parametrize("which, case, behaviour", STREAM_CASES, ids=[f"{w}: {c}" for w, c, _ in STREAM_CASES])
def test_a_lying_stream_peer_costs_one_connection_and_a_reconnection(rest, stream, which, case, behaviour):
    stream.script("/ws", exchange=which, **behaviour)
    rest.script(PING[which], json_reply({"code": "0", "data": []}))
    seen = run_child('''
        a = adapter(ARGS["which"], ARGS["ws"])
        a.subscribe(["BTCUSDT"])
        a.connect()
        log = peer_log()
        for _ in range(3000):  # bounded; each call lets the stream tasks run
            if len(log) >= 2 and log[0]["closed"] is not None:
                break
            drive(a)
            time.sleep(0.01)
            log = peer_log()
        a.disconnect()
        print(json.dumps({"connections": len(log), "first_ended": log[0]["closed"] is not None}))
    ''', which=which, ws=stream.url + "/ws", rest_url=rest.url, stream_port=stream.port)
    # The peer never ends these connections itself (a reset aside): the client closed the first one and opened the
    # next without waiting for the peer.
    assert seen == {"connections": seen["connections"], "first_ended": True} and seen["connections"] >= 2


def test_subscribe_to_a_peer_that_reads_nothing_fails_within_the_send_limit(rest, stream):
    stream.script("/ws", exchange="binance", never_read=True, ping_flood=True)
    rest.script(PING["binance"], json_reply({}))
    seen = run_child('''
        a = adapter("binance", ARGS["ws"])
        a.connect()
        errors = []
        end = time.monotonic() + 60
        while time.monotonic() < end:  # bounded: the flood fills both socket buffers within a few calls
            err = drive(a)
            if err:
                errors.append(list(err))
                break
        print(json.dumps(errors))
    ''', ws=stream.url + "/ws", rest_url=rest.url, stream_port=stream.port)
    assert seen == [["WebSocket", "[WebSocket] websocket error: websocket send timed out"]]


# ---- REST replies ----

# Bodies a peer makes costly: beyond the reply cap (4 MiB), or under it but too deep or with too many values.
MiB = 1 << 20
HOSTILE_BODIES = [
    ("60 MiB nested array", [["[", 30 * MiB], ["]", 30 * MiB]]),
    ("60 MiB of empty objects", [["[", 1], ["{},", 20 * MiB], ["{}]", 1]]),
    ("3 MiB nested array", [["[", 3 * MiB // 2], ["]", 3 * MiB // 2]]),
    ("3.9 MiB of empty objects", [["[", 1], ["{},", 1300000], ["{}]", 1]]),
]
PEAK_RSS_LIMIT_MB = 100  # measured: about 43 MB (the bare interpreter with the module: about 21 MB)


@pytest.mark.parametrize("which", ["binance", "okx"])
def test_huge_or_deep_replies_fail_cleanly_with_bounded_memory(rest, which):
    path = "/fapi/v1/openInterest" if which == "binance" else "/api/v5/public/open-interest"
    rest.script(path, *[{"status": 200, "headers": [["Content-Type", "application/json"]], "body_parts": parts}
                        for _, parts in HOSTILE_BODIES])
    seen = run_child('''
        a = adapter(ARGS["which"])
        errors = []
        for _ in range(ARGS["n"]):
            try:
                a.get_open_interest("BTCUSDT")
                errors.append(None)
            except ex.ExchangeError as e:
                errors.append(list(e.args))
        print(json.dumps({"errors": errors, "peak_rss_mb": peak_rss_mb()}))
    ''', which=which, n=len(HOSTILE_BODIES), rest_url=rest.url, stream_port=0)
    assert [e[0] for e in seen["errors"]] == ["Network"] * len(HOSTILE_BODIES)
    assert all("error decoding response body" in e[1] for e in seen["errors"])
    assert "nesting deeper than 64" in seen["errors"][2][1] and "more than 250000 values" in seen["errors"][3][1]
    assert within(seen["peak_rss_mb"], PEAK_RSS_LIMIT_MB), seen


def _signature_sent(request):
    return request["target"].rpartition("signature=")[2]


@pytest.mark.parametrize("which", ["binance", "okx"])
def test_an_error_text_that_echoes_the_request_loses_our_credentials(rest, which):
    from support.exchange_peer import KEY, PASSPHRASE, SECRET, header
    from kelvo_zudar._native import exchange as ex
    from support.exchange_peer import config
    rest.script(PING[which], json_reply({"code": "0", "data": [{"ts": "1"}]} if which == "okx" else {}))
    echo = {"status": 400, "headers": [["Content-Type", "application/json"]],
            "body_echo": '{"code": "-1022", "msg": "Signature for this request is not valid: {target} {headers}"}'}
    rest.script("/api/v3/order" if which == "binance" else "/api/v5/trade/order", echo)
    cls = ex.BinanceAdapter if which == "binance" else ex.OkxAdapter
    a = cls(config(which, rest.url, "ws://127.0.0.1:9/ws"))
    a.connect()
    with pytest.raises(ex.ExchangeError) as e:
        a.place_order({"symbol": "BTCUSDT", "side": "BUY", "type": "Market", "quantity": "1", "tif": "gtc"})
    request = rest.requests()[-1]
    signature = _signature_sent(request) if which == "binance" else header(request, "OK-ACCESS-SIGN")
    code, text = e.value.args
    assert code == "ApiError" and "Signature for this request is not valid: " in text
    assert "***" in text and len(text.encode()) < 256 + 40
    for secret in (KEY, SECRET, PASSPHRASE, signature):
        assert secret not in text


# ---- readings a peer bends ----

@pytest.mark.parametrize("text", ["nan", "inf", "-inf", "Infinity", "0x1p-1", "-0.25", "1e999", " 0.5", "0.5 "])
def test_binance_long_short_refuses_what_is_no_ratio(rest, text):
    from kelvo_zudar._native import exchange as ex
    from support.exchange_peer import config
    rest.script("/futures/data/globalLongShortAccountRatio", json_reply([
        {"longAccount": text, "shortAccount": "0.25", "longShortRatio": text, "timestamp": 1}]))
    a = ex.BinanceAdapter(config("binance", rest.url, "ws://127.0.0.1:9/ws"))
    r = a.get_long_short_ratio("BTCUSDT")
    assert (r["long_ratio"], r["short_ratio"], r["long_short_ratio"]) == (0.5, 0.25, 1.0)


def test_depth_books_keep_the_documented_depth(rest, stream):
    import time
    from kelvo_zudar._native import exchange as ex
    from support.exchange_peer import config
    levels = [[str(100 + i), "1"] for i in range(30)]
    binance_book = {"stream": "btcusdt@depth20@100ms", "data": {"lastUpdateId": 1, "bids": levels, "asks": levels}}
    binance_update = {"e": "depthUpdate", "s": "ETHUSDT", "b": levels, "a": levels}
    okx_book = {"arg": {"channel": "books5", "instId": "BTC-USDT"}, "data": [{"bids": levels, "asks": levels}]}
    for which, frames, symbols, depth in (("binance", [binance_book, binance_update], ["BTCUSDT", "ETHUSDT"], 20),
                                          ("okx", [okx_book], ["BTC-USDT"], 5)):
        stream.script("/" + which, exchange=which, push=[json.dumps(f) for f in frames])
        rest.script(PING[which], json_reply({"code": "0", "data": []}))
        cls = ex.BinanceAdapter if which == "binance" else ex.OkxAdapter
        a = cls(config(which, rest.url, stream.url + "/" + which))
        a.subscribe(["BTCUSDT"] if which == "binance" else ["BTC-USDT"])
        a.connect()
        for _ in range(300):  # bounded: frames are read only while a blocking call runs
            if all(a.get_depth(s) for s in symbols):
                break
            a.subscribe([])
            time.sleep(0.01)
        for s in symbols:
            book = a.get_depth(s)
            assert book["bids"] == levels[:depth] and book["asks"] == levels[:depth]
        a.disconnect()
