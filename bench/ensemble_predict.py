"""Ensemble decision throughput from Python.

- EnsembleManager.predict (soft vote) with 5 and 20 trivial models, side by side with the reference: a plain Python
  loop calling the same models with the same argument dict and computing the same soft vote. The native overhead is
  predict's time minus the models' own calls (timed alone), quoted as a share of the reference's total.
- StackingEnsemble.predict with 10 models and 64 observation values (beside the same ensemble whose meta-model has
  no weight rows); the meta-model's own work is timed natively in bench/native/bench_ensemble_meta.cpp.
- Bytes per history record with 10 models (resident memory growth over many decisions).
One line per figure: name, operations, seconds, ops/s."""
import gc
import math
import time

from _report import report

from kelvo_zudar._native import ensemble

ANSWERS = [{"action_type": "buy", "confidence": 0.7}, {"action_type": "sell", "confidence": 0.6},
           {"action_type": "hold", "confidence": 0.9}]


def make_models(n):
    out = []
    for i in range(n):
        answer = ANSWERS[i % 3]
        out.append(lambda obs, answer=answer: answer)
    return out


def reference_soft_vote(models, obs):
    # The observation's lists are read once per decision; every model gets its own dict and list copies.
    market, technical, timef = obs.market_features, obs.technical_indicators, obs.time_features
    buy = sell = hold = 0.0
    for model in models:
        answer = model({"market_features": market[:], "technical_indicators": technical[:],
                        "time_features": timef[:]})
        kind = answer.get("action_type")
        c = min(max(float(answer.get("confidence", 0.5)), 0.0), 1.0)
        rest = (1.0 - c) / 2.0
        buy += c if kind in ("buy", "Buy") else rest
        sell += c if kind in ("sell", "Sell") else rest
        hold += c if kind not in ("buy", "Buy", "sell", "Sell") else rest
    n = len(models)
    buy, sell, hold = buy / n, sell / n, hold / n
    if buy >= sell and buy >= hold:
        return "buy", buy
    if sell >= hold and sell >= buy:
        return "sell", sell
    return "hold", max(buy, sell, hold)


def timed(fn, n, rounds=5):
    """The best of `rounds` runs of n calls (the machine is shared: the best run is the least disturbed)."""
    best = math.inf
    for _ in range(rounds):
        gc.collect()
        t0 = time.perf_counter()
        for _ in range(n):
            fn()
        best = min(best, time.perf_counter() - t0)
    return best


def bench_manager(n_models, decisions):
    models = make_models(n_models)
    obs = ensemble.Observation([0.1] * 8, [0.2] * 4, [0.3] * 2)
    mgr = ensemble.EnsembleManager(ensemble.SoftVoteStrategy())
    for i, m in enumerate(models):
        mgr.register_model(m, f"m{i}", ensemble.ModelType.PPO)
    arg = obs.to_dict()
    t_ours = timed(lambda: mgr.predict(obs, 0), decisions)
    t_ref = timed(lambda: reference_soft_vote(models, obs), decisions)
    t_calls = timed(lambda: [m(arg) for m in models], decisions)
    report(f"ensemble.EnsembleManager.predict soft vote, {n_models} models", decisions, t_ours)
    report(f"reference Python loop + soft vote, {n_models} models", decisions, t_ref)
    report(f"  model answers through predict, {n_models} models", decisions * n_models, t_ours)
    overhead = max(t_ours - t_calls, 0.0) / decisions
    print(f"  native overhead per decision {overhead * 1e6:.2f} us = {100 * overhead * decisions / t_ref:.1f} % "
          f"of the reference's {t_ref / decisions * 1e6:.2f} us", flush=True)


def bench_stacking(decisions):
    models = make_models(10)
    base = [(m, f"m{i}", ensemble.ModelType.SAC) for i, m in enumerate(models)]
    obs = ensemble.Observation([0.01 * i for i in range(40)], [0.5] * 16, [0.25] * 8)
    n_features = 4 * 10 + 32
    rows = [[0.01 * (j + k) for j in range(n_features)] for k in range(3)]
    full = ensemble.StackingEnsemble(base, ensemble.MetaModel.with_weights(rows, [0.0, 0.1, 0.2]))
    bare = ensemble.StackingEnsemble(base, ensemble.MetaModel.with_weights([], [0.0, 0.1, 0.2]))
    t_full = timed(lambda: full.predict(obs), decisions)
    t_bare = timed(lambda: bare.predict(obs), decisions)
    report("ensemble.StackingEnsemble.predict, 10 models, 64 values", decisions, t_full)
    report("  same without weight rows", decisions, t_bare)
    print(f"  {t_full / decisions * 1e6:.2f} us per decision; the meta-model's own work is timed natively "
          f"(bench/native/bench_ensemble_meta.cpp)", flush=True)


def resident_bytes():
    with open("/proc/self/statm") as f:
        pages = int(f.read().split()[1])
    import resource
    return pages * resource.getpagesize()


def bench_history(decisions):
    mgr = ensemble.EnsembleManager(ensemble.HardVoteStrategy())
    for i, m in enumerate(make_models(10)):
        mgr.register_model(m, f"model-{i}", ensemble.ModelType.PPO)
    obs = ensemble.Observation([0.1] * 8, [], [])
    for _ in range(1000):  # warm the allocator
        mgr.predict(obs, 0)
    gc.collect()
    before = resident_bytes()
    t0 = time.perf_counter()
    for i in range(decisions):
        mgr.predict(obs, i)
    seconds = time.perf_counter() - t0
    grown = resident_bytes() - before
    report("ensemble history growth, 10 models", decisions, seconds)
    print(f"  about {grown / decisions:.0f} bytes per history record (10 predictions each)", flush=True)


if __name__ == "__main__":
    bench_manager(5, 50_000)
    bench_manager(20, 15_000)
    bench_stacking(20_000)
    bench_history(100_000)
