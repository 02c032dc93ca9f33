"""pytest fixtures for the local peers: each peer is a subprocess on 127.0.0.1, always stopped after the test.

http_peer: a scripted HTTP/1.1 server (http_peer.py; hostile reply knobs listed there); trusted_tls_peer: the same
over TLS with a certificate the client trusts; proxy_peer: a factory of CONNECT/SOCKS5 proxies whose misbehaviour is
chosen per test (proxy_peer.py lists the knobs).

The fixtures clear the proxy variables first, so the native client talks to the peer directly; the control calls use
an opener without proxies as well.
"""
import base64
import json
import os
import subprocess
import sys
import urllib.request
from pathlib import Path

import pytest

_HERE = Path(__file__).resolve().parent
PROXY_VARIABLES = ["http_proxy", "https_proxy", "all_proxy", "no_proxy",
                   "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"]


class HttpPeer:
    def __init__(self, tls=None):
        args = [sys.executable, str(_HERE / "http_peer.py")]
        if tls:
            args += ["--tls", str(tls[0]), str(tls[1])]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.strip():
            self.stop()
            raise RuntimeError("test peer did not start")
        self.port = int(line)
        self.scheme = "https" if tls else "http"
        self.url = f"{self.scheme}://127.0.0.1:{self.port}"
        self._control_url = f"http://127.0.0.1:{self.port}" if not tls else None
        self._opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def _control(self, path, payload=None):
        if self._control_url is None:
            import ssl
            ctx = ssl._create_unverified_context()
            opener = urllib.request.build_opener(urllib.request.ProxyHandler({}), urllib.request.HTTPSHandler(context=ctx))
            base = self.url
        else:
            opener, base = self._opener, self._control_url
        data = None if payload is None else json.dumps(payload).encode()
        req = urllib.request.Request(base + path, data=data, method="POST" if data is not None else "GET")
        with opener.open(req, timeout=30) as r:
            return json.loads(r.read())

    def script(self, path, *replies):
        """Replies for `path`, served in order (the last one repeats)."""
        self._control("/_peer/script", {"path": path, "replies": list(replies)})

    def requests(self):
        """The recorded requests: dicts with method, target, headers (list of pairs), body (bytes), time."""
        out = self._control("/_peer/requests")
        for r in out:
            r["body"] = base64.b64decode(r.pop("body_b64"))
        return out

    def reset(self):
        self._control("/_peer/reset", {})

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        if self.proc.stdout:
            self.proc.stdout.close()


class ProxyPeer:
    """proxy_peer.py as a subprocess: a CONNECT and SOCKS5 proxy whose misbehaviour `knobs` choose (see there)."""

    def __init__(self, **knobs):
        self.proc = subprocess.Popen([sys.executable, str(_HERE / "proxy_peer.py"), json.dumps(knobs)],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.strip():
            self.stop()
            raise RuntimeError("proxy peer did not start")
        self.port = int(line)

    def url(self, scheme="http", userinfo=""):
        return f"{scheme}://{userinfo + '@' if userinfo else ''}127.0.0.1:{self.port}"

    stop = HttpPeer.stop


def self_signed_cert(directory, san):
    """A certificate (its own root) and key for `san` ("IP:127.0.0.1", "DNS:name") in `directory`."""
    cert, key = Path(directory) / "cert.pem", Path(directory) / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=kelvo test",
                    "-addext", f"subjectAltName={san}", "-addext", "basicConstraints=critical,CA:TRUE",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
    return cert, key


@pytest.fixture
def proxy_peer(no_proxy_env):
    """Starts proxy peers with the given knobs (`proxy_peer(extra=...)`); all are stopped after the test."""
    started = []

    def start(**knobs):
        started.append(ProxyPeer(**knobs))
        return started[-1]
    try:
        yield start
    finally:
        for p in started:
            p.stop()


@pytest.fixture
def trusted_tls_peer(tmp_path, no_proxy_env, monkeypatch):
    """An HTTPS HttpPeer on 127.0.0.1 whose certificate the client trusts (SSL_CERT_FILE)."""
    cert, key = self_signed_cert(tmp_path, "IP:127.0.0.1")
    monkeypatch.setenv("SSL_CERT_FILE", str(cert))
    peer = HttpPeer(tls=(cert, key))
    try:
        yield peer
    finally:
        peer.stop()


@pytest.fixture
def no_proxy_env(monkeypatch):
    for name in PROXY_VARIABLES:
        monkeypatch.delenv(name, raising=False)


@pytest.fixture
def http_peer(no_proxy_env):
    peer = HttpPeer()
    try:
        yield peer
    finally:
        peer.stop()


def json_reply(value, status=200, **extra):
    """A reply whose body is `value` as JSON."""
    return {"status": status, "headers": [["Content-Type", "application/json"]], "body": json.dumps(value), **extra}


def header(request, name):
    """The first value of header `name` (any case) of a recorded request, or None."""
    for k, v in request["headers"]:
        if k.lower() == name.lower():
            return v
    return None
