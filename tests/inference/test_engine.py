"""InferenceEngine and create_inference_engine over real ONNX Runtime sessions of generated models."""
import math
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest
from onnx import TensorProto

from kelvo_zudar._native import inference as inf

from inference_models import config, identity_model, no_output_model, obs, scale_model, slice_model

AT = inf.ActionType


def err(excinfo):
    return excinfo.value.args


def test_infer_without_a_model_is_inference_failed():
    e = inf.InferenceEngine(config())
    with pytest.raises(inf.InferenceError) as x:
        e.infer(obs([1.0, 2.0, 3.0]))
    assert err(x) == ("InferenceFailed", "[InferenceFailed] inference failed: model not loaded")


@pytest.mark.parametrize("backend, code, start", [
    (inf.InferenceBackend.Tch, "Tch", "[Tch] tch error: Tch backend is not exposed to Python in Stage 6 (avoids "
                                      "PyTorch C++ linking); use Onnx or Candle instead"),
    (inf.InferenceBackend.Candle, "Candle", "[Candle] candle error: Candle backend is not compiled in"),
])
def test_engines_other_than_onnx_are_refused(backend, code, start):
    with pytest.raises(inf.InferenceError) as x:
        inf.InferenceEngine(config(backend=backend))
    assert x.value.args[0] == code and x.value.args[1].startswith(start)


def test_candle_refusal_sends_nobody_after_a_build_option():
    with pytest.raises(inf.InferenceError) as x:
        inf.InferenceEngine(config(backend=inf.InferenceBackend.Candle))
    assert x.value.args == ("Candle", "[Candle] candle error: Candle backend is not compiled in: this build has no "
                                      "Candle back end; use Onnx instead")


# Outputs decoded through identity models of the output's size (a slice model for fewer outputs than inputs).
@pytest.mark.parametrize("values, action, confidence, target", [
    ([0.2, 0.7, 0.7], AT.Hold, 0.7, 0.2),       # a tie goes to the later score
    ([0.5, 0.5, 0.1], AT.Sell, 0.5, 0.5),
    ([0.9, 0.1, 0.2, 5.0], AT.Buy, 0.9, 0.9),   # only the first three scores count
    ([0.9, math.nan, 0.2], AT.Hold, 0.2, 0.9),  # NaN never holds the maximum against a later score
    ([3.0], AT.Buy, 1.0, 3.0),                  # one signed score, clamped for the confidence only
    ([0.1], AT.Hold, 0.1, 0.1),
    ([-0.100001], AT.Sell, 0.100001, -0.100001),
    ([-0.25, 0.9], AT.Sell, 0.25, -0.25),       # the second value is not read
    ([-7.0, 0.0], AT.Sell, 1.0, -7.0),
    ([], AT.Hold, 0.0, 0.0),                    # empty output
])
def test_output_decoding(tmp_path, values, action, confidence, target):
    n = len(values)
    path = identity_model(tmp_path / "m.onnx", n)
    a = inf.create_inference_engine(config(path, (1, 1, n)), path).infer(obs(values))
    assert a.action_type is action
    assert a.confidence == pytest.approx(confidence, rel=1e-6) and a.target_position == pytest.approx(target, rel=1e-6)
    assert (a.model_id, a.inference_time_us) == ("", 0)


def test_nan_single_score_is_hold_with_nan_confidence(tmp_path):
    path = identity_model(tmp_path / "m.onnx", 1)
    a = inf.create_inference_engine(config(path, (1, 1, 1)), path).infer(obs([math.nan]))
    assert a.action_type is AT.Hold and math.isnan(a.confidence) and math.isnan(a.target_position)


def test_output_smaller_than_input(tmp_path):
    path = slice_model(tmp_path / "m.onnx", 8, 1)
    a = inf.create_inference_engine(config(path, (1, 1, 8)), path).infer(obs([-0.5] + [9.0] * 7))
    assert (a.action_type, a.confidence, a.target_position) == (AT.Sell, 0.5, -0.5)


