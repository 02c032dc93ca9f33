"""ONNX serving from Python: single-row `infer`, a 64-observation `collect` and a hot reload of a 1 MB model, side by
side with the `onnxruntime` Python API on the same model and thread count (the reference). Each figure is the best of
several interleaved runs.
Model: a MatMul (1, 1, 16) -> (1, 1, 3) written with `onnx`; the pipeline serves the same weights declared with a
free leading dimension ([N, 1, 16] -> [N, 1, 3]), so that a collect is one session run. One line per figure: name, operations, seconds, ops/s."""
import gc
import os
import tempfile
import time

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

from _report import report, report_ratio

from kelvo_zudar._native import inference as inf

THREADS = 1
SINGLE = 20_000
BATCHES = 300
BATCH = 64
RELOADS = 30


def matmul_model(path, n_in, n_out, seed=7):
    w = np.random.default_rng(seed).standard_normal((n_in, n_out)).astype(np.float32)
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 1, n_in])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 1, n_out])
    g = helper.make_graph([helper.make_node("MatMul", ["x", "w"], ["y"])], "g", [x], [y],
                          initializer=[numpy_helper.from_array(w, "w")])
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    onnx.save(m, path)
    return path


def timed(fn, n, rounds=1):
    """Seconds for `fn(n)`: the best of `rounds` runs (the machines are shared; the best run is the least disturbed)."""
    best = float("inf")
    for _ in range(rounds):
        gc.collect()
        gc.disable()
        try:
            t0 = time.perf_counter()
            fn(n)
            best = min(best, time.perf_counter() - t0)
        finally:
            gc.enable()
    return best


def side_by_side(a, b, n, rounds=5):
    """Best-of-`rounds` seconds of `a(n)` and `b(n)`, their runs interleaved so both see the same load."""
    ta = tb = float("inf")
    for _ in range(rounds):
        ta = min(ta, timed(a, n))
        tb = min(tb, timed(b, n))
    return ta, tb


def main():
    import onnxruntime as ort  # the reference, imported only here

    d = tempfile.mkdtemp(prefix="kelvo_inference_bench_")
    path = matmul_model(os.path.join(d, "mm.onnx"), 16, 3)
    config = inf.ModelConfig(path, inf.InferenceBackend.Onnx, inf.Device.cpu(), (1, 1, 16), 3, num_threads=THREADS)
    engine = inf.create_inference_engine(config, path)

    opts = ort.SessionOptions()
    opts.intra_op_num_threads = THREADS
    # The engine's level is the C API's 3; the reference takes the same level where the Python API names it.
    level = getattr(ort.GraphOptimizationLevel, "ORT_ENABLE_LAYOUT", ort.GraphOptimizationLevel.ORT_ENABLE_EXTENDED)
    opts.graph_optimization_level = level
    session = ort.InferenceSession(path, opts, providers=["CPUExecutionProvider"])
    rng = np.random.default_rng(1)
    rows = rng.standard_normal((BATCH, 16)).astype(np.float32)
    observations = [inf.Observation("BTC", i, rows[i].tolist()) for i in range(BATCH)]
    arrays = [rows[i].reshape(1, 1, 16) for i in range(BATCH)]
    one_obs, one_arr = observations[0], arrays[0]

    # Same answers before timing anything.
    ref = session.run(None, {"x": one_arr})[0].reshape(-1)
    assert abs(engine.infer(one_obs).target_position - float(ref[0])) < 1e-5

    def native_single(n):
        infer = engine.infer
        for _ in range(n):
            infer(one_obs)

    def python_single(n):
        run = session.run
        for _ in range(n):
            run(None, {"x": one_arr})

    native_single(2_000), python_single(2_000)  # warm-up
    t_native, t_python = side_by_side(native_single, python_single, SINGLE)
    report("inference: InferenceEngine.infer (1x16 -> 3)", SINGLE, t_native)
    report("inference: onnxruntime InferenceSession.run (1x16 -> 3)", SINGLE, t_python)
    report_ratio("inference: infer / run", t_python / t_native)

    # The pipeline serves the same weights with a free leading dimension, so a collect is one session run.
    wide_path = matmul_batch_model(os.path.join(d, "mm_batch.onnx"))
    batch_engine = inf.create_inference_engine(
        inf.ModelConfig(wide_path, inf.InferenceBackend.Onnx, inf.Device.cpu(), (1, 1, 16), 3, num_threads=THREADS),
        wide_path)
    pipeline = inf.BatchInferencePipeline(inf.BatchConfig(max_batch_size=BATCH), batch_engine)

    def native_batches(n):
        submit, collect = pipeline.submit, pipeline.collect
        for _ in range(n):
            for o in observations:
                submit(o)
            collect()

    def python_loops(n):
        run = session.run
        for _ in range(n):
            for a in arrays:
                run(None, {"x": a})

    stacked = rows.reshape(BATCH, 1, 16)
    wide = ort.InferenceSession(wide_path, opts, providers=["CPUExecutionProvider"])

    def python_tensor(n):
        run = wide.run
        for _ in range(n):
            run(None, {"x": stacked})

    native_batches(20), python_loops(20), python_tensor(20)
    t_batch, t_loop = side_by_side(native_batches, python_loops, BATCHES)
    t_tensor = timed(python_tensor, BATCHES, rounds=5)
    report(f"inference: submit x{BATCH} + collect (observations)", BATCHES * BATCH, t_batch)
    report(f"inference: Python loop of {BATCH} run calls (observations)", BATCHES * BATCH, t_loop)
    report_ratio("inference: collect / run loop", t_loop / t_batch)
    report(f"inference: one run over [{BATCH}, 1, 16] (observations, reference)", BATCHES * BATCH, t_tensor)
    report_ratio("inference: collect / one run over the batch", t_tensor / t_batch)

    # Hot reload of a 1 MB model (16 x 16384 f32 weights); the session is built outside the exclusive lock.
    big = matmul_model(os.path.join(d, "big.onnx"), 16, 16384)
    big_engine = inf.create_inference_engine(
        inf.ModelConfig(big, inf.InferenceBackend.Onnx, inf.Device.cpu(), (1, 1, 16), 3, num_threads=THREADS), big)
    reloader = inf.ModelHotReloader(big_engine)
    reloader.reload()
    t_reload = timed(lambda n: [reloader.reload() for _ in range(n)], RELOADS, rounds=3)
    report(f"inference: reload, {os.path.getsize(big) / 1e6:.2f} MB model ({t_reload / RELOADS * 1e3:.2f} ms each)",
           RELOADS, t_reload)


def matmul_batch_model(path):
    """The same weights with a free leading dimension: [N, 1, 16] -> [N, 1, 3]."""
    m = onnx.load(os.path.join(os.path.dirname(path), "mm.onnx"))
    for v in (m.graph.input[0], m.graph.output[0]):
        v.type.tensor_type.shape.dim[0].dim_param = "N"
    onnx.save(m, path)
    return path


if __name__ == "__main__":
    main()
