"""Helpers shared by the compliance tests (and the child process of the short-write test)."""
import hashlib
import json
import os

import pytest

from kelvo_zudar._native import compliance

ComplianceConfig = compliance.ComplianceConfig
ComplianceModule = compliance.ComplianceModule


def make_config(account_id="acc-001", threshold=100_000.0):
    return ComplianceConfig(account_id, "USDT", threshold, 1_000_000.0, 0.4, 7, ["SEC"])


def trade(**overrides):
    t = {
        "strategy_id": "strat-1",
        "symbol": "BTC",
        "side": "buy",
        "quantity": 2.0,
        "price": 100.0,
        "fee": 0.2,
        "fee_currency": "USDT",
        "exchange": "BINANCE",
        "execution_time": "2024-05-17T10:00:00Z",
    }
    t.update(overrides)
    return {k: v for k, v in t.items() if v is not ...}


def audit_files(storage):
    d = os.path.join(storage, "audit_logs")
    return [os.path.join(d, n) for n in sorted(os.listdir(d))]


def audit_lines(storage):
    lines = []
    for path in audit_files(storage):
        with open(path, "rb") as f:
            lines.extend(f.read().decode().splitlines())
    return lines


def outside_hash(event, previous_hash):
    """The event hash computed without the module: SHA-256 of the compact JSON with an empty event_hash, followed
    by the previous hash."""
    blank = dict(event, event_hash="")
    text = json.dumps(blank, separators=(",", ":"), ensure_ascii=False)
    return hashlib.sha256((text + previous_hash).encode()).hexdigest()


def compliance_error(call):
    with pytest.raises(compliance.ComplianceError) as e:
        call()
    return e.value.args
