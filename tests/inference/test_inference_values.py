"""Value classes of the inference submodule: construction, conversion rules, texts, enumerations, registration."""
import inspect

import numpy as np
import pytest

from kelvo_zudar._native import inference as inf

from inference_models import config

IB, AT, Device = inf.InferenceBackend, inf.ActionType, inf.Device


def test_submodule_members_in_registration_order():
    assert inf.__all__ == ["InferenceError", "InferenceBackend", "Device", "ModelConfig", "Observation", "ActionType",
                           "Action", "BatchConfig", "InferenceStats", "InferenceEngine", "create_inference_engine",
                           "BatchInferencePipeline", "ModelHotReloader"]
    assert list(vars(inf))[-13:] == inf.__all__


def test_exception_class():
    e = inf.InferenceError
    assert e.__module__ == "kelvo_zudar._native.inference" and e.__qualname__ == "InferenceError"
    assert e.__bases__ == (Exception,)
    assert e.__doc__ == "InferenceError - KELVO Python exception. `args[0]` is error code, `args[1]` is message."


def test_model_config_defaults_text_and_properties():
    c = config("m.onnx", (1, 8, 16))
    assert repr(c) == str(c) == ('ModelConfig(path="m.onnx", backend=Onnx, device=Device.cpu(), input_shape=[1, 8, 16],'
                                 ' output_dim=3, fp16=false, num_threads=4)')
    assert (c.path, c.input_shape, c.output_dim, c.fp16, c.num_threads) == ("m.onnx", (1, 8, 16), 3, False, 4)
    assert c.backend is IB.Onnx and repr(c.device) == "Device.cpu()" and c.device is not c.device
    c2 = inf.ModelConfig(path='a"\\\n\x01.onnx', backend=IB.Candle, device=Device.cuda(7), input_shape=(0, 0, 0),
                         output_dim=0, fp16=np.bool_(True), num_threads=0)
    assert repr(c2) == ('ModelConfig(path="a\\"\\\\\\n\\u{1}.onnx", backend=Candle, device=Device.cuda(7), '
                        'input_shape=[0, 0, 0], output_dim=0, fp16=true, num_threads=0)')
    with pytest.raises(AttributeError):
        c.path = "x"


@pytest.mark.parametrize("kw, exc, text", [
    ({"input_shape": (1, 8)}, ValueError, "expected tuple of length 3, but got tuple of length 2"),
    ({"input_shape": (1, 1, 1, 1)}, ValueError, "expected tuple of length 3, but got tuple of length 4"),
    ({"input_shape": [1, 8, 16]}, TypeError, "argument 'input_shape': 'list' object is not an instance of 'tuple'"),
    ({"input_shape": (1, 1.5, 2)}, TypeError, "argument 'input_shape': "),
    ({"input_shape": (1, -1, 2)}, OverflowError, None),
    ({"backend": "onnx"}, TypeError, "argument 'backend': 'str' object is not an instance of 'InferenceBackend'"),
    ({"device": "cpu"}, TypeError, "argument 'device': 'str' object is not an instance of 'Device'"),
    ({"fp16": 1}, TypeError, "argument 'fp16': 'int' object is not an instance of 'bool'"),
    ({"num_threads": 2.0}, TypeError, "argument 'num_threads': "),
    ({"output_dim": -1}, OverflowError, None),
    ({"path": b"m.onnx"}, TypeError, "argument 'path': 'bytes' object is not an instance of 'str'"),
])
def test_model_config_conversion_errors(kw, exc, text):
    args = dict(path="m.onnx", backend=IB.Onnx, device=Device.cpu(), input_shape=(1, 8, 16), output_dim=3)
    args.update(kw)
    with pytest.raises(exc) as e:
        inf.ModelConfig(**args)
    if text:
        assert e.value.args[0].startswith(text) if text.endswith(": ") else e.value.args == (text,)


def test_batch_config_defaults_and_conversions():
    b = inf.BatchConfig()
    assert (b.max_batch_size, b.collect_timeout_us, b.num_workers, b.prealloc_buffer_size, b.collect_cpu_cores,
            b.collect_gpu_device_id) == (32, 500, 2, 64, [], None)
    assert repr(b) == "BatchConfig(max_batch_size=32, collect_timeout_us=500, num_workers=2, prealloc_buffer_size=64)"
    b = inf.BatchConfig(1, 2, 3, 4, (0, 5), 2**32 - 1)
    assert (b.collect_cpu_cores, b.collect_gpu_device_id) == ([0, 5], 2**32 - 1)
    assert inf.BatchConfig(collect_gpu_device_id=None).collect_gpu_device_id is None


