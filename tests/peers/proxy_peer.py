"""A proxy for tests whose misbehaviour is chosen per run, as its own process on 127.0.0.1.

Usage: proxy_peer.py [KNOBS_JSON]    prints the port on the first line of stdout, then serves until killed.
Speaks HTTP CONNECT and SOCKS5 (no authentication, or user name and password), told apart by the first byte. Every
tunnel goes to 127.0.0.1 on the requested port, whatever host the client names (so TLS name checks can use any
name and the test stays local); bytes are then relayed both ways.

Knobs (a JSON object; all optional, a well-behaved proxy when empty):
  "extra": text             bytes sent right after the proxy's answer (CONNECT "200" or SOCKS reply), in the same
                            write: a proxy forging the target's first words
  "silent": true            accept, read what the client says, never answer
  "status": n               the CONNECT answer's status (default 200); not 2xx: no tunnel
  "login_version": n        version byte of the SOCKS5 user/password login reply (default 1)
  "login_status": n         status byte of that reply (default 0: accepted)
  "reply_reserved": n       reserved byte of the SOCKS5 CONNECT reply (default 0)
  "reply_code": n           reply code of the SOCKS5 CONNECT reply (default 0: succeeded)
"""
import json
import socket
import socketserver
import sys
import threading

KNOBS = {}


def pipe(a, b):
    """Relays bytes both ways between sockets a and b until either side ends."""
    def pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
    t = threading.Thread(target=pump, args=(b, a), daemon=True)
    t.start()
    pump(a, b)
    t.join()


def recv_exact(sock, n):
    """Exactly n bytes from sock (ConnectionError when it closes first)."""
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def _hold(sock):
    try:
        while sock.recv(65536):
            pass
    except OSError:
        pass


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        try:
            if KNOBS.get("silent"):
                return _hold(sock)
            first = sock.recv(1, socket.MSG_PEEK)
            if first == b"\x05":
                return self._socks5(sock)
            return self._connect(sock)
        except (OSError, ConnectionError):
            pass

    def _tunnel(self, sock, port, answer):
        try:
            upstream = socket.create_connection(("127.0.0.1", port))
        except OSError:
            return
        sock.sendall(answer + KNOBS.get("extra", "").encode())
        pipe(sock, upstream)

    def _connect(self, sock):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = sock.recv(4096)
            if not chunk:
                return
            head += chunk
        method, target = head.split(b"\r\n", 1)[0].split(b" ")[:2]
        status = KNOBS.get("status", 200)
        if method != b"CONNECT" or status // 100 != 2:
            sock.sendall(f"HTTP/1.1 {status if method == b'CONNECT' else 405} No\r\nContent-Length: 0\r\n\r\n".encode())
            return
        port = int(target.rsplit(b":", 1)[1])
        self._tunnel(sock, port, f"HTTP/1.1 {status} Connection established\r\n\r\n".encode())

    def _socks5(self, sock):
        _, n = recv_exact(sock, 2)
        methods = recv_exact(sock, n)
        if 2 in methods:
            sock.sendall(b"\x05\x02")
            recv_exact(sock, 1)
            recv_exact(sock, recv_exact(sock, 1)[0])
            recv_exact(sock, recv_exact(sock, 1)[0])
            sock.sendall(bytes([KNOBS.get("login_version", 1), KNOBS.get("login_status", 0)]))
        else:
            sock.sendall(b"\x05\x00")
        _, _, _, atyp = recv_exact(sock, 4)
        if atyp == 1:
            recv_exact(sock, 4)
        elif atyp == 4:
            recv_exact(sock, 16)
        else:
            recv_exact(sock, recv_exact(sock, 1)[0])
        port = int.from_bytes(recv_exact(sock, 2), "big")
        code = KNOBS.get("reply_code", 0)
        reply = bytes([5, code, KNOBS.get("reply_reserved", 0), 1, 127, 0, 0, 1]) + port.to_bytes(2, "big")
        if code != 0:
            sock.sendall(reply)
            return
        self._tunnel(sock, port, reply)


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    if len(sys.argv) > 1:
        KNOBS.update(json.loads(sys.argv[1]))
    server = _Server(("127.0.0.1", 0), _Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
