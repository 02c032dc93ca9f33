"""The harness AuditChain beside the same BLAKE3-linked chain written in Python over the `blake3` package.

Workload: 200,000 `record(event_type, agent_id, action, details)` calls with a 100-byte details text, then one
`verify_chain()`. The peer keeps the same entries in a list and computes the same digests with `blake3.blake3`:
the first 16 bytes of BLAKE3(details), and the entry's link, the first 16 bytes of BLAKE3 over entry id and time
(8 bytes little-endian each), the three kept texts each after its byte length (8 bytes little-endian), the details
digest and the previous link; its verification walks the links and recomputes every link, as ours does. Answer
check: both chains end with the same count and the same last entries (id, event type, agent and action; times may
differ by the second they were read in), and both verify. Each side runs a few interleaved rounds; the best counts.
A ratio above 1 means ours is faster.
"""

import os
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.append(os.path.join(HERE, "..", "..", "python"))

import blake3  # noqa: E402
from _report import report, report_ratio, timed  # noqa: E402

from kelvo_zudar._native import harness  # noqa: E402

N = 200_000
ROUNDS = 3
DETAILS = "qty=1 px=100 " + "x" * 87


class PythonChain:
    def __init__(self):
        self.entries = []

    def record(self, event_type, agent_id, action, details):
        entry_id = len(self.entries)
        stamp = max(0, int(time.time()))
        prev = self.entries[-1][6] if self.entries else bytes(16)
        details_hash = blake3.blake3(details.encode()).digest()[:16]
        link = self.link(entry_id, stamp, event_type, agent_id, action, details_hash, prev)
        self.entries.append((entry_id, stamp, event_type, agent_id, action, details_hash, link, prev))
        return entry_id

    @staticmethod
    def link(entry_id, stamp, event_type, agent_id, action, details_hash, prev):
        data = bytearray(struct.pack("<QQ", entry_id, stamp))
        for text in (event_type, agent_id, action):
            raw = text.encode()
            data += struct.pack("<Q", len(raw)) + raw
        return blake3.blake3(bytes(data + details_hash + prev)).digest()[:16]

    def verify_chain(self):
        link = self.link
        previous = bytes(16)
        for k, entry in enumerate(self.entries):
            if entry[0] != k or entry[7] != previous or entry[6] != link(*entry[:6], entry[7]):
                return False
            previous = entry[6]
        return True


def fill(chain):
    record = chain.record
    for i in range(N):
        record("trade", "agent-1", "buy", DETAILS)
    return chain


def main():
    best = {"ours": [float("inf")] * 2, "peer": [float("inf")] * 2}
    for _ in range(ROUNDS):
        for side, make in (("ours", harness.AuditChain), ("peer", PythonChain)):
            seconds, chain = timed(fill, make())
            best[side][0] = min(best[side][0], seconds)
            seconds, ok = timed(chain.verify_chain)
            assert ok
            best[side][1] = min(best[side][1], seconds)
            if side == "ours":
                mine = chain
            else:
                theirs = chain
    assert mine.entry_count() == len(theirs.entries) == N
    last = [(e["entry_id"], e["event_type"], e["agent_id"], e["action"]) for e in mine.recent_entries(3)]
    assert last == [(e[0], e[2], e[3], e[4]) for e in theirs.entries[-3:]], last
    report("kelvo AuditChain.record (100-byte details)", N, best["ours"][0])
    report("python chain over blake3 (PyPI), record", N, best["peer"][0])
    report_ratio("  ours vs blake3 package: record", best["peer"][0] / best["ours"][0])
    report("kelvo AuditChain.verify_chain, per entry", N, best["ours"][1])
    report("python chain verify, per entry", N, best["peer"][1])
    report_ratio("  ours vs blake3 package: verify", best["peer"][1] / best["ours"][1])


if __name__ == "__main__":
    main()
