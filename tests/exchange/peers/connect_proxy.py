"""A forwarding proxy for tests, run as its own process on 127.0.0.1. Whatever host a request names, it connects
to 127.0.0.1 on the requested port, so clients can use any host name (for TLS name checks) and still stay local.

Usage: connect_proxy.py     prints the port on the first line of stdout, then serves until killed.
Speaks: HTTP CONNECT tunnels, absolute-form HTTP requests (one per connection), SOCKS4/4a and SOCKS5 (no auth or
user/password) CONNECT. Records every proxied request: {"kind", "target", "headers"} (SOCKS: the user name too).
GET /_proxy/log (origin form) answers the records as JSON.
"""
import json
import socket
import socketserver
import struct
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "peers"))
from proxy_peer import pipe, recv_exact  # noqa: E402  (the shared peer kit's relay)

_lock = threading.Lock()
_log = []


def _recv_until_nul(sock):
    data = b""
    while True:
        c = recv_exact(sock, 1)
        if c == b"\0":
            return data
        data += c


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        first = sock.recv(1, socket.MSG_PEEK)
        if first == b"\x05":
            return self._socks5(sock)
        if first == b"\x04":
            return self._socks4(sock)
        return self._http(sock)

    def _upstream(self, port):
        return socket.create_connection(("127.0.0.1", port))

    def _socks5(self, sock):
        _, n = recv_exact(sock, 2)
        methods = recv_exact(sock, n)
        user = None
        if 2 in methods:  # credentials offered: ask for them
            sock.sendall(b"\x05\x02")
            recv_exact(sock, 1)
            ulen = recv_exact(sock, 1)[0]
            user = recv_exact(sock, ulen).decode()
            plen = recv_exact(sock, 1)[0]
            recv_exact(sock, plen)
            sock.sendall(b"\x01\x00")
        else:
            sock.sendall(b"\x05\x00")
        _, cmd, _, atyp = recv_exact(sock, 4)
        if atyp == 1:
            host = socket.inet_ntoa(recv_exact(sock, 4))
        elif atyp == 3:
            host = recv_exact(sock, recv_exact(sock, 1)[0]).decode()
        else:
            host = socket.inet_ntop(socket.AF_INET6, recv_exact(sock, 16))
        port = struct.unpack(">H", recv_exact(sock, 2))[0]
        with _lock:
            _log.append({"kind": "socks5", "target": f"{host}:{port}", "headers": [], "user": user})
        up = self._upstream(port)
        sock.sendall(b"\x05\x00\x00\x01" + socket.inet_aton("127.0.0.1") + struct.pack(">H", port))
        pipe(sock, up)

    def _socks4(self, sock):
        _, cmd = recv_exact(sock, 2)
        port = struct.unpack(">H", recv_exact(sock, 2))[0]
        ip = recv_exact(sock, 4)
        user = _recv_until_nul(sock).decode()
        host = socket.inet_ntoa(ip)
        kind = "socks4"
        if ip[:3] == b"\0\0\0" and ip[3] != 0:
            host = _recv_until_nul(sock).decode()
            kind = "socks4a"
        with _lock:
            _log.append({"kind": kind, "target": f"{host}:{port}", "headers": [], "user": user})
        up = self._upstream(port)
        sock.sendall(b"\x00\x5a" + struct.pack(">H", port) + socket.inet_aton("127.0.0.1"))
        pipe(sock, up)

    def _http(self, sock):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = sock.recv(65536)
            if not chunk:
                return
            head += chunk
        head, rest = head.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        method, target, version = lines[0].split(" ", 2)
        headers = [line.split(":", 1) for line in lines[1:] if ":" in line]
        headers = [[k.strip(), v.strip()] for k, v in headers]
        if target == "/_proxy/log":
            with _lock:
                body = json.dumps(_log).encode()
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                         b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
            return
        with _lock:
            _log.append({"kind": method, "target": target, "headers": headers})
        if method == "CONNECT":
            port = int(target.rsplit(":", 1)[1])
            up = self._upstream(port)
            sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                up.sendall(rest)
            return pipe(sock, up)
        # Absolute form: http://host[:port]/path -> origin form to 127.0.0.1:port.
        after = target.split("://", 1)[1]
        authority, _, path = after.partition("/")
        port = int(authority.rsplit(":", 1)[1]) if ":" in authority else 80
        kept = [f"{k}: {v}" for k, v in headers if k.lower() not in ("proxy-authorization", "connection")]
        out = "\r\n".join([f"{method} /{path} {version}"] + kept + ["Connection: close"]) + "\r\n\r\n"
        up = self._upstream(port)
        up.sendall(out.encode("latin-1") + rest)
        pipe(sock, up)


class _Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = _Server(("127.0.0.1", 0), _Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
