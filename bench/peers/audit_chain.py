"""The compliance audit trail beside a plain Python hash chain of equal durability: recording and verifying.

Workload: 20,000 trade dicts (bench/compliance_record.py's), recorded on tmpfs (/dev/shm, so the figures are the
work and not the disk) by `ComplianceModule.record_trade` and by that script's `PythonReference`, which does the same
per trade: checks, an audit event with UUIDs and a UTC time, its compact JSON with a SHA-256 chain hash (hashlib),
then open, one append write, `os.fdatasync` and close of the day file. Then 200,000 recorded events are verified:
`verify_audit_integrity()` of a fresh module (nothing in memory, the files alone) beside a Python verifier that
reads every line of every day file in date order, re-hashes it (its compact JSON with an empty `event_hash`,
followed by the previous hash) and checks the links. Answer check: the Python verifier accepts our files, and both
verifiers refuse the same files after one byte of one line is changed. Each side runs a few interleaved rounds; the
best counts. A ratio above 1 means ours is faster.
"""

import hashlib
import json
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.append(os.path.join(HERE, "..", "..", "python"))

from _report import report, report_ratio, timed  # noqa: E402
from compliance_record import PythonReference, trades  # noqa: E402

from kelvo_zudar._native import compliance  # noqa: E402

RECORDS = 20_000
VERIFIED = 200_000
ROUNDS = 3
TMPFS = "/dev/shm" if os.path.isdir("/dev/shm") else None
CONFIG = compliance.ComplianceConfig("bench", "USDT", 1e12, 1e12, 1.0, 7, [])


def record_all(make, batch):
    storage = tempfile.mkdtemp(prefix="kelvo_audit_peer_", dir=TMPFS)
    try:
        book = make(storage)
        seconds, _ = timed(lambda: [book.record_trade(t) for t in batch])
        return seconds
    finally:
        shutil.rmtree(storage, ignore_errors=True)


def python_verify(storage):
    """The chain check of a Python program: every line re-hashed and linked to the one before."""
    folder = os.path.join(storage, "audit_logs")
    previous = ""
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            for raw in f:
                event = json.loads(raw)
                stated = event["event_hash"]
                event["event_hash"] = ""
                text = json.dumps(event, separators=(",", ":"), ensure_ascii=False)
                if event["previous_hash"] != previous:
                    return False
                if hashlib.sha256((text + previous).encode()).hexdigest() != stated:
                    return False
                previous = stated
    return True


def tamper(storage):
    folder = os.path.join(storage, "audit_logs")
    path = os.path.join(folder, sorted(os.listdir(folder))[0])
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        at = data.index(b'"quantity":') + len(b'"quantity":')
        data[at] = ord("9") if data[at] != ord("9") else ord("8")
        f.seek(0)
        f.write(data)


def main():
    batch = trades(RECORDS)
    best_ours = best_peer = float("inf")
    for _ in range(ROUNDS):
        best_ours = min(best_ours, record_all(lambda s: compliance.ComplianceModule(CONFIG, s), batch))
        best_peer = min(best_peer, record_all(PythonReference, batch))
    report("kelvo ComplianceModule.record_trade (tmpfs)", RECORDS, best_ours)
    report("python hash chain + fdatasync, record (tmpfs)", RECORDS, best_peer)
    report_ratio("  ours vs python chain: record", best_peer / best_ours)

    storage = tempfile.mkdtemp(prefix="kelvo_audit_peer_", dir=TMPFS)
    try:
        writer = compliance.ComplianceModule(CONFIG, storage)
        for t in trades(VERIFIED):
            writer.record_trade(t)
        best_ours = best_peer = float("inf")
        for _ in range(ROUNDS):
            seconds, ok = timed(lambda: compliance.ComplianceModule(CONFIG, storage).verify_audit_integrity())
            assert ok
            best_ours = min(best_ours, seconds)
            seconds, ok = timed(python_verify, storage)
            assert ok
            best_peer = min(best_peer, seconds)
        tamper(storage)
        assert not compliance.ComplianceModule(CONFIG, storage).verify_audit_integrity()
        assert not python_verify(storage)
    finally:
        shutil.rmtree(storage, ignore_errors=True)
    report("kelvo verify_audit_integrity (files only)", VERIFIED, best_ours)
    report("python chain verifier", VERIFIED, best_peer)
    report_ratio("  ours vs python chain: verify", best_peer / best_ours)


if __name__ == "__main__":
    main()
