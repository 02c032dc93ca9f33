"""ONNX inference from Python beside PyPI `onnxruntime`'s own Python API on the same model file, the same library
build (the engine loads the `onnxruntime` wheel's shared library), one intra-op thread and the same optimisation
level (bench/peers/requirements.txt, installed into their own venv by `bash scripts/bench.sh --peers`).

Models, written with `onnx` before any clock starts: a MatMul 16 -> 3, and an MLP 16 -> 256 (ReLU) -> 3; both take
[N, 1, 16] with a free first dimension and give [N, 1, 3].
- single: ours `InferenceEngine.infer(Observation)` beside `InferenceSession.run(None, {"x": [1, 1, 16] array})`,
  20,000 calls each;
- batch of 64 and of 1,024: ours `infer_batch(list of Observations)` (one run per batch) beside one
  `InferenceSession.run` over a [N, 1, 16] array. Operations are rows. Each side gets its input in its own form,
  built before the clock starts (Observation objects for us, numpy arrays for the peer); ours also builds one
  Action object per row, the peer one output array per run.
Answer check (asserted before timing): for every row, our action's target position is the peer's first output
value and its confidence the largest of the three (float32 values compared exactly). Each figure is the best of a
few interleaved rounds; the ratio above 1 means we are faster per row.
"""

import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.append(os.path.join(HERE, "..", "..", "python"))

from _report import report, report_ratio, timed  # noqa: E402

from kelvo_zudar._native import inference as inf  # noqa: E402

try:
    import numpy as np
    import onnx
    import onnxruntime as ort
    from onnx import TensorProto, helper, numpy_helper
except ImportError:  # pragma: no cover - the peers venv has them
    ort = None

ROUNDS = 7
SINGLE = 20_000
# Rows per batch: batches per timed run. Each run is long enough (~200,000 rows) that its first batches, slower on both
# sides after the collection before it and the other side's run, count for little: 20 batches of 1,024 rows reported
# about 0.6x where the steady state of the same builds is about 0.4x.
BATCHES = {64: 3_000, 1024: 200}


def save(path, nodes, inits):
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, ["N", 1, 16])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, ["N", 1, 3])
    m = helper.make_model(helper.make_graph(nodes, "g", [x], [y], initializer=inits),
                          opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    onnx.save(m, path)
    return path


def models(folder):
    rng = np.random.default_rng(7)
    w = lambda *s: rng.standard_normal(s).astype(np.float32)  # noqa: E731
    mm = save(os.path.join(folder, "matmul.onnx"), [helper.make_node("MatMul", ["x", "w"], ["y"])],
              [numpy_helper.from_array(w(16, 3), "w")])
    mlp = save(os.path.join(folder, "mlp.onnx"),
               [helper.make_node("MatMul", ["x", "w1"], ["h0"]), helper.make_node("Add", ["h0", "c1"], ["h1"]),
                helper.make_node("Relu", ["h1"], ["h2"]), helper.make_node("MatMul", ["h2", "w2"], ["h3"]),
                helper.make_node("Add", ["h3", "c2"], ["y"])],
               [numpy_helper.from_array(w(16, 256), "w1"), numpy_helper.from_array(w(256), "c1"),
                numpy_helper.from_array(w(256, 3) * 0.1, "w2"), numpy_helper.from_array(w(3), "c2")])
    return {"MatMul 16->3": mm, "MLP 16->256->3": mlp}


def peer_session(path):
    opts = ort.SessionOptions()
    opts.intra_op_num_threads = 1
    # The engine's level is the C API's 3; the Python API names it where it exists.
    opts.graph_optimization_level = getattr(ort.GraphOptimizationLevel, "ORT_ENABLE_LAYOUT",
                                            ort.GraphOptimizationLevel.ORT_ENABLE_EXTENDED)
    return ort.InferenceSession(path, opts, providers=["CPUExecutionProvider"])


def check(actions, out):
    out = out.reshape(len(actions), 3)
    for a, row in zip(actions, out):
        assert a.target_position == float(row[0]) and a.confidence == float(row.max()), (a, row)


def best_pair(ours, peer):
    t_ours = t_peer = float("inf")
    for _ in range(ROUNDS):
        t_ours = min(t_ours, timed(ours)[0])
        t_peer = min(t_peer, timed(peer)[0])
    return t_ours, t_peer


def run(name, path):
    engine = inf.create_inference_engine(
        inf.ModelConfig(path, inf.InferenceBackend.Onnx, inf.Device.cpu(), (1, 1, 16), 3, num_threads=1), path)
    session = peer_session(path)
    run_peer = session.run
    rng = np.random.default_rng(1)

    rows = rng.standard_normal((SINGLE, 16)).astype(np.float32)
    one_obs = inf.Observation("BTC", 1, rows[0].tolist())
    one_arr = rows[0].reshape(1, 1, 16)
    check([engine.infer(one_obs)], run_peer(None, {"x": one_arr})[0])
    infer = engine.infer

    def ours_single():
        for _ in range(SINGLE):
            infer(one_obs)

    def peer_single():
        for _ in range(SINGLE):
            run_peer(None, {"x": one_arr})

    t_ours, t_peer = best_pair(ours_single, peer_single)
    report(f"inference.infer {name}, calls", SINGLE, t_ours)
    report(f"onnxruntime run [1,1,16] {name}, calls", SINGLE, t_peer)
    report_ratio(f"  {name} single ratio (onnxruntime / ours)", t_peer / t_ours)

    for size, count in BATCHES.items():
        data = rng.standard_normal((size, 16)).astype(np.float32)
        observations = [inf.Observation("BTC", i, data[i].tolist()) for i in range(size)]
        array = data.reshape(size, 1, 16)
        check(engine.infer_batch(observations), run_peer(None, {"x": array})[0])
        infer_batch = engine.infer_batch

        def ours_batch():
            for _ in range(count):
                infer_batch(observations)

        def peer_batch():
            for _ in range(count):
                run_peer(None, {"x": array})

        t_ours, t_peer = best_pair(ours_batch, peer_batch)
        report(f"inference.infer_batch({size}) {name}, rows", size * count, t_ours)
        report(f"onnxruntime run [{size},1,16] {name}, rows", size * count, t_peer)
        report_ratio(f"  {name} batch {size} ratio per row (onnxruntime / ours)", t_peer / t_ours)


def main():
    if ort is None:
        print("onnx_inference: onnxruntime/onnx are not installed (bash scripts/bench.sh --peers makes its venv)",
              flush=True)
        return
    folder = tempfile.mkdtemp(prefix="kelvo_onnx_peer_")
    for name, path in models(folder).items():
        run(name, path)


if __name__ == "__main__":
    main()
