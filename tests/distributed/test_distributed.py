"""Distributed-training configuration, checkpoints and step metrics from Python."""
import copy
import json
import math
import re
import time
import tomllib

import pytest

from kelvo_zudar.distributed import (DistributedRunner, py_load_checkpoint, py_save_checkpoint,
                                     py_serialize_metrics)

BASE = {
    "cluster": {"num_workers": 4, "num_cpus_per_worker": 2, "object_store_memory_gb": 16.0},
    "algorithm": {"algorithm": "PPO"},
    "resources": {"num_envs_per_worker": 1, "rollout_fragment_length": 200, "train_batch_size": 128,
                  "sgd_minibatch_size": 64, "num_sgd_iter": 10},
    "fault_tolerance": {"max_retries": 0, "checkpoint_interval_s": 600, "checkpoint_dir": "/ckpt",
                        "keep_checkpoints_num": 0},
}


def toml_text(doc):
    """A TOML document of nested dicts (one table per section)."""
    def value(v):
        if isinstance(v, bool):
            return "true" if v else "false"
        if isinstance(v, str):
            return json.dumps(v)
        if isinstance(v, float):
            return {math.inf: "inf", -math.inf: "-inf"}.get(v, "nan" if v != v else repr(v))
        if isinstance(v, (list, tuple)):
            return "[" + ", ".join(value(x) for x in v) + "]"
        return str(v)
    lines = []
    for section, fields in doc.items():
        lines.append(f"[{section}]")
        lines += [f"{k} = {value(v)}" for k, v in fields.items() if not isinstance(v, dict)]
        for k, v in fields.items():
            if isinstance(v, dict):
                lines.append(f"[{section}.{k}]")
                lines += [f"{kk} = {value(vv)}" for kk, vv in v.items()]
    return "\n".join(lines) + "\n"


def with_(section, **changes):
    doc = copy.deepcopy(BASE)
    doc[section].update(changes)
    return doc


CHECKS = [
    (with_("cluster", num_workers=0), "num_workers must be > 0"),
    (with_("cluster", num_cpus_per_worker=0), "num_cpus_per_worker must be > 0"),
    (with_("cluster", object_store_memory_gb=0.0), "object_store_memory_gb must be > 0"),
    (with_("cluster", num_gpus_per_worker=-0.5), "num_gpus_per_worker (-0.5) must be >= 0"),
    (with_("cluster", num_gpus_per_worker=-1.0), "num_gpus_per_worker (-1) must be >= 0"),
    (with_("algorithm", algorithm="ppo"),
     'algorithm (ppo) must be one of ["PPO", "SAC", "DQN", "IMPALA", "APE_X"]'),
    (with_("algorithm", framework="TensorFlow"), "framework (TensorFlow) must be 'torch' or 'tensorflow'"),
    (with_("resources", num_envs_per_worker=0), "num_envs_per_worker must be > 0"),
    (with_("resources", rollout_fragment_length=0), "rollout_fragment_length must be > 0"),
    (with_("resources", train_batch_size=0, sgd_minibatch_size=0), "train_batch_size must be > 0"),
    (with_("resources", sgd_minibatch_size=129), "sgd_minibatch_size (129) must be in (0, train_batch_size=128]"),
    (with_("resources", sgd_minibatch_size=0), "sgd_minibatch_size (0) must be in (0, train_batch_size=128]"),
    (with_("resources", num_sgd_iter=0), "num_sgd_iter must be > 0"),
    (with_("fault_tolerance", checkpoint_interval_s=0, checkpoint_dir=""), "checkpoint_interval_s must be > 0"),
    (with_("fault_tolerance", checkpoint_dir=""), "checkpoint_dir must not be empty"),
    ({**with_("cluster", num_workers=0), "algorithm": {"algorithm": "X"}}, "num_workers must be > 0"),
]


@pytest.mark.parametrize("doc,message", CHECKS)
def test_each_check_from_a_dict_and_from_a_toml_file(tmp_path, doc, message):
    with pytest.raises(ValueError) as e:
        DistributedRunner(doc)
    assert e.value.args == (message,)
    path = tmp_path / "train.toml"
    path.write_text(toml_text(doc))
    tomllib.loads(path.read_text())  # the test's own document is valid TOML
    with pytest.raises(ValueError) as e:
        DistributedRunner.from_toml_file(str(path))
    escaped = message.replace('"', '\\"')
    assert e.value.args == (f'Validation("{escaped}")',)


