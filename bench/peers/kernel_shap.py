"""Kernel SHAP from Python beside PyPI `shap`'s KernelExplainer (bench/peers/requirements.txt, installed into their
own venv by `bash scripts/bench.sh --peers`): accuracy against exact Shapley values, and time.

Workload: a model with M features that is additive plus one pairwise interaction per neighbouring pair,
f(v) = sum_j a_j v_j + sum_j b_j v_j v_(j+1 mod M), with seeded coefficients; one observation x and 20 background
rows (both seeded). Ours gets the per-row predictor (one call per coalition, a list in, a one-item list out) and the
20 rows; shap gets the same model over a matrix and the rows' column means as its one background row, so both explain
f(x) - f(means) against the same base. Both get the same coalition budget: n_samples = nsamples = N, at M = 16 and
M = 40 (N = 1,000 and 4,000), and shap runs with `l1_reg=False` (its default keeps only 10 features by design,
which is not an accuracy figure).

Answer check: the exact Shapley values of this model at x (closed form for a game with pairwise terms: a_j d_j to
feature j, and for each product term b v_i v_k, b (m_k d_i + d_i d_k / 2) to i and b (m_i d_k + d_i d_k / 2) to k,
with m the means and d = x - m). Each side prints its largest attribution error relative to the largest |exact
value|; both must give the efficiency total sum(phi) = f(x) - f(means) (asserted). Time: the best of a few
interleaved rounds of one explanation each; the ratio above 1 means we are faster. The error ratio is shap's error
over ours (above 1: ours is closer to the exact values).
"""

import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.append(os.path.join(HERE, "..", "..", "python"))

from _report import report, report_ratio, timed  # noqa: E402

from kelvo_zudar._native import explain  # noqa: E402

try:
    import numpy as np
    import shap
except ImportError:  # pragma: no cover - the peers venv has them
    shap = None

SEED = 44
ROUNDS = 3
CASES = [(16, 1000), (16, 4000), (40, 1000), (40, 4000)]


def problem(m):
    rng = random.Random(SEED + m)
    a = [rng.uniform(-1, 1) for _ in range(m)]
    b = [rng.uniform(-0.5, 0.5) for _ in range(m)]
    background = [[rng.gauss(0, 1) for _ in range(m)] for _ in range(20)]
    x = [rng.gauss(0, 1) for _ in range(m)]
    return a, b, background, x


def exact_shapley(a, b, means, x):
    m = len(x)
    d = [x[j] - means[j] for j in range(m)]
    phi = [a[j] * d[j] for j in range(m)]
    for i in range(m):
        k = (i + 1) % m
        phi[i] += b[i] * (means[k] * d[i] + d[i] * d[k] / 2)
        phi[k] += b[i] * (means[i] * d[k] + d[i] * d[k] / 2)
    return phi


def run(m, n):
    a, b, background, x = problem(m)
    means = [sum(col) / len(background) for col in zip(*background)]
    exact = exact_shapley(a, b, means, x)

    def per_row(v):
        return [sum(a[j] * v[j] for j in range(m)) + sum(b[j] * v[j] * v[(j + 1) % m] for j in range(m))]

    an, bn = np.array(a), np.array(b)

    def batched(v):
        v = np.asarray(v, dtype=float)
        return v @ an + (v * np.roll(v, -1, axis=1)) @ bn

    ours = explain.KernelSHAP(per_row, background, n)
    peer = shap.KernelExplainer(batched, np.array([means]))
    xa = np.array(x)
    t_ours = t_peer = float("inf")
    for _ in range(ROUNDS):
        t, phi = timed(ours.compute_shap, x)
        t_ours = min(t_ours, t)
        t, ref = timed(lambda: peer.shap_values(xa, nsamples=n, l1_reg=False, silent=True))
        t_peer = min(t_peer, t)
    ref = [float(v) for v in np.ravel(ref)]
    total = per_row(x)[0] - per_row(means)[0]
    assert abs(sum(phi) - total) < 1e-9 * max(1.0, abs(total)), "ours breaks efficiency"
    assert abs(sum(ref) - total) < 1e-6 * max(1.0, abs(total)), "shap breaks efficiency"
    scale = max(abs(v) for v in exact)
    err_ours = max(abs(p - e) for p, e in zip(phi, exact)) / scale
    err_peer = max(abs(p - e) for p, e in zip(ref, exact)) / scale
    report(f"explain.KernelSHAP M={m} n_samples={n}, explanations", 1, t_ours)
    report(f"shap.KernelExplainer M={m} nsamples={n}, explanations", 1, t_peer)
    report_ratio(f"  KernelSHAP M={m} n={n} time ratio (shap / ours)", t_peer / t_ours)
    print(f"  KernelSHAP M={m} n={n} error vs exact (of max |phi|): ours {err_ours:.2e}, shap {err_peer:.2e}, "
          f"ratio {err_peer / err_ours if err_ours else float('inf'):.2f}", flush=True)


def main():
    if shap is None:
        print("kernel_shap: shap is not installed (bash scripts/bench.sh --peers makes its venv)", flush=True)
        return
    for m, n in CASES:
        run(m, n)


if __name__ == "__main__":
    main()
