"""Checkpoint text for 10 MB policy states (py_save_checkpoint / py_load_checkpoint beside json.dumps(list(b)) and
bytes(json.loads(s))), and reading a typical configuration file with DistributedRunner.from_toml_file."""
import json
import os
import tempfile
import time

from _report import report, report_ratio

from kelvo_zudar.distributed import DistributedRunner, py_load_checkpoint, py_save_checkpoint

STATE = os.urandom(10 * 1024 * 1024)
CONFIG = """[cluster]
num_workers = 8
num_cpus_per_worker = 4
num_gpus_per_worker = 0.5
object_store_memory_gb = 32.0

[algorithm]
algorithm = "PPO"
framework = "torch"
[algorithm.hparams]
lr = 0.0003
gamma = 0.99
layers = [256, 256]

[resources]
num_envs_per_worker = 4
rollout_fragment_length = 200
train_batch_size = 16000
sgd_minibatch_size = 512
num_sgd_iter = 10
lr_schedule = [[0, 0.0003], [1000000, 0.0001]]

[fault_tolerance]
max_retries = 3
checkpoint_interval_s = 600
checkpoint_dir = "/checkpoints/run-1"
checkpoint_at_end = true
keep_checkpoints_num = 5
"""


def best(fn, runs=3):
    out, secs = None, float("inf")
    for _ in range(runs):
        t0 = time.perf_counter()
        out = fn()
        secs = min(secs, time.perf_counter() - t0)
    return out, secs


def main():
    text, save = best(lambda: py_save_checkpoint(1, STATE, b"", b""))
    _, dumps = best(lambda: json.dumps(list(STATE)))
    report("py_save_checkpoint (10 MB policy state)", 1, save)
    report("json.dumps(list(b)) (10 MB)", 1, dumps)
    report_ratio("save speed-up vs json.dumps(list(b))", dumps / save)
    ref_text = json.dumps(list(STATE))
    _, load = best(lambda: py_load_checkpoint(text))
    _, loads = best(lambda: bytes(json.loads(ref_text)))
    report("py_load_checkpoint (10 MB policy state)", 1, load)
    report("bytes(json.loads(s)) (10 MB)", 1, loads)
    report_ratio("load speed-up vs bytes(json.loads(s))", loads / load)

    with tempfile.NamedTemporaryFile("w", suffix=".toml", delete=False) as f:
        f.write(CONFIG)
    n = 5000
    t0 = time.perf_counter()
    for _ in range(n):
        DistributedRunner.from_toml_file(f.name)
    secs = time.perf_counter() - t0
    os.unlink(f.name)
    report("DistributedRunner.from_toml_file (typical file)", n, secs)
    print(f"{'from_toml_file, microseconds per file':<58} {'':>9} {'':>10} {secs / n * 1e6:>13.1f} us")


if __name__ == "__main__":
    main()
