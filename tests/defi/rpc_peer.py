"""A JSON-RPC node for tests, run as its own process on 127.0.0.1; built on the scripted HTTP peer.

Usage: rpc_peer.py    prints the port on the first line of stdout, then serves until killed.

Besides the HTTP peer's control interface it answers JSON-RPC by method:
  POST /_peer/rpc {"method": M, "replies": [R, ...]}   replies for method M, served in order (the last one repeats)
A reply R: {"result": value} or {"error": {...}} (sent with the request's id), or {"http": H} (a raw HTTP reply in the
HTTP peer's form), plus optionally "delay_ms": n and "barrier": n (hold the reply until n requests of this method
have arrived; after 10 s without them the reply is an error object "barrier not reached"), and "unasked": U (a
second reply U, in the same form and with the same id, that nobody asked for: written on the connection once the
client's next request on it starts to arrive, so that it lands where that request's answer is awaited).
A client that closes its connection during "delay_ms" gets no reply; GET /_peer/closed lists the methods of such
requests.
Two replies act as a small node that keeps the transactions it is sent:
  {"node": "send"}      (eth_sendRawTransaction) keeps the raw transaction and answers its Keccak-256 hash
  {"node": "receipt", "status": "0x1", "pending_polls": n}   (eth_getTransactionReceipt) null for the first n polls
                        of a kept transaction, then its full receipt; always null for a hash it was never sent.
                        "status": null gives a receipt with a post-state "root" instead.
and, for nonce order as a real node keeps it (one sender):
  {"node": "send", "refuse_once": [n, ...]}   refuses (error -32000) the first transaction it sees with each listed
                        nonce; later ones with that nonce are kept
  {"node": "count"}     (eth_getTransactionCount) the number of kept nonces 0, 1, 2, ... without a gap
  {"node": "receipt", "in_order": true}   a kept transaction stays pending (null) while a lower nonce is missing
Every request is recorded as the HTTP peer records it (method, target, headers, body, client port).
"""
import base64
import json
import select
import socket
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "peers"))
import http_peer as base  # noqa: E402

_cond = threading.Condition()
_rpc = {}
_served = {}
_arrived = {}
_closed = []
_sent = {}   # tx hash -> raw transaction hex
_polls = {}  # tx hash -> receipt polls so far
_nonces = {}  # tx hash -> nonce of a kept transaction
_refused = set()  # nonces refused once already


def _keccak(data):
    from Crypto.Hash import keccak  # the test oracle's Keccak-256 (pycryptodome)
    return keccak.new(digest_bits=256, data=data).hexdigest()


def _nonce_of(raw):
    import rlp  # a type-2 transaction: 0x02 || rlp([chain_id, nonce, ...])
    return int.from_bytes(rlp.decode(raw[1:])[1], "big")


def _gapless():
    kept = set(_nonces.values())
    n = 0
    while n in kept:
        n += 1
    return n


def _node_reply(reply, params):
    if reply["node"] == "count":
        return {"result": hex(_gapless())}
    if reply["node"] == "send":
        raw = params[0]
        data = bytes.fromhex(raw[2:])
        nonce = _nonce_of(data)
        if nonce in reply.get("refuse_once", []) and nonce not in _refused:
            _refused.add(nonce)
            return {"error": {"code": -32000, "message": f"refused nonce {nonce}"}}
        tx_hash = "0x" + _keccak(data)
        _sent[tx_hash] = raw
        _nonces[tx_hash] = nonce
        return {"result": tx_hash}
    tx_hash = params[0]
    if tx_hash not in _sent:
        return {"result": None}
    if reply.get("in_order") and _nonces[tx_hash] >= _gapless():
        return {"result": None}
    _polls[tx_hash] = _polls.get(tx_hash, 0) + 1
    if _polls[tx_hash] <= reply.get("pending_polls", 0):
        return {"result": None}
    receipt = {
        "transactionHash": tx_hash, "transactionIndex": "0x0", "blockHash": "0x" + "ab" * 32,
        "blockNumber": "0x11", "from": "0x" + "00" * 20, "to": "0x" + "00" * 20, "cumulativeGasUsed": "0x5208",
        "gasUsed": "0x5208", "effectiveGasPrice": "0x3b9aca00", "contractAddress": None, "logs": [],
        "logsBloom": "0x" + "00" * 256, "type": "0x2",
    }
    if reply.get("status", "0x1") is None:
        receipt["root"] = "0x" + "cd" * 32
    else:
        receipt["status"] = reply.get("status", "0x1")
    return {"result": receipt}


