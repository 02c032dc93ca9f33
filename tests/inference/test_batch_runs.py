"""A batch through one session run when the model takes a batch dimension: the same actions, in the same order, and
the same errors as one inference per observation."""
import math
import sys

import numpy as np
import pytest

from kelvo_zudar._native import inference as inf

from inference_models import (centred_model, config, flag_model, identity_model, matmul_model, mlp_model, obs,
                              row_count_model, softmax_model)

nan, inf_ = math.nan, math.inf


def fields(actions):
    return [(a.action_type, a.confidence, a.target_position) for a in actions]


def rows(n, width, seed=3):
    data = np.random.default_rng(seed).standard_normal((n, width)).astype(np.float32)
    return [obs(r.tolist(), symbol=f"S{i % 7}", ts=i) for i, r in enumerate(data)]


@pytest.fixture
def engines(tmp_path):
    """The same weights twice: with a free batch dimension, and with a fixed [1, 1, 16] input (one run each)."""
    free = mlp_model(tmp_path / "free.onnx", 16, 32, 3)
    fixed = mlp_model(tmp_path / "fixed.onnx", 16, 32, 3, batch=1)
    make = lambda p: inf.create_inference_engine(config(p, shape=(1, 1, 16)), p)  # noqa: E731
    return make(free), make(fixed)


def exact(a):
    return a.action_type, repr(a.confidence), repr(a.target_position), a.model_id


# Each observation is answered as if it were alone. Rows that meet inside the model (a mean or a softmax over the rows,
# an axis counted from the end included, or the row count read from the tensor's shape) would answer each other in one
# run over the batch; models whose rows never meet answer the same either way.
ALONE = {
    "matmul": lambda p: (matmul_model(p, 16, 3), 16),
    "mlp": lambda p: (mlp_model(p, 16, 32, 3), 16),
    "softmax over the features": lambda p: (softmax_model(p, 3, -1), 3),
    "mean over the rows": lambda p: (centred_model(p, 1), 1),
    "softmax over the rows": lambda p: (softmax_model(p, 3, 0), 3),
    "softmax over the rows, axis from the end": lambda p: (softmax_model(p, 3, -3), 3),
    "row count": lambda p: (row_count_model(p, 4), 4),
}


@pytest.mark.parametrize("n", [4, 4096 + 5])
@pytest.mark.parametrize("model", ALONE)
def test_infer_batch_and_collect_answer_each_observation_as_if_alone(tmp_path, model, n):
    path, width = ALONE[model](tmp_path / "m.onnx")
    engine = inf.create_inference_engine(config(path, shape=(1, 1, width)), path)
    batch = rows(n, width)
    want = [exact(engine.infer(o)) for o in batch]
    assert [exact(a) for a in engine.infer_batch(batch)] == want
    p = inf.BatchInferencePipeline(inf.BatchConfig(max_batch_size=n), engine)
    for o in batch:
        p.submit(o)
    assert [exact(a) for a in p.collect()] == want


def test_a_reloaded_model_whose_rows_meet_answers_each_observation_alone(tmp_path):
    path = matmul_model(tmp_path / "m.onnx", 1, 1)
    engine = inf.create_inference_engine(config(path, shape=(1, 1, 1)), path)
    batch = [obs([v]) for v in (0.0, 1.0, 2.0, 3.0)]
    assert [a.target_position for a in engine.infer_batch(batch)] == [engine.infer(o).target_position for o in batch]
    centred_model(path, 1)
    inf.ModelHotReloader(engine).reload()
    assert [(a.action_type, a.target_position) for a in engine.infer_batch(batch)] == [(inf.ActionType.Hold, 0.0)] * 4


# The runtime takes a yes/no attribute as "yes" only when it holds 1: keepdims of 2, -1 or 2**31 drops the reduced
# axis, and noop_with_empty_axes of 2 or -1 reduces every axis, the rows' included. Each model mixes its rows once the
# attribute reads "no", so a batch must still answer what each observation answers alone.
@pytest.mark.parametrize("op, flag, value", [
    *[(op, "keepdims", v) for op in ("ReduceSum", "ReduceMean", "ArgMax") for v in (2, -1, 2**31)],
    *[("ReduceSum", "noop_with_empty_axes", v) for v in (2, -1)],
])
def test_a_yes_no_attribute_other_than_0_or_1_leaves_each_observation_alone(tmp_path, op, flag, value):
    path = flag_model(tmp_path / "m.onnx", 3, op, flag, value)
    engine = inf.create_inference_engine(config(path, shape=(1, 1, 3)), path)
    batch = rows(3, 3)
    want = [exact(engine.infer(o)) for o in batch]
    assert [exact(a) for a in engine.infer_batch(batch)] == want
    p = inf.BatchInferencePipeline(inf.BatchConfig(max_batch_size=3), engine)
    for o in batch:
        p.submit(o)
    assert [exact(a) for a in p.collect()] == want


@pytest.mark.parametrize("n", [2, 64, 1000, 4096 + 5])
def test_batched_runs_give_the_actions_of_single_runs(engines, n):
    free, fixed = engines
    batch = rows(n, 16)
    got = free.infer_batch(batch)
    single = [free.infer(o) for o in batch]
    # The numeric library may sum a many-row product in another order than a one-row product: equal to rounding.
    for a, b, c in zip(fields(got), fields(single), fields(fixed.infer_batch(batch))):
        assert a[0] is b[0] is c[0]
        assert a[1:] == pytest.approx(b[1:], rel=1e-5, abs=1e-6) and b[1:] == c[1:]
    assert len(got) == n and len({a.inference_time_us for a in got}) == 1