@pytest.mark.parametrize("shape, n, code, text", [
    ((1, 8, 1), 8, "DimensionMismatch", "dimension mismatch: expected 1, got 8"),
    ((1, 1, 8), 5, "DimensionMismatch", "dimension mismatch: expected 8, got 5"),
    ((2, 1, 4), 4, "Onnx", "onnx error: Cannot create a tensor from raw data; shape [2, 1, 4] (8 elements) is "
                           "different from the length of the data provided (4 elements)"),
    # Products beyond 64 bits are a mismatch, shown exactly; they never wrap onto the feature count.
    ((2**62, 4, 4), 4, "Onnx", "onnx error: Cannot create a tensor from raw data; shape [4611686018427387904, 4, 4] "
                               "(73786976294838206464 elements) is different from the length of the data provided "
                               "(4 elements)"),
    ((2**32, 2**32, 4), 4, "Onnx", "onnx error: Cannot create a tensor from raw data; shape [4294967296, "
                                   "4294967296, 4] (73786976294838206464 elements) is different from the length of "
                                   "the data provided (4 elements)"),
    ((2**63, 1, 4), 4, "Onnx", "onnx error: Cannot create a tensor from raw data; shape [-9223372036854775808, 1, 4] "
                               "(0 elements) is different from the length of the data provided (4 elements)"),
])
def test_shape_checks(tmp_path, shape, n, code, text):
    path = identity_model(tmp_path / "m.onnx", shape[2] if shape[2] < 100 else n)
    e = inf.create_inference_engine(config(path, shape), path)
    with pytest.raises(inf.InferenceError) as x:
        e.infer(obs([0.5] * n))
    assert err(x) == (code, f"[{code}] {text}")


def test_integer_output_is_an_onnx_error(tmp_path):
    path = identity_model(tmp_path / "m.onnx", 3, TensorProto.INT64)
    e = inf.create_inference_engine(config(path), path)
    with pytest.raises(inf.InferenceError) as x:
        e.infer(obs([1.0, 2.0, 3.0]))
    assert err(x) == ("Onnx", "[Onnx] onnx error: Cannot extract Tensor<f32> from Tensor<i64>")


def junk(tmp_path):
    p = tmp_path / "junk.onnx"
    p.write_bytes(b"\x00\xffnot a model" * 10)
    return str(p)


@pytest.mark.parametrize("make_path, code, start", [
    (lambda t: str(t / "missing.onnx"), "ModelNotFound", "[ModelNotFound] model file not found: "),
    (lambda t: str(t), "Onnx", "[Onnx] onnx error: "),
    (junk, "Onnx", "[Onnx] onnx error: "),
    (lambda t: str(t / "a\0b.onnx"), "ModelNotFound", "[ModelNotFound] model file not found: "),
    (lambda t: no_output_model(t / "none.onnx", 3), "Onnx", "[Onnx] onnx error: model declares no outputs"),
])
def test_failed_load_keeps_the_previous_model_serving(engine3, tmp_path, make_path, code, start):
    path = make_path(tmp_path)
    with pytest.raises(inf.InferenceError) as x:
        engine3.load(path)
    assert x.value.args[0] == code and x.value.args[1].startswith(start)
    if code == "ModelNotFound":
        assert x.value.args[1] == start + path
    assert engine3.infer(obs([0.1, 0.9, 0.3])).action_type is AT.Sell


def test_load_swaps_the_model(engine3, tmp_path):
    assert engine3.infer(obs([0.5, 0.0, 0.0])).confidence == 0.5
    engine3.load(scale_model(tmp_path / "x2.onnx", 3, 2.0))
    assert engine3.infer(obs([0.5, 0.0, 0.0])).confidence == 1.0


def test_infer_batch(engine3):
    actions = engine3.infer_batch([obs([0.9, 0.1, 0.2]), obs([0.1, 0.9, 0.2]), obs([0.1, 0.2, 0.9]), obs([1, 0, 0])])
    assert [a.action_type for a in actions] == [AT.Buy, AT.Sell, AT.Hold, AT.Buy]
    assert len({a.inference_time_us for a in actions}) == 1  # the batch's time, shared out evenly
    assert engine3.infer_batch((obs([0.0, 0.0, 1.0]),))[0].action_type is AT.Hold
    with pytest.raises(inf.InferenceError) as x:
        engine3.infer_batch([obs([0.9, 0.1, 0.2]), obs([1.0]), obs([0.2, 0.3, 0.4])])
    assert err(x) == ("DimensionMismatch", "[DimensionMismatch] dimension mismatch: expected 3, got 1")


