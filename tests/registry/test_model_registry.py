import hashlib
import json
import os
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
    p.write_bytes(bytes(range(256)) * 5)
    return p


@pytest.fixture
def base(tmp_path):
    return tmp_path / "B"


@pytest.fixture
def reg(base):
    return ModelRegistry(LocalStorage(str(base)), None)


def index(base, name="m"):
    return json.loads((base / name / "registry.json").read_text(encoding="utf-8"))


def all_files(root):
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)


def error_text(excinfo):
    return excinfo.value.args[0]


def test_register_returns_the_version_dict_in_key_order(reg, artifact):
    v = reg.register("m", str(artifact), "first")
    assert list(v) == ["name", "version", "stage", "description", "artifact_size_bytes", "artifact_hash", "storage_uri"]
    assert v == {
        "name": "m",
        "version": "1.0.0",
        "stage": "staging",
        "description": "first",
        "artifact_size_bytes": 1280,
        "artifact_hash": hashlib.sha256(artifact.read_bytes()).hexdigest(),
        "storage_uri": "m/1.0.0/model.bin",
    }
    assert reg.register("m", str(artifact), "second")["version"] == "1.0.1"


def test_index_file_layout_matches_pretty_json_without_trailing_newline(reg, base, artifact):
    reg.register("m", str(artifact), 'quote " back \\ tab \t 中文 /')
    reg.register("m", str(artifact), "")
    text = (base / "m" / "registry.json").read_text(encoding="utf-8")
    doc = json.loads(text)
    assert text == json.dumps(doc, indent=2, ensure_ascii=False)
    assert [e["version"] for e in doc] == [{"major": 1, "minor": 0, "patch": 0}, {"major": 1, "minor": 0, "patch": 1}]
    assert list(doc[0]) == ["name", "version", "stage", "metadata", "signature", "storage_uri",
                            "artifact_size_bytes", "artifact_hash"]
    assert list(doc[0]["metadata"]) == ["description", "hyperparameters", "metrics", "dataset_hash", "git_commit",
                                        "training_duration_secs", "created_at", "author", "tags"]
    assert list(doc[0]["metadata"]["created_at"]) == ["secs_since_epoch", "nanos_since_epoch"]
    assert doc[0]["signature"] is None and doc[0]["metadata"]["description"] == 'quote " back \\ tab \t 中文 /'
    assert (base / "m" / "1.0.1" / "model.bin").read_bytes() == artifact.read_bytes()


def test_failed_upload_uses_up_its_number(reg, base, artifact, tmp_path):
    with pytest.raises(RuntimeError) as e:
        reg.register("m", str(tmp_path / "missing.bin"), "x")
    assert error_text(e) == 'StorageError("No such file or directory (os error 2)")'
    assert reg.list_models() == [] and not (base / "m" / "registry.json").exists()
    assert reg.register("m", str(artifact), "x")["version"] == "1.0.1"


def test_promotion_archives_the_previous_production_version(reg, base, artifact):
    for _ in range(3):
        reg.register("m", str(artifact), "")
    assert reg.promote_to_production("m", "1.0.0")["stage"] == "production"
    assert reg.promote_to_production("m", "1.0.1")["stage"] == "production"
    assert [e["stage"] for e in index(base)] == ["archived", "production", "staging"]
    assert reg.get_production("m")["version"] == "1.0.1"
    # An archived version may come back to production.
    assert reg.promote_to_production("m", "+1.0.0")["version"] == "1.0.0"
    assert [e["stage"] for e in index(base)] == ["production", "archived", "staging"]


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (lambda r: r.get_production("x"), RuntimeError, 'ModelNotFound("x")'),
        (lambda r: r.get_production("m"), RuntimeError, 'NoProductionVersion("m")'),
        (lambda r: r.promote_to_production("x", "1.0.0"), RuntimeError, 'ModelNotFound("x")'),
        (lambda r: r.promote_to_production("m", "9.9.9"), RuntimeError, 'VersionNotFound("m", "9.9.9")'),
        (lambda r: r.promote_to_production("m", "1.0"), ValueError, 'InvalidVersion("1.0")'),
        (lambda r: r.promote_to_production("x", "v1.2.3"), ValueError, 'InvalidVersion("v1.2.3")'),
    ],
)
def test_lookup_and_transition_errors(reg, base, artifact, call, exc, text):
    reg.register("m", str(artifact), "")
    before = (base / "m" / "registry.json").read_bytes()
    with pytest.raises(exc) as e:
        call(reg)
    assert e.value.args == (text,)
    assert (base / "m" / "registry.json").read_bytes() == before


