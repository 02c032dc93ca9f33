"""ModelRegistry.register of 1 MB and 100 MB artifacts, side by side with the same work written in Python
(shutil.copyfile, a streamed hashlib.sha256 of the stored copy, json.dumps(indent=2) of the index, os.replace).
One line per figure: name, operations, seconds, ops/s; then the peak memory growth of the native 100 MB run, which
stays flat because the stored copy is hashed in a streamed pass. The native registry flushes the artifact and the
index to disk before renaming them into place; a third figure runs the reference with the same two os.fsync calls,
for a like-for-like comparison."""

import hashlib
import json
import os
import resource
import shutil
import sys
import tempfile
import time

from _report import report

sys.path.append(__file__.rsplit("/bench/", 1)[0] + "/python")

from kelvo_zudar._native import registry  # noqa: E402

CASES = [("1MB", 1 << 20, 40), ("100MB", 100 << 20, 4)]


def copy_durable(src, target):
    shutil.copyfile(src, target)
    fd = os.open(target, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)


def reference_register(base, name, versions, src, description, durable=False):
    """The same steps in Python: copy, hash the stored copy streamed, write the index through a temporary file."""
    version = f"1.0.{len(versions)}"
    key = f"{name}/{version}/model.bin"
    target = os.path.join(base, key)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    size = os.stat(src).st_size
    (copy_durable if durable else shutil.copyfile)(src, target)
    h = hashlib.sha256()
    with open(target, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    now = time.time_ns()
    versions.append({"name": name, "version": {"major": 1, "minor": 0, "patch": len(versions)}, "stage": "staging",
                     "metadata": {"description": description, "hyperparameters": {}, "metrics": {},
                                  "dataset_hash": None, "git_commit": None, "training_duration_secs": None,
                                  "created_at": {"secs_since_epoch": now // 10**9,
                                                 "nanos_since_epoch": now % 10**9},
                                  "author": None, "tags": {}},
                     "signature": None, "storage_uri": key, "artifact_size_bytes": size,
                     "artifact_hash": h.hexdigest()})
    index = os.path.join(base, name, "registry.json")
    with open(index + ".tmp", "w", encoding="utf-8") as f:
        f.write(json.dumps(versions, indent=2, ensure_ascii=False))
        if durable:
            f.flush()
            os.fsync(f.fileno())
    os.replace(index + ".tmp", index)


def main():
    with tempfile.TemporaryDirectory(dir=os.environ.get("KELVO_BENCH_DIR")) as tmp:
        for label, size, reps in CASES:
            src = os.path.join(tmp, f"artifact_{label}.bin")
            with open(src, "wb") as f:
                f.write(os.urandom(size))

            # The three runs take turns, one registration each, so disk and cache drift hits them alike.
            bases = {kind: os.path.join(tmp, f"{kind}_{label}") for kind in ("native", "python", "durable")}
            reg = registry.ModelRegistry(registry.LocalStorage(bases["native"]), None)
            versions = {"python": [], "durable": []}
            spent = {"native": 0.0, "python": 0.0, "durable": 0.0}
            rss_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            for _ in range(reps):
                t0 = time.perf_counter()
                reg.register("m", src, "bench")
                spent["native"] += time.perf_counter() - t0
                for kind in ("python", "durable"):
                    t0 = time.perf_counter()
                    reference_register(bases[kind], "m", versions[kind], src, "bench", durable=kind == "durable")
                    spent[kind] += time.perf_counter() - t0
            rss_growth_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - rss_before
            for b in bases.values():
                shutil.rmtree(b)
            native, python, durable = spent["native"], spent["python"], spent["durable"]

            report(f"registry.register {label} (native)", reps, native)
            report(f"registry.register {label} (python reference)", reps, python)
            report(f"registry.register {label} (python reference + fsync)", reps, durable)
            print(f"# {label}: native/reference {native / python:.2f}x, native/reference+fsync "
                  f"{native / durable:.2f}x, peak RSS growth of the native run {rss_growth_kib / 1024:.1f} MiB",
                  flush=True)
            os.remove(src)


if __name__ == "__main__":
    main()
