"""Kernel SHAP from Python, side by side with the PyPI `shap` package's KernelExplainer (a bench extra).

Ours gets the per-row predictor, shap its batched form, both the same background means. At M = 8 (every
coalition, n_samples 256) and M = 16 (n_samples 2,048): explanations per second of both, and at M = 8 the largest
attribution difference relative to the largest |attribution|. At M = 40 with n_samples 1,000: one explanation's time
beside the model's own time for the same number of calls, and the peak memory growth of the call (measured in a
fresh interpreter that imports only kelvo_zudar). One line per figure: name, operations, seconds, ops/s."""
import math
import os
import subprocess
import sys
import time

from _report import report

from kelvo_zudar._native import explain


def weights(m):
    return [math.sin(1.3 * j + 0.4) for j in range(m)]


def make_models(m):
    import numpy as np
    w = weights(m)
    wn = np.array(w)

    def per_row(v):
        return [sum(a * b for a, b in zip(w, v)) + v[0] * v[1] + math.tanh(v[2])]

    def batch(x):
        x = np.asarray(x, dtype=float)
        return x @ wn + x[:, 0] * x[:, 1] + np.tanh(x[:, 2])

    return per_row, batch


def side_by_side(m, n_samples, repeats):
    import numpy as np
    import shap
    per_row, batch = make_models(m)
    background = [[math.cos(i + j) for j in range(m)] for i in range(20)]
    means = np.mean(np.array(background), axis=0)
    x = [0.5 + 0.1 * j for j in range(m)]
    ours = explain.KernelSHAP(per_row, background, n_samples)
    t0 = time.perf_counter()
    for _ in range(repeats):
        phi = ours.compute_shap(x)
    t_ours = time.perf_counter() - t0
    reference = shap.KernelExplainer(batch, means.reshape(1, -1))
    t0 = time.perf_counter()
    for _ in range(repeats):
        ref = reference.shap_values(np.array(x), nsamples=n_samples, silent=True)
    t_ref = time.perf_counter() - t0
    report(f"explain.KernelSHAP.compute_shap M={m} n_samples={n_samples}", repeats, t_ours)
    report(f"shap.KernelExplainer.shap_values M={m} nsamples={n_samples}", repeats, t_ref)
    scale = max(abs(v) for v in ref)
    diff = max(abs(a - b) for a, b in zip(phi, ref)) / scale
    print(f"  ours is {t_ref / t_ours:.1f}x faster; largest difference {diff:.2e} of the largest |attribution|",
          flush=True)


WIDE = r"""
import math, resource, sys, time
sys.path.insert(0, sys.argv[1])
from kelvo_zudar._native import explain
m = 40
w = [math.sin(1.3 * j + 0.4) for j in range(m)]
def per_row(v):
    return [sum(a * b for a, b in zip(w, v)) + v[0] * v[1] + math.tanh(v[2])]
k = explain.KernelSHAP(per_row, [[math.cos(i + j) for j in range(m)] for i in range(20)], 1000)
x = [0.5 + 0.1 * j for j in range(m)]
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t0 = time.perf_counter(); k.compute_shap(x); t_call = time.perf_counter() - t0
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
rows = [x] * 1002
t0 = time.perf_counter()
for r in rows:
    per_row(list(r))
t_model = time.perf_counter() - t0
print(t_call, t_model, grown, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


def wide():
    here = os.path.dirname(os.path.abspath(__file__))
    python_dir = os.path.join(os.path.dirname(here), "python")
    out = subprocess.run([sys.executable, "-c", WIDE, python_dir], capture_output=True, text=True, check=True)
    t_call, t_model, grown_kib, peak_kib = out.stdout.split()
    t_call, t_model = float(t_call), float(t_model)
    report("explain.KernelSHAP.compute_shap M=40 n_samples=1000", 1, t_call)
    print(f"  {1000 * (t_call - t_model):.1f} ms beyond the model's own {1000 * t_model:.1f} ms; "
          f"peak memory grew {int(grown_kib) / 1024:.1f} MB during the call (process peak "
          f"{int(peak_kib) / 1024:.1f} MB)", flush=True)


if __name__ == "__main__":
    try:
        import shap  # noqa: F401
    except ImportError:
        print("shap is not installed (bash scripts/bench.sh installs the bench extras)", flush=True)
    else:
        side_by_side(8, 256, 20)
        side_by_side(16, 2048, 5)
    wide()
