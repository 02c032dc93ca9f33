"""A scripted HTTP/1.1 peer for tests, run as its own process on 127.0.0.1.

Usage: http_peer.py [--tls CERT KEY]    prints the port on the first line of stdout, then serves until killed.

Control interface (plain JSON under /_peer/, never recorded):
  POST /_peer/script   {"path": P, "replies": [R, ...]}   replies for path P, served in order; the last one repeats
  GET  /_peer/requests                                    every request recorded so far, in arrival order
  POST /_peer/reset                                       forget scripts and recorded requests
A reply R: {"status": 200, "headers": [[name, value], ...], "body": text | "body_b64": b64 | "body_fill": [text, n]
            (or [text, n, prefix, suffix]),
            "delay_ms": n (wait before answering), "close": true (close the connection after the reply)}.
Hostile knobs of a reply (a peer that lies):
  "interim": [[status, reason, [[name, value], ...]], ...]   heads sent ahead of the reply, in the same write
  "extra": text              bytes sent after the reply's body (more than it declared), in the same write
  "extra_delay_ms": n        ... or as a second write, n ms after the reply
  "raw": text | "raw_b64": b64   these bytes verbatim instead of a built reply (a broken head, a chunked body)
  "drip": [text, n]          after the reply, `text` written n times, one write each, until the client hangs up
  "hold_ms": n               after everything above, keep the connection open and silent for n ms
  "hangup": true             close the connection after the reply without saying so in the head
  "drop": true               read and record the request, then close the connection without any answer

A request is recorded on arrival (before any delay): method, target (the raw request target, so absolute-form requests
sent to a proxy show the whole URL), headers in wire order, raw body (base64), arrival time and the client's port (one port per connection).
Unscripted paths answer 404.
"""
import base64
import json
import socketserver
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, HTTPServer

_lock = threading.Lock()
_scripts = {}
_served = {}
_requests = []


def reply_data(reply):
    """The body bytes of reply R: body_b64, body_fill [text, n] (text n times, between an optional prefix and
    suffix: [text, n, prefix, suffix]) or body."""
    if "body_b64" in reply:
        return base64.b64decode(reply["body_b64"])
    if "body_fill" in reply:
        text, n, *ends = reply["body_fill"]
        prefix, suffix = (ends + ["", ""])[:2]
        return prefix.encode() + text.encode() * n + suffix.encode()
    return reply.get("body", "").encode()


class _Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # One segment per reply, sent at once: head and body are buffered and flushed together, Nagle is off.
    wbufsize = -1
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def _json(self, status, value):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _control(self, body):
        global _requests
        if self.path == "/_peer/script":
            spec = json.loads(body)
            with _lock:
                _scripts[spec["path"]] = spec["replies"]
                _served[spec["path"]] = 0
            return self._json(200, {"ok": True})
        if self.path == "/_peer/requests":
            with _lock:
                return self._json(200, list(_requests))
        if self.path == "/_peer/reset":
            with _lock:
                _scripts.clear()
                _served.clear()
                _requests = []
            return self._json(200, {"ok": True})
        return self._json(404, {"error": "unknown control path"})

    def _handle(self):
        arrival = time.time()
        body = self._body()
        if self.path.startswith("/_peer/"):
            return self._control(body)
        path = self.path
        with _lock:
            _requests.append({
                "method": self.command,
                "target": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body_b64": base64.b64encode(body).decode(),
                "time": arrival,
                "client_port": self.client_address[1],
            })
            replies = _scripts.get(path)
            if replies is None and "://" in path:  # absolute form (proxy): match on the path part too
                rest = path.split("://", 1)[1]
                replies = _scripts.get("/" + rest.split("/", 1)[1] if "/" in rest else "/")
                path = "/" + rest.split("/", 1)[1] if "/" in rest else "/"
            if replies is None:
                reply = {"status": 404, "body": "no script for " + path}
            else:
                i = _served[path]
                reply = replies[min(i, len(replies) - 1)]
                _served[path] = i + 1
        if reply.get("delay_ms"):
            time.sleep(reply["delay_ms"] / 1000.0)
        if reply.get("drop"):
            self.close_connection = True
            return
        if "raw" in reply or "raw_b64" in reply:
            raw = base64.b64decode(reply["raw_b64"]) if "raw_b64" in reply else reply["raw"].encode()
            return self._lie(raw, reply)
        data = reply_data(reply)
        status = reply.get("status", 200)
        try:
            for code, reason, fields in reply.get("interim", []):
                self.wfile.write(f"HTTP/1.1 {code} {reason}\r\n".encode())
                for k, v in fields:
                    self.wfile.write(f"{k}: {v}\r\n".encode())
                self.wfile.write(b"\r\n")
            self.send_response(status)
            names = set()
            for k, v in reply.get("headers", []):
                names.add(k.lower())
                self.send_header(k, v)
            if "content-length" not in names:
                self.send_header("Content-Length", str(len(data)))
            if reply.get("close"):
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            self.wfile.write(data)
            if "extra" in reply and not reply.get("extra_delay_ms"):
                self.wfile.write(reply["extra"].encode())
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
            return
        self._lie(b"", reply)

    def _lie(self, raw, reply):
        """The hostile tail of a reply: verbatim bytes, late extra bytes, a drip, a silent hold, a hang-up."""
        try:
            if raw:
                self.wfile.write(raw)
            self.wfile.flush()
            if reply.get("extra_delay_ms"):
                time.sleep(reply["extra_delay_ms"] / 1000.0)
                self.wfile.write(reply.get("extra", "").encode())
                self.wfile.flush()
            if "drip" in reply:
                text, n = reply["drip"]
                piece = text.encode()
                for _ in range(n):
                    self.wfile.write(piece)
                    self.wfile.flush()
            if reply.get("hold_ms"):
                time.sleep(reply["hold_ms"] / 1000.0)
        except (BrokenPipeError, ConnectionResetError):
            pass
        if raw or reply.get("hangup") or "drip" in reply or reply.get("hold_ms"):
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_CONNECT = _handle




def main():
    server = _Server(("127.0.0.1", 0), _Handler)
    if len(sys.argv) == 4 and sys.argv[1] == "--tls":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