def test_pipeline_collect_runs_the_batch_at_once(engines):
    free, fixed = engines
    batch = rows(64, 16, seed=9)
    p = inf.BatchInferencePipeline(inf.BatchConfig(max_batch_size=64), free)
    for o in batch:
        p.submit(o)
    got = p.collect()
    want = [free.infer(o) for o in batch]
    assert [a.action_type for a in got] == [a.action_type for a in want]
    assert [a.target_position for a in got] == pytest.approx([a.target_position for a in want], rel=1e-5, abs=1e-6)
    assert p.stats().to_dict()["total_inferences"] == 64


@pytest.mark.parametrize("bad_at, features", [(0, [1.0] * 15), (40, [1.0] * 17), (63, [])])
def test_an_observation_of_the_wrong_length_fails_the_batch_as_one_by_one(engines, bad_at, features):
    free, fixed = engines
    batch = rows(64, 16)
    batch[bad_at] = obs(features)
    errors = []
    for engine in (free, fixed):
        with pytest.raises(inf.InferenceError) as e:
            engine.infer_batch(batch)
        errors.append(e.value.args)
    assert errors[0] == errors[1] == (
        "DimensionMismatch", f"[DimensionMismatch] dimension mismatch: expected 16, got {len(features)}")


def test_a_batch_of_one_and_a_configured_shape_the_model_refuses_behave_as_before(tmp_path):
    free = mlp_model(tmp_path / "free.onnx", 16, 8, 3)
    engine = inf.create_inference_engine(config(free, shape=(1, 1, 16)), free)
    one = rows(1, 16)
    assert fields(engine.infer_batch(one)) == fields([engine.infer(one[0])])
    # A configured shape of the wrong size is the single path's tensor error, batch or not.
    odd = inf.create_inference_engine(config(free, shape=(2, 1, 16)), free)
    with pytest.raises(inf.InferenceError) as single:
        odd.infer(one[0])
    with pytest.raises(inf.InferenceError) as batched:
        odd.infer_batch(rows(8, 16))
    assert single.value.args == batched.value.args and single.value.args[0] == "Onnx"


@pytest.mark.parametrize("n", [7, 8, 9])
def test_a_model_whose_batch_dimension_is_fixed_answers_a_batch_as_it_answers_one_observation(tmp_path, n):
    # The model wants eight rows at once, so a single observation is refused; a batch of eight is no exception.
    path = mlp_model(tmp_path / "eight.onnx", 16, 32, 3, batch=8)
    engine = inf.create_inference_engine(config(path, shape=(1, 1, 16)), path)
    batch = rows(n, 16)
    with pytest.raises(inf.InferenceError) as batched:
        engine.infer_batch(batch)
    with pytest.raises(inf.InferenceError) as single:
        engine.infer(batch[0])
    assert batched.value.args == single.value.args and single.value.args[0] == "Onnx"


# The scores the model gives are decoded by the same rules in one run over the batch as in one run per observation:
# ties, NaN, infinities and signed zeros included (an identity model hands the features back unchanged).
@pytest.mark.parametrize("width, values", [
    (3, [[0.2, 0.7, 0.7], [0.5, 0.5, 0.1], [0.3, 0.2, 0.1], [0.1, 0.3, 0.2], [0.9, nan, 0.2], [nan, 0.1, 0.2],
         [0.1, 0.2, nan], [nan, nan, nan], [inf_, -inf_, 0.0], [-0.0, 0.0, -0.0]]),
    (4, [[0.9, 0.1, 0.2, 5.0], [0.1, 0.1, 0.1, 9.0]]),
    (2, [[-0.25, 0.9], [0.05, -3.0]]),
    (1, [[3.0], [0.1], [-0.100001], [nan], [-inf_], [-0.0]]),
])
def test_one_run_over_the_batch_decodes_as_one_run_per_observation(tmp_path, width, values):
    path = identity_model(tmp_path / "id.onnx", width, batch="N")
    engine = inf.create_inference_engine(config(path, shape=(1, 1, width)), path)
    batch = [obs(v) for v in values]
    exact = lambda a: (a.action_type, repr(a.confidence), repr(a.target_position), a.model_id)  # noqa: E731
    assert [exact(a) for a in engine.infer_batch(batch)] == [exact(engine.infer(o)) for o in batch]


def test_actions_keep_their_values_while_later_batches_come_and_go(engines):
    """Dropped actions are recycled: the ones still held are never handed out again, and the class's count of
    instances comes back to where it was."""
    free, _ = engines
    held = free.infer_batch(rows(64, 16, seed=1))
    before = fields(held)
    class_refs = sys.getrefcount(inf.Action)
    for seed in range(2, 5):
        free.infer_batch(rows(3000, 16, seed=seed))  # made and dropped at once
        [inf.Action("buy", 0.5, 1.0, "m1", 7) for _ in range(50)]
    grown = sys.getrefcount(inf.Action) - class_refs  # read outside the assertion, which holds the class itself
    assert fields(held) == before and grown == 0
    assert {(type(a), a.model_id) for a in free.infer_batch(rows(64, 16))} == {(inf.Action, "")}