def test_a_failed_index_write_keeps_the_change_in_memory(tmp_path, artifact):
    (tmp_path / "not_a_dir").write_text("x")
    reg = ModelRegistry(LocalStorage(str(tmp_path / "B")), str(tmp_path / "not_a_dir"))
    with pytest.raises(RuntimeError) as e:
        reg.register("m", str(artifact), "")
    assert error_text(e) == 'Io("Not a directory (os error 20)")'
    assert reg.list_models() == ["m"]
    with pytest.raises(RuntimeError):
        reg.promote_to_production("m", "1.0.0")
    assert reg.get_production("m")["version"] == "1.0.0"


def test_promoting_twice_is_an_invalid_transition_and_writes_nothing(reg, base, artifact):
    reg.register("m", str(artifact), "")
    reg.promote_to_production("m", "1.0.0")
    before = (base / "m" / "registry.json").read_bytes()
    with pytest.raises(RuntimeError) as e:
        reg.promote_to_production("m", "1.0.0")
    assert error_text(e) == "InvalidTransition { from: Production, to: Production }"
    assert (base / "m" / "registry.json").read_bytes() == before


def test_index_goes_to_the_storage_base_or_the_given_directory(tmp_path, artifact):
    storage = LocalStorage(str(tmp_path / "B"))
    ModelRegistry(storage, None).register("m", str(artifact), "")
    assert (tmp_path / "B" / "m" / "registry.json").exists()
    ModelRegistry(storage, str(tmp_path / "idx")).register("n", str(artifact), "")
    assert (tmp_path / "idx" / "n" / "registry.json").exists()
    assert (tmp_path / "B" / "n" / "1.0.0" / "model.bin").exists()


def test_list_models_and_repr(reg, artifact):
    assert reg.list_models() == [] and repr(reg) == "ModelRegistry(models=0)"
    reg.register("m", str(artifact), "")
    reg.register("m", str(artifact), "")
    reg.register("n", str(artifact), "")
    assert sorted(reg.list_models()) == ["m", "n"]
    assert repr(reg) == str(reg) == "ModelRegistry(models=2)"


def test_local_storage_keeps_its_text_and_quotes_it_in_repr(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    s = LocalStorage('dir "x"/sub')
    assert s.base_dir() == 'dir "x"/sub'
    assert repr(s) == 'LocalStorage(base_dir="dir \\"x\\"/sub")'
    assert (tmp_path / 'dir "x"' / "sub").is_dir()


def test_local_storage_below_a_regular_file_fails_with_io(tmp_path):
    (tmp_path / "f").write_text("x")
    with pytest.raises(RuntimeError) as e:
        LocalStorage(str(tmp_path / "f" / "sub"))
    assert error_text(e) == 'Io("Not a directory (os error 20)")'


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: ModelRegistry(), "persist_dir"),
        (lambda: ModelRegistry("B", None), "argument 'storage': 'str' object is not an instance of 'LocalStorage'"),
        (lambda: LocalStorage(b"B"), "argument 'base_dir': 'bytes' object is not an instance of 'str'"),
    ],
)
def test_constructor_argument_errors(call, text):
    with pytest.raises(TypeError) as e:
        call()
    assert text in error_text(e)


def test_persist_dir_must_be_none_or_str(base):
    with pytest.raises(TypeError) as e:
        ModelRegistry(LocalStorage(str(base)), 3)
    assert error_text(e).startswith("argument 'persist_dir': ")


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda r, a: r.register(b"m", a, ""), "name"),
        (lambda r, a: r.register("m", a, None), "description"),
        (lambda r, a: r.promote_to_production("m", 1), "version"),
        (lambda r, a: r.get_production(name=1), "name"),
    ],
)
def test_method_argument_errors_name_the_parameter(reg, artifact, call, name):
    with pytest.raises(TypeError) as e:
        call(reg, str(artifact))
    assert error_text(e).startswith(f"argument '{name}': ")


def test_arguments_by_keyword_and_missing_ones(reg, artifact):
    assert reg.register(description="d", artifact_path=str(artifact), name="m")["description"] == "d"
    with pytest.raises(TypeError):
        reg.register("m", str(artifact))
    with pytest.raises(TypeError):
        reg.get_production("m", "extra")


