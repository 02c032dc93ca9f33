"""Audit day files that were tampered with between calls: a torn last line never swallows the next event, and a day
file or the audit directory replaced by a symbolic link is never written through."""
import json
import os

import pytest

from compliance_support import ComplianceModule, audit_files, make_config, trade

from kelvo_zudar._native import compliance as C


def today_file(storage):
    (path,) = audit_files(storage)
    return path


@pytest.mark.parametrize("torn", [b'{"event_id":"0b7c', b"x", b'{"event_id":"a"}'],
                         ids=["half-line", "one-byte", "whole-object-without-newline"])
def test_a_torn_last_line_does_not_swallow_the_next_event(module, storage, torn):
    module.record_trade(trade())
    path = today_file(storage)
    with open(path, "ab") as f:
        f.write(torn)
    module.record_trade(trade(symbol="ETH"))

    data = open(path, "rb").read()
    assert data.endswith(b"\n")
    lines = data.split(b"\n")[:-1]
    # The torn bytes stay on a line of their own; the acknowledged event is a whole line after them.
    assert lines[1] == torn and len(lines) == 3
    last = json.loads(lines[2])
    assert last["details"]["symbol"] == "ETH" and last["previous_hash"] == json.loads(lines[0])["event_hash"]
    # The damaged line is reported by verification, as any damaged line is.
    assert module.verify_audit_integrity() is False

    # A module made later continues the chain from the new event, not from the torn line.
    again = ComplianceModule(make_config(), storage)
    again.record_trade(trade(symbol="SOL"))
    after = json.loads(open(path, "rb").read().split(b"\n")[-2])
    assert after["previous_hash"] == last["event_hash"]


def test_an_intact_file_gets_no_extra_line(module, storage):
    for symbol in ("BTC", "ETH", "SOL"):
        module.record_trade(trade(symbol=symbol))
    data = open(today_file(storage), "rb").read()
    assert data.count(b"\n") == 3 and b"\n\n" not in data
    assert module.verify_audit_integrity() is True


@pytest.mark.parametrize("target", ["file", "fresh"])
def test_a_day_file_replaced_by_a_symbolic_link_is_not_written_through(module, storage, tmp_path, target):
    module.record_trade(trade())
    path = today_file(storage)
    outside = tmp_path / "outside.log"
    if target == "file":
        outside.write_bytes(b"outside\n")
    before = outside.read_bytes() if outside.exists() else None
    os.replace(path, tmp_path / "moved.jsonl")
    os.symlink(outside, path)

    with pytest.raises(C.ComplianceError) as e:
        module.record_trade(trade(symbol="ETH"))
    assert e.value.args[0] == "StorageError"
    assert e.value.args[1] == "[StorageError] Storage error: open file: Too many levels of symbolic links (os error 40)"
    assert (outside.read_bytes() if outside.exists() else None) == before
    assert os.path.islink(path)


@pytest.mark.parametrize("when", ["before-start", "after-first-event"])
def test_an_audit_directory_planted_as_a_symbolic_link_is_not_written_through(storage, tmp_path, when):
    outside = tmp_path / "outside"
    outside.mkdir()
    audit_dir = os.path.join(storage, "audit_logs")
    if when == "before-start":
        os.makedirs(storage)
        os.symlink(outside, audit_dir)
        module = ComplianceModule(make_config(), storage)
    else:
        module = ComplianceModule(make_config(), storage)
        module.record_trade(trade())
        os.replace(audit_dir, tmp_path / "moved")
        os.symlink(outside, audit_dir)

    with pytest.raises(C.ComplianceError) as e:
        module.record_trade(trade(symbol="ETH"))
    assert e.value.args == ("StorageError", "[StorageError] Storage error: open file: Too many levels of symbolic links "
                                            "(os error 40)")
    assert os.listdir(outside) == []
    assert os.path.islink(audit_dir)
