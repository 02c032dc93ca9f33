import calendar
import json
import os
import re
import subprocess
import sys
import textwrap
import time

import pytest

from kelvo_zudar._native import tracker

LocalTracker = tracker.LocalTracker
MemoryTracker = tracker.MemoryTracker


def run_dir(base):
    (d,) = [p for p in base.iterdir() if p.is_dir()]
    return d


def run_id_of(t):
    return re.fullmatch(r'\w+\(run_id="(.*)"\)', repr(t)).group(1)


def metric_line(key, value_text, step, line):
    ts = json.loads(line)["timestamp"]
    return (f'{{"key":{json.dumps(key, ensure_ascii=False)},"value":{{"Scalar":{value_text}}},"step":{step},'
            f'"timestamp":{{"secs_since_epoch":{ts["secs_since_epoch"]},"nanos_since_epoch":{ts["nanos_since_epoch"]}}}}}')


# ---- Parameters ----

@pytest.mark.parametrize(
    "value, tagged",
    [
        (True, '{\n    "Bool": true\n  }'),
        (3, '{\n    "Int": 3\n  }'),
        (-(2**63), '{\n    "Int": -9223372036854775808\n  }'),
        (2**70, '{\n    "Float": 1.1805916207174113e21\n  }'),
        (0.5, '{\n    "Float": 0.5\n  }'),
        (0.001, '{\n    "Float": 0.001\n  }'),
        (float("nan"), '{\n    "Float": null\n  }'),
        ("é\n", '{\n    "String": "é\\n"\n  }'),
    ],
)
def test_param_values_become_tagged_json(tmp_path, value, tagged):
    t = LocalTracker(str(tmp_path))
    t.log_param("lr", value)
    assert (run_dir(tmp_path) / "params.json").read_text(encoding="utf-8") == '{\n  "lr": ' + tagged + "\n}"


@pytest.mark.parametrize("value", [None, [1], {"a": 1}, b"x", 2**2000])
def test_unsupported_param_values_raise_without_argument_prefix(value):
    with pytest.raises(TypeError) as e:
        MemoryTracker().log_param("k", value)
    assert e.value.args == ("unsupported param value type (must be bool, int, float, or str)",)


def test_a_param_logged_again_replaces_the_earlier_value(tmp_path):
    t = LocalTracker(str(tmp_path))
    t.log_param("lr", 0.001)
    t.log_param("batch", 32)
    t.log_param("lr", 3)
    assert json.loads((run_dir(tmp_path) / "params.json").read_text()) == {"lr": {"Int": 3}, "batch": {"Int": 32}}


# ---- Metrics ----

def test_metrics_are_buffered_until_flush_then_appended_once(tmp_path):
    t = LocalTracker(str(tmp_path))
    d = run_dir(tmp_path)
    t.log_metric("loss", 0.25, 3)
    t.log_metric("acc", 1, 4)
    assert not (d / "metrics.jsonl").exists()
    t.flush()
    lines = (d / "metrics.jsonl").read_text().splitlines()
    assert lines == [metric_line("loss", "0.25", 3, lines[0]), metric_line("acc", "1.0", 4, lines[1])]
    t.flush()
    assert (d / "metrics.jsonl").read_text().splitlines() == lines
    (d / "metrics.jsonl").unlink()
    t.flush()
    assert (d / "metrics.jsonl").read_bytes() == b""


@pytest.mark.parametrize(
    "value, text",
    [(1e300, "1e300"), (1e-7, "1e-7"), (0.1, "0.1"), (1e16, "1e16"), (-2.0, "-2.0"), (float("nan"), "null"),
     (float("inf"), "null"), (2**53, "9007199254740992.0")],
)
def test_metric_values_follow_the_float_rule(tmp_path, value, text):
    t = LocalTracker(str(tmp_path))
    t.log_metric('k"\\', value, 18446744073709551615)
    t.flush()
    (line,) = (run_dir(tmp_path) / "metrics.jsonl").read_text().splitlines()
    assert line == metric_line('k"\\', text, 18446744073709551615, line)


def test_timestamps_are_the_logging_time(tmp_path):
    before = time.time_ns()
    t = LocalTracker(str(tmp_path))
    t.log_metric("m", 1.0, 0)
    after = time.time_ns()
    t.flush()
    ts = json.loads((run_dir(tmp_path) / "metrics.jsonl").read_text())["timestamp"]
    assert 0 <= ts["nanos_since_epoch"] < 10**9
    assert before <= ts["secs_since_epoch"] * 10**9 + ts["nanos_since_epoch"] <= after


# ---- Finish and status ----

@pytest.mark.parametrize("word, status", [("running", "RUNNING"), ("completed", "FINISHED"), ("failed", "FAILED"),
                                          ("killed", "KILLED")])
