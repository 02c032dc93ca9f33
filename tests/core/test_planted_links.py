"""Log files of a run replaced by a symbolic link between calls are never written through."""
import os

import pytest

from kelvo_zudar._native import tracker


def test_tracker_metrics_are_not_appended_through_a_planted_link(tmp_path):
    base = tmp_path / "runs"
    t = tracker.LocalTracker(str(base))
    (run,) = [p for p in base.iterdir() if p.is_dir()]
    outside = tmp_path / "outside.log"
    outside.write_bytes(b"kept\n")
    os.symlink(outside, run / "metrics.jsonl")
    t.log_metric("loss", 0.5, 1)
    with pytest.raises(RuntimeError) as e:
        t.flush()
    assert e.value.args == ('Io("Too many levels of symbolic links (os error 40)")',)
    assert outside.read_bytes() == b"kept\n"
    # The metric stays pending: once the link is gone it is written.
    os.unlink(run / "metrics.jsonl")
    t.flush()
    assert (run / "metrics.jsonl").read_bytes().count(b"\n") == 1
