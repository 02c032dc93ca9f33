"""One registry storage shared by several writers (registry objects, processes), symbolic links planted in it, and
an index whose version numbers have run out."""
import json
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

from kelvo_zudar._native import registry

LocalStorage = registry.LocalStorage
ModelRegistry = registry.ModelRegistry


@pytest.fixture
def artifact(tmp_path):
    p = tmp_path / "model.onnx"
    p.write_bytes(b"weights" * 100)
    return p


def recorded(index_dir, name="m"):
    doc = json.loads((index_dir / name / "registry.json").read_text(encoding="utf-8"))
    return [(f"{e['version']['major']}.{e['version']['minor']}.{e['version']['patch']}", e["stage"]) for e in doc]


def tree(root):
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)


@pytest.mark.parametrize("separate_index", [False, True], ids=["index-in-storage", "index-elsewhere"])
def test_two_registry_objects_lose_no_version_and_agree_on_production(tmp_path, artifact, separate_index):
    persist = str(tmp_path / "idx") if separate_index else None
    index_dir = tmp_path / ("idx" if separate_index else "B")
    a = ModelRegistry(LocalStorage(str(tmp_path / "B")), persist)
    b = ModelRegistry(LocalStorage(str(tmp_path / "B")), persist)
    assert a.register("m", str(artifact), "a0")["version"] == "1.0.0"
    assert b.register("m", str(artifact), "b1")["version"] == "1.0.1"
    assert a.register("m", str(artifact), "a2")["version"] == "1.0.2"
    assert recorded(index_dir) == [("1.0.0", "staging"), ("1.0.1", "staging"), ("1.0.2", "staging")]

    b.promote_to_production("m", "1.0.1")
    assert a.get_production("m")["version"] == "1.0.1"
    a.promote_to_production("m", "1.0.2")
    assert b.get_production("m")["version"] == "1.0.2"
    assert recorded(index_dir) == [("1.0.0", "staging"), ("1.0.1", "archived"), ("1.0.2", "production")]
    # The rule is checked against the last recorded stage: 1.0.2 is in production for b as well.
    with pytest.raises(RuntimeError) as e:
        b.promote_to_production("m", "1.0.2")
    assert e.value.args[0] == "InvalidTransition { from: Production, to: Production }"


def test_processes_registering_at_once_lose_no_version(tmp_path, artifact):
    base = tmp_path / "B"
    script = textwrap.dedent(f"""
        import sys
        from kelvo_zudar._native import registry
        reg = registry.ModelRegistry(registry.LocalStorage({str(base)!r}), None)
        sys.stdin.readline()  # start together
        for i in range(25):
            reg.register("m", {str(artifact)!r}, sys.argv[1])
    """)
    procs = [subprocess.Popen([sys.executable, "-c", script, str(k)], stdin=subprocess.PIPE, text=True)
             for k in range(4)]
    for p in procs:
        p.stdin.write("go\n")
        p.stdin.flush()
    for p in procs:
        p.stdin.close()
        assert p.wait(timeout=300) == 0
    versions = [v for v, _ in recorded(base)]
    assert versions == [f"1.0.{n}" for n in range(100)]
    assert len([f for f in tree(base) if f.endswith("model.bin")]) == 100


@pytest.mark.parametrize("separate_index", [False, True], ids=["index-in-storage", "index-elsewhere"])
def test_a_model_directory_planted_as_a_symbolic_link_is_not_written_through(tmp_path, artifact, separate_index):
    outside = tmp_path / "outside"
    outside.mkdir()
    base = tmp_path / "B"
    index_dir = tmp_path / "idx" if separate_index else base
    index_dir.mkdir()
    base.mkdir(exist_ok=True)
    os.symlink(outside, index_dir / "m")
    reg = ModelRegistry(LocalStorage(str(base)), str(index_dir) if separate_index else None)
    with pytest.raises(RuntimeError) as e:
        reg.register("m", str(artifact), "")
    assert "Too many levels of symbolic links (os error 40)" in e.value.args[0]
    assert tree(outside) == []
    assert os.path.islink(index_dir / "m")


@pytest.fixture(params=[False, True], ids=["index-in-storage", "index-elsewhere"])
def linked_index(request, tmp_path, artifact):
    """The registry that wrote m's index, and a maker of new registries, after m's index directory was replaced by a
    symbolic link to a copy of itself."""
    base = tmp_path / "B"
    persist = str(tmp_path / "idx") if request.param else None
    index_dir = tmp_path / "idx" if request.param else base
    writer = ModelRegistry(LocalStorage(str(base)), persist)
    writer.register("m", str(artifact), "")
    writer.register("m", str(artifact), "")
    writer.promote_to_production("m", "1.0.0")
    shutil.copytree(index_dir / "m", tmp_path / "copy")
    shutil.rmtree(index_dir / "m")
    os.symlink(tmp_path / "copy", index_dir / "m")
    return writer, lambda: ModelRegistry(LocalStorage(str(base)), persist)


@pytest.mark.parametrize(
    "call",
    [
        lambda r, a: r.get_production("m"),
        lambda r, a: r.promote_to_production("m", "1.0.1"),
        lambda r, a: r.register("m", a, ""),
    ],
    ids=["get_production", "promote_to_production", "register"],
)
def test_an_index_directory_replaced_by_a_symbolic_link_is_refused_never_taken_for_no_model(
        tmp_path, artifact, linked_index, call):
    writer, new_registry = linked_index
    before = tree(tmp_path)
    index = (tmp_path / "copy" / "registry.json").read_bytes()
    # A registry meeting the name for the first time, and the one holding its versions already.
    for reg in (new_registry(), writer):
        with pytest.raises(RuntimeError) as e:
            call(reg, str(artifact))
        assert e.value.args == ('StorageError("m: Too many levels of symbolic links (os error 40)")',)
    assert tree(tmp_path) == before
    assert (tmp_path / "copy" / "registry.json").read_bytes() == index
    assert writer.list_models() == ["m"]


def test_an_artifact_directory_planted_as_a_symbolic_link_is_not_written_through(tmp_path, artifact):
    outside = tmp_path / "outside"
    outside.mkdir()
    base = tmp_path / "B"
    (base / "m").mkdir(parents=True)
    os.symlink(outside, base / "m" / "1.0.0")
    with pytest.raises(RuntimeError) as e:
        ModelRegistry(LocalStorage(str(base)), None).register("m", str(artifact), "")
    assert e.value.args[0] == 'Io("Too many levels of symbolic links (os error 40)")'
    assert tree(outside) == []


def test_an_index_at_the_last_patch_number_refuses_the_next_version(tmp_path, artifact):
    base = tmp_path / "B"
    ModelRegistry(LocalStorage(str(base)), None).register("m", str(artifact), "")
    last = "1.0.4294967295"
    path = base / "m" / "registry.json"
    doc = json.loads(path.read_text(encoding="utf-8"))
    doc[0]["version"]["patch"] = 4294967295
    doc[0]["storage_uri"] = f"m/{last}/model.bin"
    path.write_text(json.dumps(doc), encoding="utf-8")
    os.renames(base / "m" / "1.0.0" / "model.bin", base / "m" / last / "model.bin")
    before = path.read_bytes()

    reg = ModelRegistry(LocalStorage(str(base)), None)
    with pytest.raises(RuntimeError) as e:
        reg.register("m", str(artifact), "")
    assert e.value.args[0] == 'InvalidVersion("1.0.4294967296")'
    assert path.read_bytes() == before
    assert tree(base) == [f"m/{last}/model.bin", "m/registry.json"]
