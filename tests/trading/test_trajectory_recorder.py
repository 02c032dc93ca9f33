"""TrajectoryRecorder: the file's bytes against the standard library's JSON writer, trajectory() order, argument
errors, and a flush that replaces the target whole or leaves it as it was."""
import json
import os
import socket

import pytest

from kelvo_zudar._native import llm, trajectory


def oracle(obj):
    return json.dumps(obj, indent=2, ensure_ascii=False).encode()


def file_form(rec):
    """The expected file object: trajectory() with the file's key order per bar."""
    d = rec.trajectory()
    bars = [{k: b[k] for k in ("bar_id", "ts", "thought", "action", "observation", "reward", "cum_pnl")} for b in d["bars"]]
    return {**d, "bars": bars}


@pytest.fixture
def rec():
    return trajectory.TrajectoryRecorder(42, "BTC-USDT", "ollama", "qwen")


def flushed(rec, tmp_path):
    path = tmp_path / "run.json"
    rec.flush(str(path))
    return path.read_bytes()


def test_registered_in_both_modules():
    assert trajectory.TrajectoryRecorder is llm.trajectory.TrajectoryRecorder
    assert trajectory.__all__ == ["TrajectoryRecorder"] == llm.trajectory.__all__


def test_fresh_recorder_file(rec, tmp_path):
    data = flushed(rec, tmp_path)
    assert data == oracle({"version": "0.11.0", "run_id": "run-42", "instrument": "BTC-USDT", "provider": "ollama",
                           "model": "qwen", "seed": 42, "bars": [], "summary": None})
    assert not data.endswith(b"\n")


def test_bars_match_the_oracle_bytes(rec, tmp_path):
    rec.record(0, -5, "想一想")
    rec.record(1, 1700000000, "buy", {"tool": "place_order", "symbol": "BTC-USDT", "quantity": 0.5, "nested": {"b": [1, None, "x\n"], "a": {}},
                                      "empty": [], "flag": True}, "ok ✓", 1.25, -3.0)
    rec.record(2, 2, "no tool", {"symbol": "x"}, None, 2, 7)
    rec.record(3, 3, 'quote " and \\ and \t', {"tool": 5}, "", 0.1, 1e15)
    data = flushed(rec, tmp_path)
    assert data == oracle(file_form(rec))
    parsed = json.loads(data)
    assert parsed["bars"][0] == {"bar_id": 0, "ts": -5, "thought": "想一想", "action": None, "observation": None,
                                 "reward": 0.0, "cum_pnl": 0.0}
    assert parsed["bars"][2]["action"] == {"tool": "unknown", "args": {"symbol": "x"}}
    assert parsed["bars"][3]["action"]["tool"] == "unknown"
    assert b'"ts": -5' in data and "想一想".encode() in data


def test_trajectory_dict_order(rec):
    rec.record(7, 8, "t", {"tool": "cancel_order", "z": 1, "a": [True]}, "obs", 0.5, 1.5)
    d = rec.trajectory()
    assert list(d) == ["version", "run_id", "instrument", "provider", "model", "seed", "bars", "summary"]
    bar = d["bars"][0]
    assert list(bar) == ["bar_id", "ts", "thought", "reward", "cum_pnl", "action", "observation"]
    assert list(bar["action"]) == ["tool", "args"]
    assert list(bar["action"]["args"]) == ["a", "tool", "z"]  # args come back with their keys ascending
    assert bar["action"]["args"]["a"] == [1]  # a bool reaches JSON as pythonize gives it
    assert d["summary"] is None and rec.trajectory() is not d


def test_run_id_and_repr(rec, tmp_path):
    assert rec.get_run_id() == "run-42"
    rec.set_run_id("my run")
    rec.record(1, 1, "x")
    assert rec.get_run_id() == "my run"
    assert repr(rec) == "TrajectoryRecorder(run_id=my run, bars=1)"
    assert json.loads(flushed(rec, tmp_path))["run_id"] == "my run"


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda r: r.record(1, 1, "x", [1]), TypeError, "argument 'action': 'list' object is not an instance of 'dict'"),
        (lambda r: r.record(1, 1, "x", {"v": float("nan")}), ValueError, "NaN/Inf not allowed"),
        (lambda r: r.record(1, 1, "x", {"v": (1,)}), TypeError, "unsupported type: tuple"),
        (lambda r: r.record(-1, 1, "x"), OverflowError, None),
        (lambda r: r.record(1, 2**63, "x"), OverflowError, None),
        (lambda r: r.record(1, 1, 5), TypeError, "argument 'thought': 'int' object is not an instance of 'str'"),
        (lambda r: r.record(1, 1, "x", None, 5), TypeError, "argument 'observation': 'int' object is not an instance of 'str'"),
        (lambda r: r.record(1, 1), TypeError, "TrajectoryRecorder.record() missing 1 required positional argument: 'thought'"),
    ],
)
def test_record_errors_add_nothing(rec, call, exc, message):
    with pytest.raises(exc) as e:
        call(rec)
    if message:
        assert e.value.args == (message,)
    assert rec.bar_count() == 0


