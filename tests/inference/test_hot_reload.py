"""ModelHotReloader: versions, failures with the previous model still serving, and the callback."""
import os

import pytest

from kelvo_zudar._native import inference as inf

from inference_models import config, identity_model, obs, scale_model

LINE = "ModelHotReloader callback error: {}\n"


def answer(engine):
    """The first score as the model returns it: 1.0 from the identity model, k from a model scaling by k."""
    return engine.infer(obs([1.0, 0.0, 0.0])).target_position


@pytest.fixture
def served(tmp_path):
    """An engine configured and loaded with a.onnx (identity), and its reloader."""
    a = identity_model(tmp_path / "a.onnx", 3)
    e = inf.create_inference_engine(config(a), a)
    return a, e, inf.ModelHotReloader(e)


def test_versions_count_successful_reloads_even_of_an_unchanged_file(served):
    a, e, r = served
    assert r.version() == 0 and r.model_path == a
    assert r.reload() == 1
    os.rename(a, a + ".away")
    with pytest.raises(inf.InferenceError):
        r.reload()
    os.rename(a + ".away", a)
    assert r.reload() == 2 and r.version() == 2
    assert repr(r) == f'ModelHotReloader(path="{a}", version=2, callback=none)'


def test_first_reload_loads_a_never_loaded_engine(model3):
    e = inf.InferenceEngine(config(model3))
    r = inf.ModelHotReloader(e)
    assert r.reload() == 1 and answer(e) == 1.0


def test_reload_always_rebuilds_the_configured_file(served, tmp_path):
    a, e, r = served
    e.load(scale_model(tmp_path / "b.onnx", 3, 5.0))
    assert answer(e) == 5.0
    r.reload()
    assert answer(e) == 1.0


def test_reload_applies_to_a_pipeline_on_the_same_engine(served):
    a, e, r = served
    p = inf.BatchInferencePipeline(inf.BatchConfig(), e)
    scale_model(a, 3, 4.0)  # the configured file changes on disk
    r.reload()
    p.submit(obs([1.0, 0.0, 0.0]))
    assert p.collect()[0].target_position == 4.0


def break_by_removing(path):
    os.remove(path)


def break_by_directory(path):
    os.remove(path)
    os.mkdir(path)


def break_by_junk(path):
    with open(path, "wb") as f:
        f.write(b"\x08\x01garbage" * 50)


@pytest.mark.parametrize("damage, code, start", [
    (break_by_removing, "ModelNotFound", "[ModelNotFound] model file not found: "),
    (break_by_directory, "ModelLoadFailed", "[ModelLoadFailed] model load failed: Is a directory (os error 21)"),
    (break_by_junk, "Onnx", "[Onnx] onnx error: "),
])
def test_failed_reload_keeps_the_previous_model_and_version(served, tmp_path, damage, code, start):
    a, e, r = served
    calls = []
    r.subscribe(lambda *args: calls.append(args))
    e.load(scale_model(tmp_path / "b.onnx", 3, 6.0))
    damage(a)
    with pytest.raises(inf.InferenceError) as x:
        r.reload()
    assert x.value.args[0] == code and x.value.args[1].startswith(start)
    assert answer(e) == 6.0 and r.version() == 0 and calls == []


def test_callback_receives_path_and_version(served):
    a, e, r = served
    calls = []
    r.subscribe(lambda path, version: calls.append((path, version)))
    assert r.has_callback() and repr(r).endswith("callback=set)")
    r.reload()
    r.reload()
    assert calls == [(a, 1), (a, 2)]


def test_second_subscribe_replaces_the_first(served):
    _, _, r = served
    first, second = [], []
    r.subscribe(lambda *a: first.append(a))
    r.subscribe(lambda *a: second.append(a))
    r.reload()
    assert first == [] and len(second) == 1


class BadStr(Exception):
    def __str__(self):
        raise RuntimeError("no text")


def raise_(exc):
    def callback(path, version):
        raise exc
    return callback


@pytest.mark.parametrize("callback, text", [
    (raise_(ValueError("boom")), "ValueError: boom"),
    (raise_(BadStr()), "BadStr: <exception str() failed>"),
    (None, "TypeError: 'NoneType' object is not callable"),
    (lambda: None, "TypeError: <lambda>() takes 0 positional arguments but 2 were given"),
])
def test_failing_callback_writes_one_stderr_line_and_the_reload_stands(served, capsys, callback, text):
    _, _, r = served
    r.subscribe(callback)
    assert r.has_callback()
    assert r.reload() == 1
    assert capsys.readouterr().err == LINE.format(text)
    assert r.version() == 1


def test_unsubscribe_empties_the_slot(served, capsys):
    _, _, r = served
    r.subscribe(None)
    r.unsubscribe()
    assert not r.has_callback() and repr(r).endswith("callback=none)")
    r.reload()
    assert capsys.readouterr().err == ""


def test_callback_may_use_its_own_reloader(served):
    """The callback runs with its slot unlocked: it may ask, show, resubscribe, unsubscribe and reload."""
    _, _, r = served
    seen = []

    def callback(path, version):
        seen.append((version, r.has_callback(), repr(r)))
        if version == 1:
            assert r.reload() == 2  # an ordinary nested reload, calling this callback again
            r.subscribe(callback)
        elif version == 2:
            r.unsubscribe()

    r.subscribe(callback)
    assert r.reload() == 1
    assert [s[0] for s in seen] == [1, 2] and seen[0][1] is True
    assert "version=1" in seen[0][2] and "version=2" in seen[1][2]
    assert r.has_callback() and r.version() == 2


def test_dropping_a_callback_may_use_the_reloader(served):
    """A replaced callback is released after its slot is unlocked: its finaliser may call the reloader."""
    _, _, r = served
    seen = []

    class Callback:
        def __call__(self, *args):
            pass

        def __del__(self):
            seen.append(r.has_callback())

    r.subscribe(Callback())
    r.subscribe(None)
    r.subscribe(Callback())
    r.unsubscribe()
    assert seen == [True, False]


def test_constructor_and_signatures(engine3):
    with pytest.raises(TypeError) as x:
        inf.ModelHotReloader("engine")
    assert x.value.args == ("argument 'engine': 'str' object is not an instance of 'InferenceEngine'",)
    R = inf.ModelHotReloader
    assert R.__text_signature__ == "(engine)"
    assert [getattr(R, m).__text_signature__ for m in ("reload", "version", "subscribe", "unsubscribe",
                                                        "has_callback")] == \
        ["($self)", "($self)", "($self, callback)", "($self)", "($self)"]


def test_model_path_is_shown_quoted(tmp_path):
    path = identity_model(tmp_path / 'q"\t.onnx', 3)
    r = inf.ModelHotReloader(inf.InferenceEngine(config(path)))
    assert repr(r) == 'ModelHotReloader(path="' + str(tmp_path) + '/q\\"\\t.onnx", version=0, callback=none)'
    assert r.reload() == 1
