"""Harness calls from Python: CircuitBreaker.check beside the interpreter's call floor, AuditChain.record,
HarnessBridge.adjudicate and consume_tokens; BLAKE3 of the PyPI package on the native benchmark's inputs."""
import json
import time

from _report import report

from kelvo_zudar import _native

h = _native.harness


def timed(name, n, fn):
    t0 = time.perf_counter()
    fn(n)
    report(name, n, time.perf_counter() - t0)


def main():
    n = 1_000_000
    breaker = h.CircuitBreaker()
    check = breaker.check
    one = 1
    timed("(1).bit_length() (interpreter call floor)", n, lambda k: [one.bit_length() for _ in range(k)])
    timed("CircuitBreaker.check", n, lambda k: [check() for _ in range(k)])

    chain = h.AuditChain()
    record = chain.record
    timed("AuditChain.record", 300_000, lambda k: [record("trade", "agent-1", "buy", "qty=1 px=100") for _ in range(k)])

    bridge = h.HarnessBridge.with_defaults()
    intent, ctx = json.dumps({"action": "buy", "confidence": 0.9}), json.dumps({"step": 3, "tokens_used": 1000})
    adjudicate = bridge.adjudicate
    timed("HarnessBridge.adjudicate", 300_000, lambda k: [adjudicate(intent, ctx) for _ in range(k)])
    consume = bridge.consume_tokens
    timed("HarnessBridge.consume_tokens", n, lambda k: [consume(1, "m") for _ in range(k)])

    try:
        import blake3
    except ImportError:
        return
    small = bytes(i % 251 for i in range(100))
    big = bytes(i % 251 for i in range(65536))
    timed("blake3 (PyPI) 100-byte digests", 300_000, lambda k: [blake3.blake3(small).digest() for _ in range(k)])
    t0 = time.perf_counter()
    for _ in range(2000):
        blake3.blake3(big).digest()
    secs = time.perf_counter() - t0
    report("blake3 (PyPI) 64 KiB digests", 2000, secs)
    print(f"{'blake3 (PyPI) 64 KiB throughput':<58} {'':>9} {'':>10} {2000 * 65536 / secs / 1e6:>12,.0f} MB/s")


if __name__ == "__main__":
    main()
