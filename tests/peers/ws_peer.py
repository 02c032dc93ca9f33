"""A scripted WebSocket peer for tests, run as its own process on 127.0.0.1 (RFC 6455 server side, stdlib only).

Usage: ws_peer.py    prints the port on the first line of stdout, then serves until killed.

Control interface (plain HTTP JSON under /_peer/):
  POST /_peer/script {"path": P, "on_open": [text, ...], "echo": true, "ping_on_open": false, "close_after": n,
                      "reject_status": code}   behaviour of upgrades to path P
  GET  /_peer/log    every connection so far: {"path", "headers", "frames": [{"opcode", "data"}]} in arrival order
Text frames are echoed when "echo" is set; "close_after" closes (code 1000, reason "bye") after n data frames;
"reject_status" refuses the upgrade with that status. Pings are answered with pongs; all frames are recorded.
"""
import base64
import hashlib
import json
import socketserver
import struct
import sys
import threading
from http.server import BaseHTTPRequestHandler, HTTPServer

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
_lock = threading.Lock()
_scripts = {}
_log = []


class _Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def _frame(opcode, payload=b""):
    n = len(payload)
    if n < 126:
        head = struct.pack("!BB", 0x80 | opcode, n)
    elif n < 65536:
        head = struct.pack("!BBH", 0x80 | opcode, 126, n)
    else:
        head = struct.pack("!BBQ", 0x80 | opcode, 127, n)
    return head + payload


class PeerHandler(BaseHTTPRequestHandler):
    """What every WebSocket peer's handler shares: JSON answers on the control paths, no request log on stderr,
    reading one client frame, and answering the upgrade."""
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def _json(self, status, value):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _read_frame(self):
        """(opcode, unmasked payload) of the next frame; None at end of stream."""
        head = self.rfile.read(2)
        if len(head) < 2:
            return None
        opcode, n = head[0] & 0x0F, head[1] & 0x7F
        if n == 126:
            n = struct.unpack("!H", self.rfile.read(2))[0]
        elif n == 127:
            n = struct.unpack("!Q", self.rfile.read(8))[0]
        mask = self.rfile.read(4) if head[1] & 0x80 else b"\0\0\0\0"
        data = bytes(b ^ mask[i % 4] for i, b in enumerate(self.rfile.read(n)))
        return opcode, data

    def _accept_upgrade(self):
        """The 101 answer to the client's upgrade request, flushed."""
        accept = base64.b64encode(hashlib.sha1((self.headers["Sec-WebSocket-Key"] + GUID).encode()).digest()).decode()
        self.send_response(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept)
        self.end_headers()
        self.wfile.flush()


class _Handler(PeerHandler):

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.path == "/_peer/script":
            spec = json.loads(body)
            with _lock:
                _scripts[spec["path"]] = spec
            return self._json(200, {"ok": True})
        return self._json(404, {"error": "unknown control path"})

    def do_GET(self):
        if self.headers.get("Upgrade", "").lower() == "websocket":
            return self._websocket()
        if self.path == "/_peer/log":
            with _lock:
                return self._json(200, list(_log))
        return self._json(404, {"error": "unknown path"})

    def _websocket(self):
        with _lock:
            script = dict(_scripts.get(self.path, {}))
            entry = {"path": self.path, "headers": [[k, v] for k, v in self.headers.items()], "frames": []}
            _log.append(entry)
        if script.get("reject_status"):
            self.send_response(script["reject_status"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self._accept_upgrade()
        for text in script.get("on_open", []):
            self.wfile.write(_frame(1, text.encode()))
        if script.get("ping_on_open"):
            self.wfile.write(_frame(9, b"hb"))
        data_frames = 0
        closing = False
        while True:
            frame = self._read_frame()
            if frame is None:
                break
            opcode, data = frame
            with _lock:
                entry["frames"].append({"opcode": opcode, "data": data.decode("utf-8", "replace")})
            if opcode == 8:
                if not closing:
                    self.wfile.write(_frame(8, data[:2]))
                break
            if opcode == 9:
                self.wfile.write(_frame(10, data))
                continue
            if opcode in (1, 2):
                data_frames += 1
                if script.get("echo"):
                    self.wfile.write(_frame(opcode, data))
                if script.get("close_after") and data_frames >= script["close_after"] and not closing:
                    self.wfile.write(_frame(8, struct.pack("!H", 1000) + b"bye"))
                    closing = True
        self.close_connection = True


def main():
    server = _Server(("127.0.0.1", 0), _Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