@pytest.mark.parametrize("kw, exc, text", [
    ({"collect_cpu_cores": None}, TypeError, "argument 'collect_cpu_cores': 'None' is not an instance of 'Sequence'"),
    ({"collect_cpu_cores": "01"}, TypeError, "argument 'collect_cpu_cores': Can't extract `str` to `Vec`"),
    ({"collect_cpu_cores": [1, -1]}, OverflowError, "out of range integral type conversion attempted"),
    ({"collect_gpu_device_id": -1}, OverflowError, "out of range integral type conversion attempted"),
    ({"collect_gpu_device_id": 2**32}, OverflowError, "out of range integral type conversion attempted"),
    ({"max_batch_size": -1}, OverflowError, None),
    ({"max_batch_size": 2**64}, OverflowError, None),
    ({"collect_timeout_us": 1.0}, TypeError, None),
    ({"bogus": 1}, TypeError, None),
])
def test_batch_config_conversion_errors(kw, exc, text):
    with pytest.raises(exc) as e:
        inf.BatchConfig(**kw)
    if text:
        assert e.value.args == (text,)


def test_observation_narrows_features_to_f32():
    o = inf.Observation("BTC", 5, [1, 2.5, 0.1])
    assert o.features == [1.0, 2.5, 0.10000000149011612] and o.feature_dim == 3
    assert repr(o) == 'Observation(symbol="BTC", timestamp_ns=5, feature_dim=3)'
    assert inf.Observation("X", 2**64 - 1, range(2)).features == [0.0, 1.0]
    assert inf.Observation(symbol="X", timestamp_ns=0, features=np.array([1.5], dtype=np.float64)).features == [1.5]


@pytest.mark.parametrize("args, exc, text", [
    (("X", 1, "12"), TypeError, "argument 'features': Can't extract `str` to `Vec`"),
    (("X", 1, None), TypeError, "argument 'features': 'None' is not an instance of 'Sequence'"),
    (("X", 1, [1.0, "a"]), TypeError, "argument 'features': "),
    (("X", -1, [1.0]), OverflowError, None),
    ((1, 1, [1.0]), TypeError, "argument 'symbol': 'int' object is not an instance of 'str'"),
])
def test_observation_conversion_errors(args, exc, text):
    with pytest.raises(exc) as e:
        inf.Observation(*args)
    if text:
        assert e.value.args[0].startswith(text)


@pytest.mark.parametrize("text, member", [
    ("buy", AT.Buy), ("sell", AT.Sell), ("reduce_long", AT.ReduceLong), ("reduce_short", AT.ReduceShort),
    ("hold", AT.Hold), ("Buy", AT.Hold), ("", AT.Hold), ("short", AT.Hold),
])
def test_action_type_read_from_text(text, member):
    assert inf.Action(text, 0.5, 0.0, "m", 0).action_type is member


def test_action_texts_and_dict():
    a = inf.Action("buy", 0.9, 1.0, "m1", 12)
    assert repr(a) == str(a) == 'Action(type=buy, confidence=0.900, target_position=1.000, model_id="m1", inference_time_us=12)'
    d = a.to_dict()
    assert list(d) == ["action_type", "confidence", "target_position", "model_id", "inference_time_us"]
    assert d == {"action_type": "buy", "confidence": 0.8999999761581421, "target_position": 1.0, "model_id": "m1",
                 "inference_time_us": 12}
    assert inf.Action("sell", 1, -2, "", 0).confidence == 1.0
    with pytest.raises(TypeError) as e:
        inf.Action(AT.Buy, 0.9, 1.0, "m1", 12)
    assert e.value.args[0].startswith("argument 'action_type': ")


def test_inference_stats_fresh():
    s = inf.InferenceStats()
    assert repr(s) == "InferenceStats(total=0, batch=0, avg=0.0us, p99=0.0us, hot_reloads=0, errors=0)"
    assert s.to_dict() == {"total_inferences": 0, "total_batch_inferences": 0, "avg_latency_us": 0.0,
                           "p99_latency_us": 0.0, "hot_reloads": 0, "errors": 0}
    assert list(s.to_dict()) == ["total_inferences", "total_batch_inferences", "avg_latency_us", "p99_latency_us",
                                 "hot_reloads", "errors"]
    with pytest.raises(TypeError):
        inf.InferenceStats(1)