@pytest.mark.parametrize(
    "args, start",
    [
        ((-1, "a", "b", "c"), None),
        (("1", "a", "b", "c"), "argument 'seed': "),
        ((1, 2, "b", "c"), "argument 'instrument': "),
        ((1, "a", "b"), "TrajectoryRecorder.__new__() missing 1 required positional argument: 'model'"),
    ],
)
def test_constructor_errors(args, start):
    with pytest.raises((TypeError, OverflowError)) as e:
        trajectory.TrajectoryRecorder(*args)
    if start:
        assert e.value.args[0].startswith(start)


def test_signatures():
    assert trajectory.TrajectoryRecorder.__text_signature__ == "(seed, instrument, provider, model)"
    assert trajectory.TrajectoryRecorder.record.__text_signature__ == (
        "($self, bar_id, ts, thought, action=None, observation=None, reward=0.0, cum_pnl=0.0)"
    )


def test_flush_twice_replaces_with_the_longer_trajectory(rec, tmp_path):
    path = tmp_path / "run.json"
    rec.record(1, 1, "a")
    rec.flush(str(path))
    rec.record(2, 2, "b")
    rec.flush(str(path))
    assert len(json.loads(path.read_bytes())["bars"]) == 2
    assert os.listdir(tmp_path) == ["run.json"]  # no temporary file left behind


def make_fifo(p):
    os.mkfifo(p)


def make_dir(p):
    os.mkdir(p)


def make_socket(p):
    s = socket.socket(socket.AF_UNIX)
    s.bind(str(p))
    s.close()


@pytest.mark.parametrize("make", [make_fifo, make_dir, make_socket], ids=["fifo", "directory", "socket"])
def test_flush_refuses_targets_that_are_not_regular_files(rec, tmp_path, make):
    target = tmp_path / "t"
    make(target)
    with pytest.raises(RuntimeError) as e:
        rec.flush(str(target))
    assert e.value.args[0].startswith("flush failed: ")
    assert sorted(os.listdir(tmp_path)) == ["t"]


def test_flush_does_not_write_through_a_symbolic_link(rec, tmp_path):
    real = tmp_path / "real.json"
    real.write_bytes(b"keep")
    link = tmp_path / "link.json"
    link.symlink_to(real)
    with pytest.raises(RuntimeError):
        rec.flush(str(link))
    assert real.read_bytes() == b"keep" and link.is_symlink()


@pytest.mark.parametrize(
    "path, message",
    [
        ("", "flush failed: No such file or directory (os error 2)"),
        ("a\x00b", "flush failed: file name contained an unexpected NUL byte"),
    ],
)
def test_flush_refuses_empty_and_nul_paths(rec, path, message):
    with pytest.raises(RuntimeError) as e:
        rec.flush(path)
    assert e.value.args == (message,)


def test_failed_flush_keeps_the_old_file_and_the_bars(rec, tmp_path):
    path = tmp_path / "run.json"
    rec.record(1, 1, "a")
    rec.flush(str(path))
    old = path.read_bytes()
    os.chmod(tmp_path, 0o500)  # no new entries: the temporary file cannot be made
    try:
        if os.access(tmp_path, os.W_OK):
            pytest.skip("running with privileges that ignore directory permissions")
        rec.record(2, 2, "b")
        with pytest.raises(RuntimeError) as e:
            rec.flush(str(path))
        assert e.value.args[0].startswith("flush failed: Permission denied")
    finally:
        os.chmod(tmp_path, 0o700)
    assert path.read_bytes() == old
    assert rec.bar_count() == 2
    assert os.listdir(tmp_path) == ["run.json"]


def test_flush_into_a_missing_directory(rec, tmp_path):
    with pytest.raises(RuntimeError) as e:
        rec.flush(str(tmp_path / "missing" / "run.json"))
    assert e.value.args == ("flush failed: No such file or directory (os error 2)",)
    assert not (tmp_path / "missing").exists()


def test_write_that_fails_midway_keeps_the_old_file(rec, tmp_path):
    import resource
    import signal

    path = tmp_path / "run.json"
    rec.record(1, 1, "a")
    rec.flush(str(path))
    old = path.read_bytes()
    for i in range(200):
        rec.record(i, i, "x" * 100)
    limits = resource.getrlimit(resource.RLIMIT_FSIZE)
    handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (len(old) + 100, limits[1]))  # a "full disk" past the old size
    try:
        with pytest.raises(RuntimeError) as e:
            rec.flush(str(path))
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, limits)
        signal.signal(signal.SIGXFSZ, handler)
    assert e.value.args[0].startswith("flush failed: File too large")
    assert path.read_bytes() == old
    assert os.listdir(tmp_path) == ["run.json"]
    assert rec.bar_count() == 201


def test_threads_share_one_recorder(rec, tmp_path):
    import threading

    def work(k):
        for i in range(500):
            rec.record(i, k, "t", {"tool": "x", "k": k})
            if i % 100 == 0:
                rec.trajectory()
                rec.flush(str(tmp_path / f"{k}.json"))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert rec.bar_count() == 2000
    assert sorted(b["ts"] for b in rec.trajectory()["bars"]).count(3) == 500