def test_finish_flushes_and_writes_the_status(tmp_path, word, status):
    t = LocalTracker(str(tmp_path))
    for step in range(3):
        t.log_metric("loss", 0.5, step)
    t.finish(word)
    d = run_dir(tmp_path)
    assert len((d / "metrics.jsonl").read_text().splitlines()) == 3
    text = (d / "status.json").read_text()
    m = re.fullmatch(r'\{"end_time":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00",'
                     r'"status":"' + status + r'"\}', text)
    assert m
    if m.group(2):
        assert not m.group(2).endswith("000")
    end = calendar.timegm(time.strptime(m.group(1), "%Y-%m-%dT%H:%M:%S"))
    assert abs(end - time.time()) < 3600


def test_finish_again_rewrites_the_status(tmp_path):
    t = LocalTracker(str(tmp_path))
    t.finish("failed")
    t.log_metric("late", 1.0, 9)
    t.finish("killed")
    d = run_dir(tmp_path)
    assert json.loads((d / "status.json").read_text())["status"] == "KILLED"
    assert len((d / "metrics.jsonl").read_text().splitlines()) == 1


@pytest.mark.parametrize("word", ["COMPLETED", "finished", "", "done"])
def test_an_unknown_status_touches_nothing(tmp_path, word):
    t = LocalTracker(str(tmp_path))
    t.log_metric("loss", 0.5, 1)
    with pytest.raises(ValueError) as e:
        t.finish(word)
    assert e.value.args == ("invalid status",)
    assert list(run_dir(tmp_path).iterdir()) == []
    with pytest.raises(ValueError):
        MemoryTracker().finish(word)


# ---- Construction, run identifiers, representations ----

def test_run_directory_is_named_after_the_utc_second(tmp_path):
    before = time.gmtime(time.time() - 1)
    t = LocalTracker(str(tmp_path / "a" / "b"))
    rid = run_id_of(t)
    assert re.fullmatch(r"run_\d{8}_\d{6}", rid)
    assert time.strptime(rid, "run_%Y%m%d_%H%M%S") >= before
    assert (tmp_path / "a" / "b" / rid).is_dir()
    assert repr(t) == str(t) == f'LocalTracker(run_id="{rid}")'


def test_two_trackers_in_one_second_get_their_own_directories(tmp_path):
    now = int(time.time())
    # Run directories for the next few seconds already exist, so the new run must take a suffix.
    for s in range(now, now + 5):
        (tmp_path / time.strftime("run_%Y%m%d_%H%M%S", time.gmtime(s))).mkdir()
    t = LocalTracker(str(tmp_path))
    rid = run_id_of(t)
    assert rid.endswith("_1") and (tmp_path / rid).is_dir()
    u = LocalTracker(str(tmp_path))
    assert run_id_of(u) != rid
    t.log_param("who", "t")
    u.log_param("who", "u")
    assert json.loads((tmp_path / rid / "params.json").read_text()) == {"who": {"String": "t"}}