@pytest.mark.parametrize("cls, names", [
    (AT, ["Hold", "Buy", "Sell", "ReduceLong", "ReduceShort"]),
    (IB, ["Onnx", "Tch", "Candle"]),
])
def test_enumeration_members(cls, names):
    texts = {"Hold": "hold", "Buy": "buy", "Sell": "sell", "ReduceLong": "reduce_long", "ReduceShort": "reduce_short",
             "Onnx": "onnx", "Tch": "tch", "Candle": "candle"}
    assert [n for n in vars(cls) if n in texts] == names
    for value, name in enumerate(names):
        m = getattr(cls, name)
        assert int(m) == value and str(m) == texts[name] and repr(m) == f"{cls.__name__}.{texts[name]}"
        assert m is getattr(cls, name)
    with pytest.raises(TypeError):
        cls()


@pytest.mark.parametrize("other, equal", [
    (1, True), (True, True), (np.int64(1), True), (AT.Buy, True), (2, False), (AT.Sell, False), (1.0, False),
    ("buy", False), (None, False), (2**80, False), (IB.Tch, False),
])
def test_enumeration_equality(other, equal):
    assert (AT.Buy == other) is equal and (AT.Buy != other) is (not equal)


def test_enumerations_have_no_order_or_hash():
    with pytest.raises(TypeError):
        AT.Buy < AT.Sell
    with pytest.raises(TypeError):
        {AT.Buy: 1}
    with pytest.raises(TypeError):
        hash(IB.Onnx)


def test_device_values():
    c = Device.cuda(0)
    assert (c.kind, c.cuda_device_id, str(c), repr(c)) == ("cuda", 0, "Device.cuda(0)", "Device.cuda(0)")
    assert (Device.metal().kind, Device.metal().cuda_device_id, str(Device.metal())) == ("metal", None, "Device.metal()")
    assert (Device.cpu().kind, Device.cpu().cuda_device_id) == ("cpu", None)
    assert Device.cpu() != Device.cpu()
    assert Device.cuda(device_id=2**32 - 1).cuda_device_id == 2**32 - 1
    for bad in (-1, 2**32):
        with pytest.raises(OverflowError) as e:
            Device.cuda(bad)
        assert e.value.args == ("out of range integral type conversion attempted",)
    with pytest.raises(TypeError):
        Device()


@pytest.mark.parametrize("obj, signature, doc", [
    (inf.ModelConfig, "(path, backend, device, input_shape, output_dim, fp16=False, num_threads=4)",
     "Python 端模型配置\n\n必填字段:`path` / `backend` / `device` / `input_shape`(3 维 tuple)/\n"
     "`output_dim`;`fp16` / `num_threads` 有默认值。"),
    (inf.BatchConfig, "(max_batch_size=32, collect_timeout_us=500, num_workers=2, prealloc_buffer_size=64, "
                      "collect_cpu_cores=..., collect_gpu_device_id=None)", "Python 端批推理配置"),
    (inf.Observation, "(symbol, timestamp_ns, features)", "Python 端观测数据"),
    (inf.Action, "(action_type, confidence, target_position, model_id, inference_time_us)", "Python 端 action 输出"),
    (inf.InferenceStats, "()", "Python 端推理统计"),
    (AT, None, "Python 端 action 类型"),
    (IB, None, "Python 端推理后端枚举"),
    (Device, None, "Python 端推理设备\n\n`Cuda(device_id)` 接受 `int`(CUDA 设备 ID);`Metal` 无参数。"),
    (Device.cuda, "(device_id)", "构造 CUDA 设备,接受 device_id(`Device.cuda(0)`)"),
    (Device.cpu, "()", "构造 CPU 设备(`Device.cpu()`)"),
    (inf.Action.to_dict, "($self)", "序列化为 dict(便于 JSON 持久化 / 跨进程传递)"),
    (inf.InferenceStats.to_dict, "($self)", "综合状态 dict"),
])
def test_documentation_and_text_signatures(obj, signature, doc):
    assert obj.__text_signature__ == signature
    assert inspect.getdoc(obj) == doc or obj.__doc__.split("\n--\n\n")[-1] == doc


def test_property_docs_and_class_identity():
    assert Device.kind.__doc__ == '设备类型:`"cpu"` / `"cuda"` / `"metal"`'
    assert Device.cuda_device_id.__doc__ == "CUDA 设备 ID(非 CUDA 设备返回 `None`)"
    assert inf.Observation.feature_dim.__doc__ == "features 长度"
    for name in inf.__all__[1:]:
        cls = getattr(inf, name)
        if isinstance(cls, type):
            assert cls.__module__ == "builtins"
            with pytest.raises(TypeError):
                type("Sub", (cls,), {})
