"""The scripted HTTP peer of tests/peers for the exchange tests: scripts match the request path without its query
(signed requests carry a fresh timestamp and signature each time), optionally served over TLS with the server name
(SNI) of every handshake recorded.

Usage: rest_peer.py [--tls CERT KEY]
Prints two lines: the serving port, then a plain-HTTP control port on 127.0.0.1 (the same port without --tls).
Control interface: that of tests/peers/http_peer.py, plus GET /_peer/sni (the server names seen, null for none).
Replies may also give (for hostile peers):
  "body_parts": [[text, n], ...]   the body is each text repeated n times, in order (built once, in the peer)
  "body_echo": text                the body is this text with "{target}" and "{headers}" replaced by the request's
                                   target and header values (JSON-string escaped): an error that echoes the request
"""
import json
import ssl
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "peers"))
import http_peer  # noqa: E402


def _path_only(key):
    return key.split("?", 1)[0] if isinstance(key, str) else key


class _PathDict(dict):
    def __getitem__(self, key):
        return super().__getitem__(_path_only(key))

    def __setitem__(self, key, value):
        super().__setitem__(_path_only(key), value)

    def get(self, key, default=None):
        return super().get(_path_only(key), default)


http_peer._scripts = _PathDict()
http_peer._served = _PathDict()

_sni = []
_sni_lock = threading.Lock()


class _Handler(http_peer._Handler):
    # The head and the body go out in two writes: without this, Nagle's algorithm against the client's delayed
    # acknowledgement holds every reply back for tens of milliseconds.
    disable_nagle_algorithm = True

    def _control(self, body):
        if self.path == "/_peer/sni":
            with _sni_lock:
                return self._json(200, list(_sni))
        if self.path == "/_peer/script":
            spec = json.loads(body)
            for reply in spec["replies"]:
                if "body_parts" in reply:
                    reply["body_fill"] = ["".join(text * n for text, n in reply.pop("body_parts")), 1]
            with http_peer._lock:
                http_peer._scripts[spec["path"]] = spec["replies"]
                http_peer._served[spec["path"]] = 0
            return self._json(200, {"ok": True})
        return super()._control(body)

    def _body(self):
        # Read first: the reply about to be served may echo this request.
        body = super()._body()
        with http_peer._lock:
            replies = http_peer._scripts.get(self.path)
            if replies:
                reply = replies[min(http_peer._served.get(self.path, 0), len(replies) - 1)]
                if "body_echo" in reply:
                    quoted = lambda t: json.dumps(t)[1:-1]  # noqa: E731
                    headers = " ".join(f"{k}: {v}" for k, v in self.headers.items())
                    reply["body"] = (reply["body_echo"].replace("{target}", quoted(self.path))
                                     .replace("{headers}", quoted(headers)))
        return body


def _record_sni(sock, name, ctx):
    with _sni_lock:
        _sni.append(name)


def main():
    server = http_peer._Server(("127.0.0.1", 0), _Handler)
    control = server
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[2], sys.argv[3])
        ctx.sni_callback = _record_sni
        server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
        control = http_peer._Server(("127.0.0.1", 0), _Handler)
        threading.Thread(target=control.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    print(control.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
