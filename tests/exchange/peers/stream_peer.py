"""A market-data WebSocket peer for the exchange tests, run as its own process on 127.0.0.1 (RFC 6455 server side,
stdlib only). It answers as the exchanges document:
  Binance  {"method": "SET_PROPERTY" | "SUBSCRIBE", "id": n, ...}  ->  {"result": null, "id": n}
  OKX      the text "ping"  ->  the text "pong";  {"op": "subscribe", "args": [...]}  ->  one
           {"event": "subscribe", "arg": a, "connId": "..."} per argument
and records every connection: received texts, Ping and Pong payloads, who closed, open and close times.

Usage: stream_peer.py [--tls CERT KEY]    prints the port on the first line of stdout, then serves until killed.
With --tls the WebSocket port speaks TLS and a second line gives a plain port for the control interface.

Control interface (plain HTTP JSON under /_peer/, on the same port):
  POST /_peer/script {"path": P, ...}   behaviour of upgrades to path P (query ignored):
      "exchange": "binance" | "okx"      how requests are answered (default "binance")
      "handshake_delay": seconds         wait before answering the upgrade
      "close_at_once": true              accept, then close (1000) at once
      "close_connections": n             the first n connections close (1000) once they got their subscription
      "push": [text, ...]                sent after the first subscription request of each connection is answered
      "push_repeat": [n, [text, ...]]    then these texts n times over (one buffered write), for throughput runs
      "ping_payload": text               a Ping frame with this payload after the first subscription answer
    Hostile behaviour (the peer never closes TCP itself in these; "closed" is the client's end of stream):
      "hold": true                       never close: a Close from the client is not answered
      "raw_on_open": hex                 these bytes right after the upgrade answer (a broken frame), then hold
      "reset_at_once": true              accept, then reset the connection at once
      "silent": true                     answer nothing, not even Pings or "ping"
      "never_read": true                 stop reading after the upgrade answer
      "ping_flood": true                 with never_read: Pings with 125-byte payloads until the client stops taking them
  POST /_peer/push {"texts": [...]}     sent at once on every open connection
  GET  /_peer/log                       every connection so far, in arrival order:
      {"path", "texts": [...], "pings": [...], "pongs": [...], "closed_by": "client" | "server" | "eof" | null,
       "opened": t, "closed": t}   (times from time.monotonic())
"""
import json
import socket
import ssl
import struct
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "peers"))
from ws_peer import PeerHandler, _frame, _Server  # noqa: E402  (the shared WebSocket framing, handler and server)

_lock = threading.Lock()
_scripts = {}
_log = []
_open = []  # (handler, entry) of connections still open


def _text(s):
    return _frame(1, s.encode())