def test_infer_batch_of_nothing_needs_no_model():
    assert inf.InferenceEngine(config()).infer_batch([]) == []


@pytest.mark.parametrize("call, text", [
    (lambda e: e.infer_batch("abc"), "argument 'observations': Can't extract `str` to `Vec`"),
    (lambda e: e.infer_batch(5), "argument 'observations': 'int' object is not an instance of 'Sequence'"),
    (lambda e: e.infer_batch([obs([1, 2, 3]), 5]),
     "argument 'observations': 'int' object is not an instance of 'Observation'"),
    (lambda e: e.infer([1, 2, 3]), "argument 'observation': 'list' object is not an instance of 'Observation'"),
    (lambda e: e.load(pathlib.Path("m.onnx")), "argument 'path': 'PosixPath' object is not an instance of 'str'"),
    (lambda e: inf.InferenceEngine("m.onnx"), "argument 'config': 'str' object is not an instance of 'ModelConfig'"),
    (lambda e: inf.create_inference_engine(config(), 5), "argument 'path': 'int' object is not an instance of 'str'"),
])
def test_wrong_argument_types(engine3, call, text):
    with pytest.raises(TypeError) as x:
        call(engine3)
    assert x.value.args == (text,)


def test_create_inference_engine_loads_its_own_path(tmp_path, model3):
    b = scale_model(tmp_path / "b.onnx", 3, -1.0)
    e = inf.create_inference_engine(config(model3), path=b)
    assert e.config_path == model3 and e.backend == "onnx"
    assert e.infer(obs([0.9, 0.1, 0.2])).action_type is AT.Sell  # b answers with negated scores
    assert e.to_dict() == {"backend": "onnx"}
    assert repr(e) == f"InferenceEngine(backend=onnx, path={model3})"
    assert inf.create_inference_engine(config(model3), None).infer_batch([]) == []
    with pytest.raises(inf.InferenceError) as x:
        inf.create_inference_engine(config(model3), str(tmp_path / "nope.onnx"))
    assert x.value.args[0] == "ModelNotFound"


def test_device_fp16_and_output_dim_are_only_recorded(model3):
    plain = inf.create_inference_engine(config(model3), model3).infer(obs([0.3, 0.6, 0.1]))
    for kw in ({"device": inf.Device.cuda(3)}, {"device": inf.Device.metal()}, {"fp16": True}):
        a = inf.create_inference_engine(config(model3, **kw), model3).infer(obs([0.3, 0.6, 0.1]))
        assert a.to_dict() == plain.to_dict()


def test_shared_handle_is_the_address_of_the_engine_handle(engine3):
    h = engine3._shared_handle()
    assert isinstance(h, int) and h == engine3._shared_handle() and h != inf.InferenceEngine(config())._shared_handle()


def test_text_signatures():
    E = inf.InferenceEngine
    assert E.__text_signature__ == "(config)"
    assert [getattr(E, m).__text_signature__ for m in ("load", "infer", "infer_batch", "to_dict", "_shared_handle")] \
        == ["($self, path)", "($self, observation)", "($self, observations)", "($self)", "($self)"]
    assert inf.create_inference_engine.__text_signature__ == "(config, path=None)"
    assert inf.create_inference_engine.__module__ == "inference"


# ---- The ONNX Runtime library: found without ORT_DYLIB_PATH, and a library that cannot be set up. ----

import kelvo_zudar  # noqa: E402

CHILD_PRELUDE = """\
import os, sys
sys.path.insert(0, {tests!r})
from inference_models import config, identity_model, obs
from kelvo_zudar._native import inference as inf
path = identity_model({tmp!r} + "/m.onnx", 3)
e = inf.InferenceEngine(config(path))
"""


