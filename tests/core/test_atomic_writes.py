"""Files replaced whole through a temporary file (trajectory flush, registry index): the replaced file's mode and
owner survive, and target names up to the system's limit work."""
import os
import stat

import pytest

from kelvo_zudar._native import registry, trajectory


@pytest.fixture
def rec():
    r = trajectory.TrajectoryRecorder(7, "BTC-USDT", "ollama", "qwen")
    r.record(1, 1, "a")
    return r


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


@pytest.mark.parametrize("bits", [0o600, 0o640, 0o444])
def test_flush_keeps_the_mode_of_the_file_it_replaces(rec, tmp_path, bits):
    path = tmp_path / "run.json"
    path.write_bytes(b"old")
    os.chmod(path, bits)
    rec.flush(str(path))
    assert mode(path) == bits
    assert path.read_bytes() != b"old" and os.listdir(tmp_path) == ["run.json"]


def test_flush_keeps_the_owner_where_permitted(rec, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("giving a file to another owner takes privileges")
    path = tmp_path / "run.json"
    path.write_bytes(b"old")
    os.chown(path, 4321, 4322)
    os.chmod(path, 0o2640)  # the set-group-id bit stays with the kept owner
    rec.flush(str(path))
    st = os.stat(path)
    assert (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (4321, 4322, 0o2640)


@pytest.mark.parametrize("name", ["a" * 235, "b" * 250, "c" * 255, "é" * 127 + "d"],
                         ids=["235", "250", "255", "255-utf8"])
def test_flush_to_names_up_to_the_limit(rec, tmp_path, name):
    assert len(name.encode()) in (235, 250, 255)
    path = tmp_path / name
    rec.flush(str(path))
    rec.record(2, 2, "b")
    rec.flush(str(path))  # replacing works too
    assert b'"bar_id": 2' in path.read_bytes()
    assert os.listdir(tmp_path) == [name]


def test_registry_index_keeps_its_mode(tmp_path):
    artifact = tmp_path / "a.bin"
    artifact.write_bytes(b"x")
    base = tmp_path / "B"
    reg = registry.ModelRegistry(registry.LocalStorage(str(base)), None)
    reg.register("m", str(artifact), "")
    index = base / "m" / "registry.json"
    os.chmod(index, 0o600)
    reg.register("m", str(artifact), "")
    reg.promote_to_production("m", "1.0.1")
    assert mode(index) == 0o600