class _RpcHandler(base._Handler):
    def _send(self, reply):
        data = base.reply_data(reply)
        try:
            self.send_response(reply.get("status", 200))
            names = set()
            for k, v in reply.get("headers", []):
                names.add(k.lower())
                self.send_header(k, v)
            if "content-length" not in names:
                self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def _client_left(self, seconds):
        """Waits `seconds`; True as soon as the client closes its connection meanwhile."""
        end = time.time() + seconds
        while (left := end - time.time()) > 0:
            readable, _, _ = select.select([self.connection], [], [], min(left, 0.05))
            if readable:
                try:
                    if self.connection.recv(1, socket.MSG_PEEK) == b"":
                        return True
                except OSError:
                    return True
                time.sleep(min(left, 0.05))  # more bytes from a live client: keep waiting
        return False

    def _handle(self):
        arrival = time.time()
        body = self._body()
        if self.path == "/_peer/closed":
            with _cond:
                return self._json(200, list(_closed))
        if self.path == "/_peer/rpc":
            spec = json.loads(body)
            with _cond:
                _rpc[spec["method"]] = spec["replies"]
                _served[spec["method"]] = 0
            return self._json(200, {"ok": True})
        if self.path.startswith("/_peer/"):
            if self.path == "/_peer/reset":
                with _cond:
                    _rpc.clear()
                    _served.clear()
                    _arrived.clear()
                    _sent.clear()
                    _polls.clear()
                    _nonces.clear()
                    _refused.clear()
            return self._control(body)
        with base._lock:
            base._requests.append({
                "method": self.command, "target": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body_b64": base64.b64encode(body).decode(), "time": arrival,
                "client_port": self.client_address[1],
            })
        try:
            call = json.loads(body)
            method, call_id, params = call.get("method"), call.get("id"), call.get("params")
        except ValueError:
            method, call_id, params = None, None, None
        with _cond:
            replies = _rpc.get(method)
            _arrived[method] = _arrived.get(method, 0) + 1
            _cond.notify_all()
            if replies is None:
                reply = {"http": {"status": 404, "body": f"no script for {method}"}}
            else:
                i = _served[method]
                reply = replies[min(i, len(replies) - 1)]
                _served[method] = i + 1
            if reply.get("barrier"):
                if not _cond.wait_for(lambda: _arrived[method] >= reply["barrier"], timeout=10):
                    reply = {"error": {"code": -1, "message": "barrier not reached"}}
            if "node" in reply:
                reply = _node_reply(reply, params)
        if reply.get("delay_ms") and self._client_left(reply["delay_ms"] / 1000.0):
            with _cond:
                _closed.append(method)
            self.close_connection = True
            return
        self._send(self._answer(call_id, reply))
        if "unasked" in reply and self._next_request_arrives(10):
            self._send(self._answer(call_id, reply["unasked"]))

    @staticmethod
    def _answer(call_id, reply):
        if "http" in reply:
            return reply["http"]
        out = {"jsonrpc": "2.0", "id": call_id}
        out.update({k: v for k, v in reply.items() if k in ("result", "error")})
        return {"headers": [["Content-Type", "application/json"]], "body": json.dumps(out)}

    def _next_request_arrives(self, seconds):
        """Sends what is written so far, then waits up to `seconds` for the first bytes of the client's next request;
        False when it hangs up."""
        try:
            self.wfile.flush()
        except OSError:
            return False
        readable, _, _ = select.select([self.connection], [], [], seconds)
        if not readable:
            return False
        try:
            return self.connection.recv(1, socket.MSG_PEEK) != b""
        except OSError:
            return False

    do_GET = do_POST = _handle


class _Server(base._Server):
    request_queue_size = 1024  # many clients connect at once in the concurrency runs


def main():
    server = _Server(("127.0.0.1", 0), _RpcHandler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