def child(tmp_path, body, **env_changes):
    """Runs `body` in a fresh interpreter (the library is loaded once per process) without ORT_DYLIB_PATH unless
    given; returns its output."""
    code = CHILD_PRELUDE.format(tests=str(pathlib.Path(__file__).parent), tmp=str(tmp_path)) + textwrap.dedent(body)
    env = {k: v for k, v in os.environ.items() if k != "ORT_DYLIB_PATH"}
    env.update(env_changes)
    env["PYTHONPATH"] = os.pathsep.join([str(pathlib.Path(kelvo_zudar.__file__).parent.parent),
                                         env.get("PYTHONPATH", "")])
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)
    assert out.returncode == 0, out.stderr
    return out.stdout, out.stderr


def test_library_comes_from_the_installed_package_without_ORT_DYLIB_PATH(tmp_path):
    out, _ = child(tmp_path, """
        e.load(path)
        print(e.infer(obs([0.1, 0.9, 0.2])).action_type)
        import importlib.util
        capi = os.path.join(importlib.util.find_spec("onnxruntime").submodule_search_locations[0], "capi")
        maps = open("/proc/self/maps").read()
        print(any(os.path.join(capi, "libonnxruntime.so") in line for line in maps.splitlines()))
        print("onnxruntime" in sys.modules)
    """)
    assert out.split() == ["sell", "True", "False"]


@pytest.fixture(scope="module")
def fake_runtime(tmp_path_factory):
    """A shared library whose API base offers no API table (so version 24 is refused)."""
    d = tmp_path_factory.mktemp("fake_ort")
    src = d / "fake.c"
    src.write_text("struct base { const void* (*get)(unsigned); const char* (*version)(void); };\n"
                   "static const void* none(unsigned v) { (void)v; return 0; }\n"
                   "static const char* ver(void) { return \"0.0\"; }\n"
                   "static const struct base b = { none, ver };\n"
                   "const struct base* OrtGetApiBase(void) { return &b; }\n")
    lib = d / "libfake_ort.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(lib), str(src)], check=True)
    return str(lib)


def test_a_library_that_cannot_be_set_up_fails_the_call_and_a_later_call_tries_again(tmp_path, fake_runtime):
    out, _ = child(tmp_path, f"""
        def attempt():
            try:
                e.load(path)
                return "loaded"
            except inf.InferenceError as x:
                return "|".join(x.args)
        print(attempt())
        try:
            e.infer(obs([1.0, 2.0, 3.0]))
        except inf.InferenceError as x:
            print(x.args[0])
        os.environ["ORT_DYLIB_PATH"] = "libc.so.6"
        print(attempt())
        os.environ["ORT_DYLIB_PATH"] = {fake_runtime!r}
        print(attempt())
        del os.environ["ORT_DYLIB_PATH"]
        print(attempt())
        print(e.infer(obs([0.1, 0.9, 0.2])).action_type)
    """, ORT_DYLIB_PATH=str(tmp_path / "nowhere" / "libonnxruntime.so"))
    lines = out.splitlines()
    assert lines[0].startswith("Onnx|[Onnx] onnx error: Failed to load ONNX Runtime dylib: ")
    assert "nowhere/libonnxruntime.so" in lines[0]
    assert lines[1:] == ["InferenceFailed",
                         "Onnx|[Onnx] onnx error: `OrtGetApiBase` must be present in ONNX Runtime dylib",
                         "Onnx|[Onnx] onnx error: Failed to initialize ORT API",
                         "loaded", "sell"]


@pytest.mark.parametrize("ort_log, shown", [(None, False), ("verbose", True), ("Verbose", False)])
def test_ORT_LOG_sets_the_library_log_level_and_sessions_carry_level_3_and_the_thread_count(tmp_path, ort_log, shown):
    env = {"ORT_LOG": ort_log} if ort_log else {}
    out, err = child(tmp_path, """
        inf.create_inference_engine(config(path, num_threads=3), path)
        print("ok")
    """, **env)
    assert out == "ok\n"
    assert ("graph_optimization_level:3" in err and "thread_pool_size: 3" in err) is shown
    assert ("onnxruntime" in err) is shown
