"""BatchInferencePipeline: the bounded buffer, one batch per collect, counters and the shared engine."""
import pytest

from kelvo_zudar._native import inference as inf

from inference_models import config, obs, scale_model


def numbered(i):
    """An observation whose action carries `i` as its target position (first of three scores)."""
    return obs([float(i), 0.0, 0.0], ts=i)


def pipeline(engine, max_batch_size=32, **kw):
    return inf.BatchInferencePipeline(inf.BatchConfig(max_batch_size=max_batch_size, **kw), engine)


def counters(p):
    return p.stats().to_dict()


ZERO = {"total_inferences": 0, "total_batch_inferences": 0, "avg_latency_us": 0.0, "p99_latency_us": 0.0,
        "hot_reloads": 0, "errors": 0}


@pytest.mark.parametrize("max_batch_size, submitted, kept", [
    (2, 10, list(range(2, 10))),   # four times the batch size stay queued; the oldest are dropped
    (0, 5, []),
    (32, 3, [0, 1, 2]),
    (2**64 - 1, 5, list(range(5))),  # a huge batch size neither reserves that much room nor wraps its bound
    (2**62, 5, list(range(5))),
])
def test_buffer_bound_and_collect_order(engine3, max_batch_size, submitted, kept):
    p = pipeline(engine3, max_batch_size)
    for i in range(submitted):
        p.submit(numbered(i))
    assert p.pending() == len(kept)
    actions = p.collect()
    assert [a.target_position for a in actions] == kept  # one batch, not cut to max_batch_size
    assert p.pending() == 0
    assert counters(p) == (ZERO if not kept else dict(ZERO, total_inferences=len(kept), total_batch_inferences=1))


def test_counters_add_up_and_snapshots_do_not_move(engine3):
    p = pipeline(engine3)
    assert p.collect() == [] and counters(p) == ZERO
    before = p.stats()
    for n in (3, 5):
        for i in range(n):
            p.submit(numbered(i))
        assert len(p.collect()) == n
    assert counters(p) == dict(ZERO, total_inferences=8, total_batch_inferences=2)
    assert p.collect() == [] and counters(p)["total_batch_inferences"] == 2
    assert before.to_dict() == ZERO


def test_actions_carry_the_batch_time_shared_out(engine3):
    p = pipeline(engine3)
    for i in range(4):
        p.submit(numbered(i))
    assert len({a.inference_time_us for a in p.collect()}) == 1


def test_failed_collect_loses_its_batch_and_counts_nothing(engine3):
    bare = pipeline(inf.InferenceEngine(config()))
    bare.submit(numbered(1))
    with pytest.raises(inf.InferenceError) as x:
        bare.collect()
    assert x.value.args == ("InferenceFailed", "[InferenceFailed] inference failed: model not loaded")
    assert bare.pending() == 0 and counters(bare) == ZERO

    p = pipeline(engine3)
    p.submit(numbered(1))
    p.submit(obs([1.0]))
    with pytest.raises(inf.InferenceError) as x:
        p.collect()
    assert x.value.args[0] == "DimensionMismatch"
    assert p.pending() == 0 and counters(p) == ZERO


def test_a_load_into_the_engine_reaches_the_pipeline(engine3, tmp_path):
    p = pipeline(engine3)
    p.submit(numbered(1))
    assert p.collect()[0].target_position == 1.0
    engine3.load(scale_model(tmp_path / "x3.onnx", 3, 3.0))
    p.submit(numbered(1))
    assert p.collect()[0].target_position == 3.0


def test_properties_repr_and_signatures(engine3):
    p = pipeline(engine3, collect_timeout_us=0)
    for i in range(3):
        p.submit(numbered(i))
    assert repr(p) == "BatchInferencePipeline(batch_size=32, pending=3)"
    assert (p.batch_size, p.collect_timeout_us) == (32, 0)
    assert pipeline(engine3, 7, collect_timeout_us=2**64 - 1).collect_timeout_us == 2**64 - 1
    P = inf.BatchInferencePipeline
    assert P.__text_signature__ == "(batch_config, engine)"
    assert [getattr(P, m).__text_signature__ for m in ("submit", "collect", "pending", "stats")] == \
        ["($self, observation)", "($self)", "($self)", "($self)"]


@pytest.mark.parametrize("call, text", [
    (lambda e: inf.BatchInferencePipeline(None, e), "argument 'batch_config': 'None' is not an instance of 'BatchConfig'"),
    (lambda e: inf.BatchInferencePipeline(inf.BatchConfig(), "e"),
     "argument 'engine': 'str' object is not an instance of 'InferenceEngine'"),
    (lambda e: pipeline(e).submit([1.0]), "argument 'observation': 'list' object is not an instance of 'Observation'"),
])
def test_wrong_argument_types(engine3, call, text):
    with pytest.raises(TypeError) as x:
        call(engine3)
    assert x.value.args == (text,)
