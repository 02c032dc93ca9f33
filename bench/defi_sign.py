"""EVM signing beside the Python references: one EIP-1559 transaction signed by eth-account's
Account.sign_transaction and by ours (the native benchmark bench_defi_sign on the same fields), and Keccak-256 of
32 bytes and 1 KiB by pycryptodome and by ours. Our figures come from the native benchmark program (built by
scripts/bench.sh); without it only the reference lines are printed."""
import json
import subprocess
import sys
import time
from pathlib import Path

from _report import report, report_ratio

ROOT = Path(__file__).resolve().parents[1]
KEY = "0x" + "46" * 32
TX = {"type": 2, "chainId": 1, "nonce": 9, "maxPriorityFeePerGas": 10**9, "maxFeePerGas": 20 * 10**9, "gas": 21000,
      "to": "0x3535353535353535353535353535353535353535", "value": 10**18, "data": bytes(i % 256 for i in range(356)),
      "accessList": []}


def rate(fn, seconds=1.0):
    n, start = 0, time.perf_counter()
    while (elapsed := time.perf_counter() - start) < seconds:
        for _ in range(50):
            fn()
        n += 50
    return n, elapsed


def native_rates():
    """ops/s of our benchmarks by name, from the native program's JSON output."""
    exe = ROOT / "build" / "bench_defi_sign"
    if not exe.exists():
        return {}
    out = subprocess.run([str(exe), "--benchmark_format=json", "--benchmark_min_time=0.5"], capture_output=True,
                         text=True, check=True).stdout
    rates = {}
    for b in json.loads(out)["benchmarks"]:
        ns = b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]]
        rates[b["name"]] = 1e9 / ns
    return rates


def main():
    from Crypto.Hash import keccak
    from eth_account import Account

    ours = native_rates()
    account = Account.from_key(KEY)
    n, s = rate(lambda: account.sign_transaction(TX))
    report("eth-account sign_transaction (EIP-1559)", n, s)
    if "BM_SignEip1559" in ours:
        report("kelvo sign EIP-1559 (native)", int(ours["BM_SignEip1559"]), 1.0)
        report_ratio("signing speed-up over eth-account", ours["BM_SignEip1559"] / (n / s))
    for size, name in [(32, "BM_Keccak/32"), (1024, "BM_Keccak/1024")]:
        data = b"\xab" * size
        n, s = rate(lambda: keccak.new(digest_bits=256, data=data).digest())
        report(f"pycryptodome keccak-256 {size} B", n, s)
        if name in ours:
            report(f"kelvo keccak-256 {size} B (native)", int(ours[name]), 1.0)
            report_ratio(f"keccak-256 {size} B speed-up over pycryptodome", ours[name] / (n / s))


if __name__ == "__main__":
    sys.exit(main())