def test_module_members_and_docs():
    assert registry.__all__ == ["LocalStorage", "ModelRegistry", "__version__"]
    assert registry.__version__ == "0.11.0"
    assert (LocalStorage.__text_signature__, LocalStorage.__doc__) == ("(base_dir)", "LocalStorage Python 接口")
    assert ModelRegistry.__text_signature__ == "(storage, persist_dir)"
    assert ModelRegistry.register.__text_signature__ == "($self, name, artifact_path, description)"


# ---- Names that would leave their directory ----

BAD_NAMES = ["", ".", "..", "../x", "/abs", "a/b", "a\\b", "a\0b"]


@pytest.mark.parametrize("name", BAD_NAMES)
def test_names_that_escape_are_refused_before_anything_is_touched(tmp_path, artifact, name):
    base = tmp_path / "B"
    reg = ModelRegistry(LocalStorage(str(base)), None)
    want = "ConfigError(" + json.dumps("invalid model name: " + name).replace("\\u0000", "\\0") + ")"
    for call in (lambda: reg.register(name, str(artifact), ""), lambda: reg.get_production(name),
                 lambda: reg.promote_to_production(name, "1.0.0")):
        with pytest.raises(RuntimeError) as e:
            call()
        assert error_text(e) == want
    assert all_files(tmp_path) == ["model.onnx"]
    # The version is read first.
    with pytest.raises(ValueError):
        reg.promote_to_production(name, "x")
    # A refused name takes no number.
    assert reg.register("ok", str(artifact), "")["version"] == "1.0.0"


# ---- A registry made later continues the earlier one ----

def test_a_new_registry_object_continues_numbering_and_keeps_stages(tmp_path, base, artifact):
    first = ModelRegistry(LocalStorage(str(base)), None)
    first.register("m", str(artifact), "a")
    first.register("m", str(artifact), "b")
    first.promote_to_production("m", "1.0.1")
    stored = (base / "m" / "1.0.0" / "model.bin").read_bytes()

    again = ModelRegistry(LocalStorage(str(base)), None)
    assert again.get_production("m")["description"] == "b"
    other = tmp_path / "other.bin"
    other.write_bytes(b"other")
    assert again.register("m", str(other), "c")["version"] == "1.0.2"
    assert [e["metadata"]["description"] for e in index(base)] == ["a", "b", "c"]
    assert (base / "m" / "1.0.0" / "model.bin").read_bytes() == stored
    assert sorted(again.list_models()) == ["m"]


def test_an_existing_key_is_skipped_never_replaced(base, artifact):
    stray = base / "m" / "1.0.0" / "model.bin"
    stray.parent.mkdir(parents=True)
    stray.write_bytes(b"left by someone else")
    v = ModelRegistry(LocalStorage(str(base)), None).register("m", str(artifact), "")
    assert v["version"] == "1.0.1"
    assert stray.read_bytes() == b"left by someone else"


def test_a_custom_persist_dir_is_read_back_too(tmp_path, artifact):
    storage = LocalStorage(str(tmp_path / "B"))
    ModelRegistry(storage, str(tmp_path / "idx")).register("m", str(artifact), "")
    assert ModelRegistry(storage, str(tmp_path / "idx")).register("m", str(artifact), "")["version"] == "1.0.1"


def corrupt(path, how):
    text = path.read_text(encoding="utf-8")
    if how == "not json":
        path.write_text(text[:-5])
    elif how == "not an array":
        path.write_text("{}")
    elif how == "escaping key":
        path.write_text(text.replace('"m/1.0.0/model.bin"', '"../../outside.bin"'))
    elif how == "missing field":
        doc = json.loads(text)
        del doc[0]["artifact_hash"]
        path.write_text(json.dumps(doc))
    elif how == "two production versions":
        doc = json.loads(text)
        for e in doc:
            e["stage"] = "production"
        path.write_text(json.dumps(doc))


@pytest.mark.parametrize("how", ["not json", "not an array", "escaping key", "missing field",
                                 "two production versions"])
def test_an_index_that_does_not_read_is_refused_and_nothing_is_written(tmp_path, base, artifact, how):
    first = ModelRegistry(LocalStorage(str(base)), None)
    first.register("m", str(artifact), "")
    first.register("m", str(artifact), "")
    path = base / "m" / "registry.json"
    corrupt(path, how)
    before_files = all_files(tmp_path)
    before = path.read_bytes()
    again = ModelRegistry(LocalStorage(str(base)), None)
    for call in (lambda: again.register("m", str(artifact), ""), lambda: again.get_production("m"),
                 lambda: again.promote_to_production("m", "1.0.0")):
        with pytest.raises(RuntimeError) as e:
            call()
        assert error_text(e).startswith('IndexCorrupted("m/registry.json: ')
    assert path.read_bytes() == before and all_files(tmp_path) == before_files


