"""A signed Binance order from Python: BinanceAdapter beside hmac + httpx sending the same requests.

Workload: 1,500 place-and-cancel pairs against one local scripted REST peer (tests/exchange/peers/rest_peer.py on
127.0.0.1): a signed POST /api/v3/order (a limit buy of 0.010 BTCUSDT at 65000.10 with a fresh client order id; the
form body under the HMAC-SHA256 signature) and a signed DELETE /api/v3/order by that client order id; both sides keep
one connection alive and parse the JSON replies. The peer is `httpx.Client` with `hmac`, as a user would write it.
Answer check: the peer gets order id 28 from every place, ours (which
answers with the client order id) a distinct id from each of 100 places before the clock starts.
The peer is reset before each round; rounds are interleaved and the best of each side counts. The ratio above 1
means ours is faster.
"""

import os
import sys
import time
import urllib.parse
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.append(os.path.join(HERE, "..", "..", "python"))

import httpx  # noqa: E402
from _report import report, report_ratio  # noqa: E402
from exchange_orders import KEY, signed, start_peer  # noqa: E402
from exchange_py_orders import ORDER, adapter, fresh_peer, native_round_trips  # noqa: E402

N = 1500
ROUNDS = 3


def httpx_round_trips(client, n):
    ids = []
    wall = time.perf_counter()
    for _ in range(n):
        client_id = str(uuid.uuid4())
        body = urllib.parse.urlencode([("symbol", "BTCUSDT"), ("side", "BUY"), ("type", "LIMIT"),
                                       ("timeInForce", "GTC"), ("quantity", "0.010"), ("price", "65000.10"),
                                       ("newClientOrderId", client_id)])
        placed = client.post(f"/api/v3/order?{signed('', body)}", content=body,
                             headers={"Content-Type": "application/x-www-form-urlencoded"}).json()
        query = urllib.parse.urlencode([("symbol", "BTCUSDT"), ("origClientOrderId", client_id)])
        client.delete(f"/api/v3/order?{signed(query)}").json()
        ids.append(placed["orderId"])
    return time.perf_counter() - wall, ids


def main():
    for v in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        os.environ.pop(v, None)
    proc, port = start_peer()
    try:
        fresh_peer(port)
        ours = adapter(port)
        client = httpx.Client(base_url=f"http://127.0.0.1:{port}", headers={"X-MBX-APIKEY": KEY}, trust_env=False)
        httpx_round_trips(client, 100)  # warm both clients and the peer
        placed = [ours.place_order(ORDER) for _ in range(100)]  # our answer, checked once before the clock
        assert len(set(placed)) == 100 and all(placed), placed[:3]
        native_round_trips(ours, 100)
        best_ours = best_peer = float("inf")
        for _ in range(ROUNDS):
            fresh_peer(port)
            seconds, ids = httpx_round_trips(client, N)
            assert ids == [28] * N
            best_peer = min(best_peer, seconds)
            fresh_peer(port)
            best_ours = min(best_ours, native_round_trips(ours, N))
        report("kelvo BinanceAdapter place+cancel", N, best_ours)
        report("hmac + httpx.Client place+cancel", N, best_peer)
        report_ratio("  ours vs hmac + httpx", best_peer / best_ours)
        client.close()
        ours.disconnect()
    finally:
        proc.kill()
        proc.wait()


if __name__ == "__main__":
    main()
