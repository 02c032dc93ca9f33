"""The audit trail on disk: one hash-chained JSON line per recorded trade, durable before record_trade returns,
verified from the files, continued by a later module, and never partly written."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

from compliance_support import (ComplianceModule, audit_files, audit_lines, compliance_error, make_config,
                                outside_hash, trade)

EVENT_KEYS = ["event_id", "timestamp", "event_type", "actor", "action", "resource_type", "resource_id", "details",
              "previous_hash", "event_hash", "ip_address", "session_id"]


def record_three(module):
    module.record_trade(trade())
    module.record_trade(trade(side="sell", symbol="ETH", quantity=1, price=10.5, fee=float("inf")))
    module.record_trade(trade(strategy_id='q"\\\n\u00e9'))


def test_every_line_carries_its_chain_hashes_recomputable_from_outside(module, storage):
    record_three(module)
    lines = audit_lines(storage)
    assert len(lines) == 3
    previous = ""
    for line in lines:
        event = json.loads(line)
        assert list(event) == EVENT_KEYS
        # The line is exactly the compact form (no blanks, keys in order, UTF-8 text unescaped).
        assert json.dumps(event, separators=(",", ":"), ensure_ascii=False) == line
        assert event["previous_hash"] == previous
        assert event["event_hash"] == outside_hash(event, previous)
        previous = event["event_hash"]
    assert module.verify_audit_integrity() is True


def test_event_encoding(module, storage):
    record_three(module)
    first, second, third = (json.loads(line) for line in audit_lines(storage))
    trades = module.query_trades({})
    assert first["event_type"] == "TradeExecuted"
    assert first["actor"] == "strat-1"
    assert (first["action"], first["resource_type"]) == ("trade_executed", "trade")
    assert first["resource_id"] == trades[0]["trade_id"]
    assert first["timestamp"].endswith("Z")
    assert first["details"] == {"fee": 0.2, "notional": 200.0, "price": 100.0, "quantity": 2.0, "side": "Buy",
                                "symbol": "BTC"}
    assert list(second["details"]) == ["fee", "notional", "price", "quantity", "side", "symbol"]
    assert second["details"]["fee"] is None  # a non-finite number is written as null
    assert third["actor"] == 'q"\\\n\u00e9'
    assert first["ip_address"] is None and first["session_id"] is None
    assert '"quantity":2.0,' in audit_lines(storage)[0]


def test_recording_time_selects_the_day_file(module, storage):
    module.record_trade(trade(execution_time="2001-01-01T00:00:00Z"))
    [path] = audit_files(storage)
    event = json.loads(audit_lines(storage)[0])
    assert os.path.basename(path) == event["timestamp"][:10] + ".jsonl"


def _edit_quantity(lines):
    lines[1] = lines[1].replace('"quantity":1.0', '"quantity":9.0')


def _edit_and_rehash(lines):
    # An editor who recomputes the edited line's own hash still breaks the link to the next line.
    event = json.loads(lines[0])
    event["details"]["symbol"] = "DOGE"
    event["event_hash"] = outside_hash(event, event["previous_hash"])
    lines[0] = json.dumps(event, separators=(",", ":"), ensure_ascii=False)


def _edit_last_and_rehash(lines):
    event = json.loads(lines[-1])
    event["actor"] = "someone-else"
    event["event_hash"] = outside_hash(event, event["previous_hash"])
    lines[-1] = json.dumps(event, separators=(",", ":"), ensure_ascii=False)


TAMPERING = {
    "field edited": _edit_quantity,
    "line edited and rehashed": _edit_and_rehash,
    "last line edited and rehashed": _edit_last_and_rehash,
    "first line deleted": lambda lines: lines.pop(0),
    "middle line deleted": lambda lines: lines.pop(1),
    "last line deleted": lambda lines: lines.pop(),
    "lines reordered": lambda lines: lines.insert(0, lines.pop(1)),
    "line duplicated at the end": lambda lines: lines.append(lines[-1]),
    "blank line added": lambda lines: lines.append(""),
    "garbage appended": lambda lines: lines.append("\x00\xff{not json"),
    "previous hash cleared": lambda lines: lines.__setitem__(
        1, lines[1].replace('"previous_hash":"' + json.loads(lines[0])["event_hash"], '"previous_hash":"')),
    "whitespace added": lambda lines: lines.__setitem__(0, lines[0].replace(",", ", ", 1)),
    "all lines removed": lambda lines: lines.clear(),
}


@pytest.mark.parametrize("tamper", TAMPERING.values(), ids=TAMPERING.keys())
def test_tampered_files_fail_verification(module, storage, tamper):
    record_three(module)
    [path] = audit_files(storage)
    lines = audit_lines(storage)
    tamper(lines)
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("".join(line + "\n" for line in lines))
    assert module.verify_audit_integrity() is False


@pytest.mark.parametrize("damage", [
    b"\xff\xfe\x00garbage without a line feed",
    b"{" * 100_000 + b"\n",
    b"[" * 70 + b"]" * 70 + b"\n",
    b'{"previous_hash":"","event_hash":"' + b"0" * 64 + b'"}\n',
    b"x" * (3 << 20) + b"\n",
])
def test_arbitrary_bytes_in_the_store_only_make_verification_false(module, storage, damage):
    record_three(module)
    [path] = audit_files(storage)
    with open(path, "ab") as f:
        f.write(damage)
    assert module.verify_audit_integrity() is False
    later = ComplianceModule(make_config(), storage)  # reading the tail never raises either
    assert later.verify_audit_integrity() is False


def test_removed_or_extra_day_files_fail_verification(module, storage):
    module.record_trade(trade())
    [path] = audit_files(storage)
    os.remove(path)
    assert module.verify_audit_integrity() is False
    os.makedirs(os.path.join(storage, "audit_logs", "1999-01-01.jsonl"))  # not a regular file
    assert module.verify_audit_integrity() is False


def test_in_memory_chain_and_files_agree_from_a_fresh_store(module, storage):
    assert module.verify_audit_integrity() is True
    assert audit_files(storage) == []


def test_a_later_module_continues_the_chain(module, storage):
    record_three(module)
    last = json.loads(audit_lines(storage)[-1])["event_hash"]
    later = ComplianceModule(make_config(), storage)
    assert later.audit_event_count == 0 and later.trade_count == 0
    assert later.verify_audit_integrity() is True
    later.record_trade(trade())
    assert later.audit_event_count == 1
    assert json.loads(audit_lines(storage)[-1])["previous_hash"] == last
    assert later.verify_audit_integrity() is True
    # The first module's chain no longer ends the files: another writer appended after it.
    assert module.verify_audit_integrity() is False


def test_interleaved_writers_are_reported(module, storage):
    other = ComplianceModule(make_config(), storage)
    module.record_trade(trade())
    other.record_trade(trade())
    module.record_trade(trade())
    assert module.verify_audit_integrity() is False
    assert other.verify_audit_integrity() is False


def test_a_chain_written_by_another_program_is_continued_and_event_times_never_go_back(storage):
    # A valid chain whose last event lies in the future: new events take that time, so file order stays chain order.
    os.makedirs(os.path.join(storage, "audit_logs"))
    event = {"event_id": "00000000-0000-4000-8000-000000000000", "timestamp": "2200-01-01T00:00:00Z",
             "event_type": "TradeExecuted", "actor": "a", "action": "trade_executed", "resource_type": "trade",
             "resource_id": "x", "details": {}, "previous_hash": "", "event_hash": "", "ip_address": None,
             "session_id": None}
    event["event_hash"] = outside_hash(event, "")
    with open(os.path.join(storage, "audit_logs", "2200-01-01.jsonl"), "w") as f:
        f.write(json.dumps(event, separators=(",", ":")) + "\n")
    m = ComplianceModule(make_config(), storage)
    m.record_trade(trade())
    added = json.loads(audit_lines(storage)[-1])
    assert added["previous_hash"] == event["event_hash"]
    assert added["timestamp"] == "2200-01-01T00:00:00Z"
    assert m.verify_audit_integrity() is True


def test_a_removed_store_refuses_the_trade_and_changes_nothing(module, storage):
    module.record_trade(trade())
    os.rename(storage, storage + ".moved")
    code, message = compliance_error(lambda: module.record_trade(trade()))
    assert code == "StorageError"
    assert message.startswith("[StorageError] Storage error: open file: No such file or directory")
    assert (module.trade_count, module.audit_event_count) == (1, 1)
    os.rename(storage + ".moved", storage)
    assert module.verify_audit_integrity() is True
    module.record_trade(trade())
    assert module.verify_audit_integrity() is True


SHORT_WRITE_CHILD = textwrap.dedent("""
    import json, os, resource, signal, sys
    sys.path.insert(0, sys.argv[2])
    from compliance_support import ComplianceModule, make_config, trade
    m = ComplianceModule(make_config(), sys.argv[1])
    m.record_trade(trade())
    [name] = os.listdir(os.path.join(sys.argv[1], "audit_logs"))
    path = os.path.join(sys.argv[1], "audit_logs", name)
    size = os.path.getsize(path)
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (size + 40, resource.RLIM_INFINITY))
    try:
        m.record_trade(trade())
        outcome = None
    except Exception as e:
        outcome = list(e.args)
    print(json.dumps({"error": outcome, "size_before": size, "size_after": os.path.getsize(path),
                      "trades": m.trade_count, "events": m.audit_event_count,
                      "verified": m.verify_audit_integrity()}))