def test_an_empty_base_directory_is_the_current_directory(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    t = LocalTracker("")
    assert (tmp_path / run_id_of(t)).is_dir()


def test_a_base_directory_below_a_file_fails_with_io(tmp_path):
    (tmp_path / "f").write_text("x")
    with pytest.raises(RuntimeError) as e:
        LocalTracker(str(tmp_path / "f" / "sub"))
    assert e.value.args == ('Io("Not a directory (os error 20)")',)


def test_memory_tracker_run_id_and_repr():
    before = time.time_ns() // 10**6
    t = MemoryTracker()
    rid = tracker.py_memory_tracker_run_id(t)
    assert rid == run_id_of(t) and repr(t) == f'MemoryTracker(run_id="{rid}")'
    assert before <= int(rid.removeprefix("run_")) <= time.time_ns() // 10**6
    assert tracker.py_memory_tracker_run_id(tracker=t) == rid


@pytest.mark.parametrize("obj", [None, "run_1", 1])
def test_run_id_function_takes_only_a_memory_tracker(tmp_path, obj):
    with pytest.raises(TypeError) as e:
        tracker.py_memory_tracker_run_id(LocalTracker(str(tmp_path)) if obj is None else obj)
    assert e.value.args[0].startswith("argument 'tracker': ")


# ---- In-memory runs ----

def test_get_metrics_keeps_first_position_and_last_value():
    t = MemoryTracker()
    t.log_metric("loss", 0.5, 1)
    t.log_metric("acc", 0.9, 1)
    t.log_metric("loss", 0.4, 1)
    t.log_metric("loss", 0.3, 2)
    got = t.get_metrics()
    assert list(got.items()) == [("loss/1", 0.4), ("acc/1", 0.9), ("loss/2", 0.3)]
    t.get_metrics()["x"] = 1  # a new dict each call
    assert "x" not in t.get_metrics()


def test_memory_tracker_accepts_params_tags_and_finish():
    t = MemoryTracker()
    assert t.log_param("lr", 0.1) is None and t.set_tag("k", "v") is None and t.finish("completed") is None
    t.log_metric("after", 1.0, 0)
    assert t.get_metrics() == {"after/0": 1.0}


# ---- Arguments ----

@pytest.mark.parametrize(
    "call, exc, start",
    [
        (lambda t: t.log_metric("loss", "0.5", 1), TypeError, "argument 'value': "),
        (lambda t: t.log_metric(1, 0.5, 1), TypeError, "argument 'key': "),
        (lambda t: t.log_metric("loss", 0.5, 1.0), TypeError, "argument 'step': "),
        (lambda t: t.log_param(b"k", 1), TypeError, "argument 'key': "),
        (lambda t: t.finish(None), TypeError, "argument 'status': "),
        (lambda t: t.log_metric("loss", 0.5, -1), OverflowError, ""),
        (lambda t: t.log_metric("loss", 0.5, 2**64), OverflowError, ""),
        (lambda t: t.log_metric("loss", 0.5), TypeError, ""),
        (lambda t: t.log_metric("loss", 0.5, 1, 2), TypeError, ""),
        (lambda t: t.log_metric(key="loss", value=0.5, stp=1), TypeError, ""),
    ],
)
@pytest.mark.parametrize("kind", ["memory", "local"])
def test_argument_errors(tmp_path, kind, call, exc, start):
    t = MemoryTracker() if kind == "memory" else LocalTracker(str(tmp_path))
    with pytest.raises(exc) as e:
        call(t)
    assert type(e.value) is exc and e.value.args[0].startswith(start)


def test_arguments_by_keyword_and_float_like_values(tmp_path):
    class F:
        def __float__(self):
            return 2.5

    t = MemoryTracker()
    t.log_metric(step=7, value=F(), key="k")
    t.log_param(value=True, key="flag")
    assert t.get_metrics() == {"k/7": 2.5}


def test_module_members():
    assert tracker.__all__ == ["MemoryTracker", "LocalTracker", "py_memory_tracker_run_id", "__version__"]
    assert tracker.__version__ == "0.11.0"
    assert not hasattr(LocalTracker, "set_tag") and not hasattr(LocalTracker, "get_metrics")
    assert not hasattr(MemoryTracker, "flush")
    assert MemoryTracker.__text_signature__ == "()" and LocalTracker.__text_signature__ == "(base_dir)"
    assert tracker.py_memory_tracker_run_id.__text_signature__ == "(tracker)"
    assert tracker.py_memory_tracker_run_id.__doc__ == "便捷函数：获取运行 ID"
    assert MemoryTracker.log_metric.__text_signature__ == "($self, key, value, step)"


# ---- Whole files, each metric once ----

def test_rewritten_files_leave_no_temporary_file(tmp_path):
    t = LocalTracker(str(tmp_path))
    for i in range(5):
        t.log_param(f"p{i}", i)
    t.log_metric("m", 1.0, 0)
    t.finish("completed")
    assert sorted(p.name for p in run_dir(tmp_path).iterdir()) == ["metrics.jsonl", "params.json", "status.json"]


@pytest.mark.parametrize("call", [lambda t: t.log_param("lr", 0.1), lambda t: t.flush(),
                                  lambda t: t.finish("completed")], ids=["log_param", "flush", "finish"])
def test_a_run_directory_swapped_for_a_symbolic_link_is_not_written_through(tmp_path, call):
    base = tmp_path / "base"
    t = LocalTracker(str(base))
    t.log_metric("loss", 0.5, 1)
    d = run_dir(base)
    outside = tmp_path / "outside"
    outside.mkdir()
    os.replace(d, tmp_path / "moved")
    os.symlink(outside, d)
    with pytest.raises(RuntimeError) as e:
        call(t)
    assert e.value.args == ('Io("Too many levels of symbolic links (os error 40)")',)
    assert list(outside.iterdir()) == [] and list((tmp_path / "moved").iterdir()) == []


HALF_FAILED_FLUSH = """
import json, resource, signal, sys
from kelvo_zudar._native import tracker
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
t = tracker.LocalTracker(sys.argv[1])
for step in range(100):
    t.log_metric("loss", 0.5, step)
resource.setrlimit(resource.RLIMIT_FSIZE, (int(sys.argv[2]), hard))
errors = []
for attempt in ("flush", "finish"):
    try:
        t.flush() if attempt == "flush" else t.finish("completed")
    except RuntimeError as e:
        errors.append(e.args[0])
resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
t.finish("failed")
print(json.dumps(errors))
"""


@pytest.mark.parametrize("limit", [1000, 4500])
def test_a_flush_that_fails_half_way_writes_each_metric_once(tmp_path, limit):
    out = subprocess.run([sys.executable, "-c", HALF_FAILED_FLUSH, str(tmp_path), str(limit)], capture_output=True,
                         text=True, check=True).stdout
    assert json.loads(out) == ['Io("File too large (os error 27)")'] * 2
    d = run_dir(tmp_path)
    text = (d / "metrics.jsonl").read_text()
    assert text.endswith("\n")
    steps = [json.loads(line)["step"] for line in text.splitlines()]
    assert steps == list(range(100))
    assert json.loads((d / "status.json").read_text())["status"] == "FAILED"