@pytest.mark.parametrize(
    "tamper, detail",
    [
        (lambda p: p.write_bytes(b"x" * p.stat().st_size), "SHA-256 "),
        (lambda p: p.write_bytes(p.read_bytes()[:-1]), "size 1279 differs from the recorded 1280"),
        (lambda p: p.unlink(), "artifact cannot be read: No such file or directory (os error 2)"),
        # The same bytes, now reached through a version directory swapped for a symbolic link.
        (lambda p: (os.replace(p.parent, p.parents[3] / "moved"), os.symlink(p.parents[3] / "moved", p.parent)),
         "artifact cannot be read: Too many levels of symbolic links (os error 40)"),
    ],
)
def test_a_tampered_artifact_is_refused_on_load(tmp_path, base, artifact, tamper, detail):
    ModelRegistry(LocalStorage(str(base)), None).register("m", str(artifact), "")
    tamper(base / "m" / "1.0.0" / "model.bin")
    before = all_files(tmp_path)
    again = ModelRegistry(LocalStorage(str(base)), None)
    with pytest.raises(RuntimeError) as e:
        again.register("m", str(artifact), "")
    assert error_text(e).startswith('IndexCorrupted("m/1.0.0/model.bin: ' + detail)
    assert all_files(tmp_path) == before


# ---- Whole files or none ----

def test_no_temporary_file_remains(tmp_path, base, artifact):
    reg = ModelRegistry(LocalStorage(str(base)), None)
    reg.register("m", str(artifact), "")
    reg.register("m", str(artifact), "")
    reg.promote_to_production("m", "1.0.1")
    assert all_files(base) == ["m/1.0.0/model.bin", "m/1.0.1/model.bin", "m/registry.json"]


NOT_A_FILE = """
import resource, signal, sys
from kelvo_zudar._native import registry
# A copy that never ends is cut short by the size limit instead of filling the disk.
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, resource.RLIM_INFINITY))
reg = registry.ModelRegistry(registry.LocalStorage(sys.argv[1]), None)
try:
    reg.register("m", sys.argv[2], "")
except RuntimeError as e:
    print(e.args[0])
print(reg.register("m", sys.argv[3], "")["version"])
"""


@pytest.mark.parametrize("kind", ["fifo", "char-device"])
def test_an_artifact_that_is_not_a_regular_file_is_refused_before_it_is_read(tmp_path, base, artifact, kind):
    if kind == "fifo":
        source = tmp_path / "pipe"
        os.mkfifo(source)
    else:
        source = "/dev/zero"
        if not os.path.exists(source):
            pytest.skip("no /dev/zero")
    # The user's own symbolic link to a regular file is still an artifact.
    link = tmp_path / "link.onnx"
    os.symlink(artifact, link)
    # In a child process: a read that waits for a FIFO's writer must not hang the test run.
    out = subprocess.run([sys.executable, "-c", NOT_A_FILE, str(base), str(source), str(link)], capture_output=True,
                         text=True, check=True, timeout=120).stdout.splitlines()
    assert out == ['StorageError("Invalid argument (os error 22)")', "1.0.1"]
    assert all_files(base) == ["m/1.0.1/model.bin", "m/registry.json"]


def test_a_copy_that_fails_half_way_leaves_no_partial_artifact(tmp_path, base):
    big = tmp_path / "big.bin"
    big.write_bytes(os.urandom(1 << 20))
    script = textwrap.dedent(f"""
        import resource, signal
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, resource.RLIM_INFINITY))
        from kelvo_zudar._native import registry
        reg = registry.ModelRegistry(registry.LocalStorage({str(base)!r}), None)
        try:
            reg.register("m", {str(big)!r}, "")
        except RuntimeError as e:
            print(e.args[0])
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True,
                         env={**os.environ}).stdout.strip()
    assert out == 'StorageError("File too large (os error 27)")'
    assert all_files(base) == []
    reg = ModelRegistry(LocalStorage(str(base)), None)
    assert reg.register("m", str(big), "")["version"] == "1.0.0"