@pytest.mark.parametrize("section,changes", [
    ("resources", {"sgd_minibatch_size": 128}), ("fault_tolerance", {"max_retries": 0, "keep_checkpoints_num": 0}),
    ("cluster", {"num_gpus_per_worker": -0.0}), ("cluster", {"num_gpus_per_worker": 0.5, "cluster_address": "ray://x"}),
])
def test_valid_edges_build_a_runner(section, changes):
    assert repr(DistributedRunner(with_(section, **changes))) == "DistributedRunner(workers=4, algo=PPO, batch=128)"


def test_toml_non_finite_values(tmp_path):
    path = tmp_path / "c.toml"
    for value, shown in [(math.inf, "inf"), (math.nan, "NaN")]:
        path.write_text(toml_text(with_("cluster", num_gpus_per_worker=value)))
        with pytest.raises(ValueError) as e:
            DistributedRunner.from_toml_file(str(path))
        assert e.value.args == (f'Validation("num_gpus_per_worker ({shown}) must be >= 0")',)
    path.write_text(toml_text(with_("cluster", object_store_memory_gb=math.nan)))
    assert DistributedRunner.from_toml_file(str(path))  # a NaN memory size compares false and passes


@pytest.mark.parametrize("doc,needle", [
    ({}, "missing field `cluster`"),
    (with_("cluster", num_workers=True), "invalid type: boolean `true`"),
    (with_("cluster", num_workers=4.0), "invalid type: floating point"),
    (with_("cluster", num_workers=-1), "invalid value: integer `-1`"),
    (with_("algorithm", framework=None), "invalid type: null"),
    ({**BASE, "cluster": [4, 2]}, "struct ClusterConfig with 5 elements"),
    ({k: v for k, v in BASE.items() if k != "fault_tolerance"}, "missing field `fault_tolerance`"),
])
def test_reading_failures_are_invalid_config(doc, needle):
    with pytest.raises(ValueError) as e:
        DistributedRunner(doc)
    assert e.value.args[0].startswith("invalid config: ") and needle in e.value.args[0]


def test_reading_rules_defaults_nulls_arrays_and_unknown_keys():
    doc = copy.deepcopy(BASE)
    doc["cluster"] = [4, 2, 0.5, None, 16.0]
    doc["algorithm"].update(hparams={"lr": 0.001, "layers": [64, 64], "extra": {"x": True}}, unknown=1)
    doc["resources"]["lr_schedule"] = [(0, 0.001), (100, 0.01)]
    doc["fault_tolerance"]["lr_schedule"] = "ignored"
    doc[1] = "a key that matches no field"
    assert repr(DistributedRunner(doc)) == "DistributedRunner(workers=4, algo=PPO, batch=128)"
    doc["resources"]["lr_schedule"] = None
    assert DistributedRunner(doc)


def test_dict_values_json_cannot_carry_raise_its_own_errors():
    with pytest.raises(TypeError):
        DistributedRunner({"cluster": {1, 2}})
    with pytest.raises(TypeError):
        DistributedRunner([BASE])
    with pytest.raises(ValueError) as e:
        DistributedRunner(with_("cluster", object_store_memory_gb=math.nan))
    assert e.value.args[0].startswith("invalid config: ")


def test_toml_files_unreadable_and_malformed(tmp_path):
    with pytest.raises(ValueError) as e:
        DistributedRunner.from_toml_file(str(tmp_path / "missing.toml"))
    assert e.value.args[0].startswith('Io("')
    bad = tmp_path / "bad.toml"
    bad.write_bytes(b"[cluster]\nnum_workers = \xff\n")
    with pytest.raises(ValueError) as e:
        DistributedRunner.from_toml_file(str(bad))
    assert e.value.args[0].startswith('Io("')
    bad.write_text("[cluster\n")
    with pytest.raises(ValueError) as e:
        DistributedRunner.from_toml_file(str(bad))
    assert e.value.args[0].startswith('Toml("TOML parse error at line 1')
    with pytest.raises(TypeError):
        DistributedRunner.from_toml_file(tmp_path / "x.toml")


def test_toml_reading_bom_inline_tables_dates_and_positions(tmp_path):
    path = tmp_path / "c.toml"
    rest = {k: v for k, v in BASE.items() if k != "algorithm"}
    text = ('algorithm = { algorithm = "PPO", hparams = { when = 2024-01-02T03:04:05Z, at = 03:04:05 } }\n'
            + toml_text(rest))
    path.write_bytes(b"\xef\xbb\xbf" + text.encode())
    assert DistributedRunner.from_toml_file(str(path))
    path.write_text(toml_text(with_("cluster", num_workers=-1)))
    with pytest.raises(ValueError) as e:
        DistributedRunner.from_toml_file(str(path))
    assert re.match(r'Toml\("TOML parse error at line 2, column \d+\\n', e.value.args[0])