""")


def test_a_short_write_is_cut_back_and_refused(storage):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", SHORT_WRITE_CHILD, storage, os.path.dirname(__file__)],
                         capture_output=True, text=True, env=env, check=True, timeout=60)
    result = json.loads(out.stdout)
    code, message = result["error"]
    assert code == "StorageError"
    assert message.startswith("[StorageError] Storage error: write event: short write (40 of ")
    assert result["size_after"] == result["size_before"]
    assert (result["trades"], result["events"]) == (1, 1)
    assert result["verified"] is True
    later = ComplianceModule(make_config(), storage)
    later.record_trade(trade())
    assert later.verify_audit_integrity() is True
    assert len(audit_lines(storage)) == 2


@pytest.mark.parametrize("damage", [
    "edit last",      # the last line still parses: the chain goes on from its event_hash
    "garbage after",  # an unparsable tail is skipped back to the last parsable line
])
def test_continuation_starts_at_the_last_parsable_line(module, storage, damage):
    record_three(module)
    [path] = audit_files(storage)
    lines = audit_lines(storage)
    if damage == "edit last":
        lines[-1] = lines[-1].replace('"actor":"', '"actor":"x', 1)
    else:
        lines.append('{"truncated":')
    with open(path, "w") as f:
        f.write("".join(line + "\n" for line in lines))
    expected = json.loads(lines[-1] if damage == "edit last" else lines[-2])["event_hash"]
    later = ComplianceModule(make_config(), storage)
    later.record_trade(trade())
    assert json.loads(audit_lines(storage)[-1])["previous_hash"] == expected
    assert later.verify_audit_integrity() is False