class _Handler(PeerHandler):

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length") or 0)) or b"{}")
        if self.path == "/_peer/script":
            with _lock:
                _scripts[body["path"]] = body
            return self._json(200, {"ok": True})
        if self.path == "/_peer/push":
            with _lock:
                targets = list(_open)
            for handler, _ in targets:
                handler._send(b"".join(_text(t) for t in body["texts"]))
            return self._json(200, {"sent": len(targets)})
        return self._json(404, {"error": "unknown control path"})

    def do_GET(self):
        if self.headers.get("Upgrade", "").lower() == "websocket":
            return self._websocket()
        if self.path == "/_peer/log":
            with _lock:
                return self._json(200, [dict(e) for e in _log])
        return self._json(404, {"error": "unknown path"})

    def _send(self, data):
        with self._wlock:
            try:
                self.wfile.write(data)
                self.wfile.flush()
            except OSError:
                pass

    def _close(self, entry):
        self._send(_frame(8, struct.pack("!H", 1000) + b"bye"))
        with _lock:
            if entry["closed_by"] is None:
                entry["closed_by"] = "server"

    def _after_subscription(self, script, entry, index):
        self._send(b"".join(_text(t) for t in script.get("push", [])))
        if "push_repeat" in script:
            n, texts = script["push_repeat"]
            self._send(b"".join(_text(t) for t in texts) * n)
        if "ping_payload" in script:
            self._send(_frame(9, script["ping_payload"].encode()))
        if index < script.get("close_connections", 0):
            self._close(entry)

    def _answer(self, script, entry, index, text, state):
        if script.get("exchange", "binance") == "okx":
            if text == "ping":
                self._send(_text("pong"))
                return
            try:
                msg = json.loads(text)
            except ValueError:
                return
            if isinstance(msg, dict) and msg.get("op") == "subscribe":
                acks = [json.dumps({"event": "subscribe", "arg": a, "connId": "a4d3ae55"}) for a in msg.get("args", [])]
                self._send(b"".join(_text(a) for a in acks))
                if not state["subscribed"]:
                    state["subscribed"] = True
                    self._after_subscription(script, entry, index)
            return
        try:
            msg = json.loads(text)
        except ValueError:
            return
        if isinstance(msg, dict) and msg.get("method") in ("SET_PROPERTY", "SUBSCRIBE"):
            self._send(_text(json.dumps({"result": None, "id": msg.get("id")})))
            if msg["method"] == "SUBSCRIBE" and not state["subscribed"]:
                state["subscribed"] = True
                self._after_subscription(script, entry, index)

    def _websocket(self):
        self._wlock = threading.Lock()
        path = self.path.split("?", 1)[0]
        with _lock:
            script = dict(_scripts.get(path, {}))
            index = sum(1 for e in _log if e["path"] == path)
            entry = {"path": self.path, "texts": [], "pings": [], "pongs": [], "closes": [], "closed_by": None,
                     "opened": time.monotonic(), "closed": None}
            _log.append(entry)
        if script.get("handshake_delay"):
            time.sleep(script["handshake_delay"])
        self._accept_upgrade()
        with _lock:
            _open.append((self, entry))
        if script.get("reset_at_once"):
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            with _lock:
                entry["closed_by"], entry["closed"] = "server", time.monotonic()
            self.close_connection = True
            return
        if script.get("raw_on_open"):
            self._send(bytes.fromhex(script["raw_on_open"]))
            script["hold"] = True
        if script.get("close_at_once"):
            self._close(entry)
        if script.get("never_read"):
            if script.get("ping_flood"):
                try:
                    while True:
                        self.wfile.write(_frame(9, b"p" * 125))
                except OSError:
                    pass
            time.sleep(3600)  # the peer process is killed at the end of the test
            return
        state = {"subscribed": False}
        try:
            while True:
                frame = self._read_frame()
                if frame is None:
                    with _lock:
                        if entry["closed_by"] is None:
                            entry["closed_by"] = "eof"
                    break
                opcode, data = frame
                if script.get("silent") or (opcode == 8 and script.get("hold")):
                    with _lock:
                        entry["texts" if opcode == 1 else "pings" if opcode == 9 else "pongs" if opcode == 10
                              else "closes"].append(data.decode("utf-8", "replace"))
                    continue
                if opcode == 8:
                    with _lock:
                        if entry["closed_by"] is None:
                            entry["closed_by"] = "client"
                            self._send(_frame(8, data[:2]))
                    break
                if opcode == 9:
                    with _lock:
                        entry["pings"].append(data.decode("utf-8", "replace"))
                    self._send(_frame(10, data))
                    continue
                if opcode == 10:
                    with _lock:
                        entry["pongs"].append(data.decode("utf-8", "replace"))
                    continue
                if opcode == 1:
                    text = data.decode("utf-8", "replace")
                    with _lock:
                        entry["texts"].append(text)
                    self._answer(script, entry, index, text, state)
        except OSError:
            with _lock:
                if entry["closed_by"] is None:
                    entry["closed_by"] = "eof"
        finally:
            with _lock:
                entry["closed"] = time.monotonic()
                _open[:] = [(h, e) for h, e in _open if e is not entry]
        self.close_connection = True


def main():
    server = _Server(("127.0.0.1", 0), _Handler)
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
        control = _Server(("127.0.0.1", 0), _Handler)
        threading.Thread(target=control.serve_forever, daemon=True).start()
        print(server.server_address[1], flush=True)
        print(control.server_address[1], flush=True)
    else:
        print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