# ---- checkpoints and metrics ----

def test_checkpoint_round_trip_and_text():
    text = py_save_checkpoint(7, b"\x01\x02", b"", [3])
    now = int(time.time() * 1000)
    doc = json.loads(text)
    assert list(doc) == ["iteration", "policy_state", "optimizer_state", "rng_state", "metrics_history",
                         "timestamp_ms"]
    assert doc["metrics_history"] == [] and abs(doc["timestamp_ms"] - now) < 5000
    assert text == ('{"iteration":7,"policy_state":[1,2],"optimizer_state":[],"rng_state":[3],"metrics_history":[],'
                    f'"timestamp_ms":{doc["timestamp_ms"]}}}')
    assert py_load_checkpoint(text) == (7, b"\x01\x02")
    assert py_load_checkpoint(" " + text.replace(",", ", ") + "\n") == (7, b"\x01\x02")


BASE_CP = {"iteration": 3, "policy_state": [1, 2, 255], "optimizer_state": [], "rng_state": [],
           "metrics_history": [], "timestamp_ms": 123}
METRIC = {"step": 1, "episode_reward_mean": 1.0, "episode_len_mean": 2, "policy_loss": 0.5, "value_loss": 0.5,
          "entropy": 0.1, "fps": 100.0}


@pytest.mark.parametrize("change,needle", [
    ({"timestamp_ms": None}, "invalid type: null"),
    ({"policy_state": "AQI="}, "invalid type: string"),
    ({"policy_state": [256]}, "256"),
    ({"iteration": -1}, "-1"),
    ({"iteration": 1.0}, "floating point"),
    ({"metrics_history": [{k: v for k, v in METRIC.items() if k != "fps"}]}, "missing field `fps`"),
    ({"metrics_history": [[1, 2.0]]}, "struct StepMetrics with 7 elements"),
])
def test_checkpoint_reader_refusals(change, needle):
    doc = {**BASE_CP, **change}
    with pytest.raises(ValueError) as e:
        py_load_checkpoint(json.dumps(doc))
    assert needle in e.value.args[0]


def test_checkpoint_reader_missing_keys_extra_keys_and_trailing_values():
    doc = dict(BASE_CP)
    del doc["rng_state"]
    with pytest.raises(ValueError) as e:
        py_load_checkpoint(json.dumps(doc))
    assert "missing field `rng_state`" in e.value.args[0]
    assert py_load_checkpoint(json.dumps({**BASE_CP, "note": "x"})) == (3, bytes([1, 2, 255]))
    assert py_load_checkpoint(json.dumps(list(BASE_CP.values()))) == (3, bytes([1, 2, 255]))
    with pytest.raises(ValueError):
        py_load_checkpoint(json.dumps(BASE_CP) + " {}")
    with pytest.raises(ValueError):
        py_load_checkpoint(json.dumps(BASE_CP).replace('"iteration":', '"iteration": 1, "iteration":'))


def test_nan_metrics_written_as_null_read_back():
    metrics = json.loads(py_serialize_metrics(5, float("nan"), float("inf"), 0, 0, 0))
    assert metrics == {"step": 5, "episode_reward_mean": None, "episode_len_mean": 0.0, "policy_loss": None,
                       "value_loss": 0.0, "entropy": 0.0, "fps": 0.0}
    assert py_serialize_metrics(5, 1.5, 0, 0, 0, 0) == ('{"step":5,"episode_reward_mean":1.5,"episode_len_mean":0.0,'
                                                         '"policy_loss":0.0,"value_loss":0.0,"entropy":0.0,"fps":0.0}')
    doc = {**BASE_CP, "metrics_history": [metrics, METRIC]}
    assert py_load_checkpoint(json.dumps(doc)) == (3, bytes([1, 2, 255]))


@pytest.mark.parametrize("args,exc", [
    ((-1, b"", b"", b""), OverflowError), ((1.0, b"", b"", b""), TypeError), ((1, "ab", b"", b""), TypeError),
    ((1, [256], b"", b""), OverflowError), ((1, [1, "x"], b"", b""), TypeError), ((1, 5, b"", b""), TypeError),
])
def test_save_checkpoint_argument_errors(args, exc):
    with pytest.raises(exc):
        py_save_checkpoint(*args)


def test_large_policy_state_round_trips():
    state = bytes(range(256)) * 4096
    assert py_load_checkpoint(py_save_checkpoint(1, bytearray(state), b"", b""))[1] == state
