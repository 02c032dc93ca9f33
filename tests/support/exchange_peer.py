"""Loopback exchange peers for the Python exchange tests: the scripted REST peer (tests/exchange/peers/rest_peer.py,
scripts matched by path without the query) and the market-data WebSocket peer (tests/exchange/peers/stream_peer.py),
each a subprocess on 127.0.0.1 that records what it received; plus configurations pointed at them and the
signature checks of both exchanges, recomputed with hmac/hashlib/base64 over the bytes the peer received."""
import base64
import hashlib
import hmac
import json
import subprocess
import sys
import urllib.parse
import urllib.request
from pathlib import Path

from kelvo_zudar._native import exchange

from peers.fixture import HttpPeer

PEERS = Path(__file__).resolve().parents[1] / "exchange" / "peers"
KEY = "test-api-key-7f3a"
SECRET = "test-api-secret-91c2"
PASSPHRASE = "test-passphrase-44d0"


class RestPeer(HttpPeer):
    def __init__(self):  # noqa: super().__init__ starts the generic peer; this one is the exchange's
        self.proc = subprocess.Popen([sys.executable, str(PEERS / "rest_peer.py")], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.port = int(self.proc.stdout.readline())
        self.proc.stdout.readline()
        self.scheme = "http"
        self.url = f"http://127.0.0.1:{self.port}"
        self._control_url = self.url
        self._opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class StreamPeer:
    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, str(PEERS / "stream_peer.py")], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.port = int(self.proc.stdout.readline())
        self.url = f"ws://127.0.0.1:{self.port}"
        self._opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def _control(self, path, payload=None):
        data = None if payload is None else json.dumps(payload).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data)
        with self._opener.open(req, timeout=30) as r:
            return json.loads(r.read())

    def script(self, path, **behaviour):
        self._control("/_peer/script", {"path": path, **behaviour})

    def log(self):
        return self._control("/_peer/log")

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


def config(which, rest, ws, **extra):
    """A configuration of exchange `which` ("binance" / "okx") whose every address is a loopback peer."""
    member = exchange.ExchangeId.Binance if which == "binance" else exchange.ExchangeId.Okx
    extra.setdefault("passphrase", PASSPHRASE if which == "okx" else None)
    return exchange.ExchangeConfig(member, KEY, SECRET, rest, ws, fapi_base_url=rest, **extra)


def header(request, name):
    for k, v in request["headers"]:
        if k.lower() == name.lower():
            return v
    return None


def split_target(request):
    path, _, query = request["target"].partition("?")
    return path, query


def binance_params(request, key=KEY, secret=SECRET):
    """The request's query and form pairs, after checking its HMAC-SHA256 signature over query-without-signature
    plus body, and its API-key header."""
    assert header(request, "X-MBX-APIKEY") == key
    _, query = split_target(request)
    unsigned, _, signature = query.rpartition("&signature=")
    expected = hmac.new(secret.encode(), unsigned.encode() + request["body"], hashlib.sha256).hexdigest()
    assert signature == expected
    pairs = urllib.parse.parse_qsl(unsigned) + urllib.parse.parse_qsl(request["body"].decode())
    return dict(pairs)


def okx_body(request):
    """The request's JSON body, after checking OK-ACCESS-SIGN (Base64 HMAC-SHA256 over timestamp, method, path
    with query and body) and the key and passphrase headers."""
    assert header(request, "OK-ACCESS-KEY") == KEY
    assert header(request, "OK-ACCESS-PASSPHRASE") == PASSPHRASE
    stamp = header(request, "OK-ACCESS-TIMESTAMP")
    prehash = stamp.encode() + request["method"].encode() + request["target"].encode() + request["body"]
    expected = base64.b64encode(hmac.new(SECRET.encode(), prehash, hashlib.sha256).digest()).decode()
    assert header(request, "OK-ACCESS-SIGN") == expected
    return json.loads(request["body"]) if request["body"] else {}
