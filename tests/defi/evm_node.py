"""A real EVM behind JSON-RPC for tests: eth-tester's py-evm chain (auto-mining) served on 127.0.0.1 as its own
process, answering the methods a signed send uses. Chain id 1; the endpoint address holds a hand-assembled contract
that answers every call with the two words (fee, 0) and accepts any value; the given account starts funded.

Usage: evm_node.py ADDRESS ENDPOINT FEE    prints the port on the first line of stdout, then serves until killed.
"""
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from threading import Lock

from eth_tester import EthereumTester, PyEVMBackend
from eth_tester.exceptions import TransactionNotFound
from eth_utils import to_canonical_address


def endpoint_code(fee):
    # PUSH32 fee, PUSH1 0, MSTORE, PUSH1 0x40, PUSH1 0, RETURN
    return b"\x7f" + fee.to_bytes(32, "big") + bytes.fromhex("600052604060" + "00f3")


def main():
    account, endpoint, fee = sys.argv[1], sys.argv[2], int(sys.argv[3])
    state = {
        to_canonical_address(account): {"balance": 10**21, "nonce": 0, "code": b"", "storage": {}},
        to_canonical_address(endpoint): {"balance": 0, "nonce": 1, "code": endpoint_code(fee), "storage": {}},
    }
    backend = PyEVMBackend(genesis_state=state)
    backend.chain.chain_id = 1
    tester = EthereumTester(backend)
    lock = Lock()

    def q(n):
        return hex(n)

    def receipt(tx_hash):
        try:
            r = tester.get_transaction_receipt(tx_hash)
        except TransactionNotFound:
            return None
        return {"transactionHash": r["transaction_hash"], "blockNumber": q(r["block_number"]),
                "blockHash": r["block_hash"], "transactionIndex": q(r["transaction_index"]),
                "status": q(r["status"]), "gasUsed": q(r["gas_used"]),
                "cumulativeGasUsed": q(r["cumulative_gas_used"]), "logs": []}

    def dispatch(method, params):
        if method == "eth_chainId":
            return q(backend.chain.chain_id)
        if method == "eth_call":
            return tester.call({"from": account, "to": params[0]["to"], "data": params[0]["input"]})
        if method == "eth_estimateGas":
            tx = params[0]
            return q(tester.estimate_gas({"from": tx["from"], "to": tx["to"], "value": int(tx["value"], 16),
                                          "data": tx["input"]}))
        if method == "eth_getBlockByNumber":
            block = tester.get_block_by_number(params[0])
            return {"number": q(block["number"]), "baseFeePerGas": q(block["base_fee_per_gas"])}
        if method == "eth_maxPriorityFeePerGas":
            return q(10**9)
        if method == "eth_getTransactionCount":
            return q(tester.get_nonce(params[0]))
        if method == "eth_sendRawTransaction":
            return tester.send_raw_transaction(params[0])
        if method == "eth_getTransactionReceipt":
            return receipt(params[0])
        if method == "eth_getBalance":
            return q(tester.get_balance(params[0]))
        raise ValueError(f"unsupported method {method}")

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_POST(self):
            call = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
            with lock:
                try:
                    out = {"result": dispatch(call["method"], call.get("params", []))}
                except Exception as e:  # the node's error reply
                    out = {"error": {"code": -32000, "message": f"{type(e).__name__}: {e}"}}
            body = json.dumps({"jsonrpc": "2.0", "id": call.get("id"), **out}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
