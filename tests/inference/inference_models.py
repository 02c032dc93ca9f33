"""Tiny ONNX models written at test time with the `onnx` package (input [1, 1, n], opset 13, IR 8), and small
builders of inference values."""
import onnx
from onnx import TensorProto, helper, numpy_helper

import numpy as np

from kelvo_zudar._native import inference as inf


def _save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.save(model, str(path))
    return str(path)


def identity_model(path, n, out_type=TensorProto.FLOAT, batch=1):
    """y = x (or x cast to `out_type`), shape [batch, 1, n]; `batch` is a size or a name (no fixed size)."""
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [batch, 1, n])
    y = helper.make_tensor_value_info("y", out_type, [batch, 1, n])
    node = (helper.make_node("Identity", ["x"], ["y"]) if out_type == TensorProto.FLOAT
            else helper.make_node("Cast", ["x"], ["y"], to=out_type))
    return _save(helper.make_graph([node], "g", [x], [y]), path)


def slice_model(path, n, k):
    """y = the first k features of x: a model whose output has fewer values than its input."""
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 1, n])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 1, k])
    inits = [numpy_helper.from_array(np.array(v, dtype=np.int64), name)
             for name, v in (("starts", [0]), ("ends", [k]), ("axes", [2]))]
    node = helper.make_node("Slice", ["x", "starts", "ends", "axes"], ["y"])
    return _save(helper.make_graph([node], "g", [x], [y], initializer=inits), path)


def scale_model(path, n, factor):
    """y = factor * x: a second model of the same shape that answers differently."""
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 1, n])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 1, n])
    c = numpy_helper.from_array(np.array(factor, dtype=np.float32), "c")
    node = helper.make_node("Mul", ["x", "c"], ["y"])
    return _save(helper.make_graph([node], "g", [x], [y], initializer=[c]), path)


def no_output_model(path, n):
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 1, n])
    return _save(helper.make_graph([helper.make_node("Identity", ["x"], ["y"])], "g", [x], []), path)


def config(path="m.onnx", shape=(1, 1, 3), backend=None, device=None, **kw):
    return inf.ModelConfig(str(path), backend or inf.InferenceBackend.Onnx, device or inf.Device.cpu(), shape, 3, **kw)


def obs(features, symbol="BTC", ts=1):
    return inf.Observation(symbol, ts, features)


def mlp_model(path, n_in, hidden, n_out, batch="N", seed=5):
    """y = relu(x W1 + c1) W2 + c2 over x [batch, 1, n_in]; `batch` is a size or a name (no fixed size)."""
    rng = np.random.default_rng(seed)
    inits = [numpy_helper.from_array(rng.standard_normal(s).astype(np.float32), name)
             for name, s in (("w1", (n_in, hidden)), ("c1", (hidden,)), ("w2", (hidden, n_out)), ("c2", (n_out,)))]
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [batch, 1, n_in])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [batch, 1, n_out])
    nodes = [helper.make_node("MatMul", ["x", "w1"], ["h0"]), helper.make_node("Add", ["h0", "c1"], ["h1"]),
             helper.make_node("Relu", ["h1"], ["h2"]), helper.make_node("MatMul", ["h2", "w2"], ["h3"]),
             helper.make_node("Add", ["h3", "c2"], ["y"])]
    return _save(helper.make_graph(nodes, "g", [x], [y], initializer=inits), path)


def row_count_model(path, n):
    """y[i] = the number of rows of the input tensor, in every one of n values: its answer depends on how many
    observations one run holds."""
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", 1, n])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, ["N", 1, n])
    inits = [numpy_helper.from_array(np.array(v, dtype=np.int64), name) for name, v in (("s0", [0]), ("s1", [1]))]
    inits.append(numpy_helper.from_array(np.array(0.0, dtype=np.float32), "zero"))
    nodes = [helper.make_node("Shape", ["x"], ["shape"]), helper.make_node("Slice", ["shape", "s0", "s1"], ["rows"]),
             helper.make_node("Cast", ["rows"], ["rows_f"], to=TensorProto.FLOAT),
             helper.make_node("Mul", ["x", "zero"], ["x0"]), helper.make_node("Add", ["x0", "rows_f"], ["y"])]
    return _save(helper.make_graph(nodes, "g", [x], [y], initializer=inits), path)


def matmul_model(path, n_in, n_out, seed=7):
    """y = x W over x [N, 1, n_in], W a constant: every row answers on its own."""
    w = np.random.default_rng(seed).standard_normal((n_in, n_out)).astype(np.float32)
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", 1, n_in])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, ["N", 1, n_out])
    node = helper.make_node("MatMul", ["x", "w"], ["y"])
    return _save(helper.make_graph([node], "g", [x], [y], initializer=[numpy_helper.from_array(w, "w")]), path)


def centred_model(path, n):
    """y = x - the mean of x over the rows of the input tensor (axis 0): rows of one run answer each other."""
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", 1, n])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, ["N", 1, n])
    nodes = [helper.make_node("ReduceMean", ["x"], ["m"], axes=[0], keepdims=1),
             helper.make_node("Sub", ["x", "m"], ["y"])]
    return _save(helper.make_graph(nodes, "g", [x], [y]), path)


def softmax_model(path, n, axis):
    """y = Softmax(x) over `axis` of x [N, 1, n]."""
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", 1, n])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, ["N", 1, n])
    return _save(helper.make_graph([helper.make_node("Softmax", ["x"], ["y"], axis=axis)], "g", [x], [y]), path)


def flag_model(path, n, op, flag, value):
    """A model over x [N, 1, n] whose rows stay apart only when `op` takes its yes/no attribute `flag` = `value` as
    "yes". keepdims: `op` over the features (axis 2), then a softmax over axis -2, which is the features' axis while
    the reduced axis is kept and the rows' axis once it is dropped. noop_with_empty_axes: x minus `op`(x) with no
    axes, which is x minus itself when the reduction is skipped and x minus the sum over every row when it is not."""
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", 1, n])
    inits = []
    if flag == "noop_with_empty_axes":
        y = helper.make_tensor_value_info("y", TensorProto.FLOAT, ["N", 1, n])
        nodes = [helper.make_node(op, ["x"], ["r"], noop_with_empty_axes=value),
                 helper.make_node("Sub", ["x", "r"], ["y"])]
        return _save(helper.make_graph(nodes, "g", [x], [y]), path)
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, ["N", None])
    if op == "ReduceSum":  # the axes are an input from opset 13 on
        inits.append(numpy_helper.from_array(np.array([2], dtype=np.int64), "axes"))
        nodes = [helper.make_node(op, ["x", "axes"], ["r"], keepdims=value)]
    elif op in ("ArgMax", "ArgMin"):
        nodes = [helper.make_node(op, ["x"], ["i"], axis=2, keepdims=value),
                 helper.make_node("Cast", ["i"], ["r"], to=TensorProto.FLOAT)]
    else:
        nodes = [helper.make_node(op, ["x"], ["r"], axes=[2], keepdims=value)]
    nodes.append(helper.make_node("Softmax", ["r"], ["y"], axis=-2))
    return _save(helper.make_graph(nodes, "g", [x], [y], initializer=inits), path)
