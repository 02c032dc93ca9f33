"""Sampler and pruner settings handed to ``OptunaHPO``; the runner builds both with their defaults."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional


@dataclass
class SamplerConfig:
    """A TPE sampler with 10 start-up trials unless told otherwise; ``seed`` None means no fixed seed."""

    sampler_type: str = "tpe"
    n_startup_trials: int = 10
    n_warmup_steps: int = 0
    seed: Optional[int] = None

    def build(self):
        import optuna

        kind = self.sampler_type
        if kind == "tpe":
            return optuna.samplers.TPESampler(n_startup_trials=self.n_startup_trials, seed=self.seed)
        if kind == "random":
            return optuna.samplers.RandomSampler(seed=self.seed)
        if kind == "cma_es":
            return optuna.samplers.CmaEsSampler(seed=self.seed)
        raise ValueError(f"unsupported sampler type: {kind!r}")


@dataclass
class PrunerConfig:
    """A median pruner with 5 start-up trials and no warm-up steps unless told otherwise."""

    pruner_type: str = "median"
    n_startup_trials: int = 5
    n_warmup_steps: int = 0
    reduction_factor: float = 3.0
    min_resource: int = 1

    def build(self):
        import optuna

        kind = self.pruner_type
        if kind in ("median", "median_pruner"):
            return optuna.pruners.MedianPruner(n_startup_trials=self.n_startup_trials,
                                               n_warmup_steps=self.n_warmup_steps)
        if kind in ("hyperband", "hyperband_pruner"):
            return optuna.pruners.HyperbandPruner(reduction_factor=int(self.reduction_factor))
        if kind in ("successive_halving", "successive_halving_pruner"):
            return optuna.pruners.SuccessiveHalvingPruner(min_resource=self.min_resource,
                                                          reduction_factor=int(self.reduction_factor))
        if kind in ("none", "nop", "nop_pruner"):
            return optuna.pruners.NopPruner()
        raise ValueError(f"unsupported pruner type: {kind!r}")
