"""``OptunaHPO``: one optuna study over a search space given as plain dicts.

The space maps each parameter name to {"type": ..., ...} as the native runner builds it ("uniform", "log_uniform",
"int_uniform", "discrete", "choice", "categorical"). Categorical choices that optuna cannot store (lists, dicts)
are sampled by their index and handed to the objective as the choice itself. The storage text may hold a database
password: it is given to optuna and appears in no repr or message of this module.
"""

from __future__ import annotations

import math
from typing import Any, Callable, Dict, List, Sequence

_PLAIN = (type(None), bool, int, float, str)


def _by_index(choices: Sequence[Any]) -> bool:
    # optuna keeps None, bool, int, float and str; anything else goes by position. Non-finite floats too, since a
    # study's storage may not hold them.
    for c in choices:
        if not isinstance(c, _PLAIN):
            return True
        if isinstance(c, float) and not math.isfinite(c):
            return True
    return False


class OptunaHPO:
    def __init__(self, space: Dict[str, Dict[str, Any]], objective_fn: Callable[[Dict[str, Any]], Any],
                 study_name: str, directions: Sequence[str], pruner, sampler, storage: str):
        import optuna

        self._space = dict(space)
        self._objective_fn = objective_fn
        self._indexed = {name: d["type"] in ("discrete", "choice", "categorical") and _by_index(d["choices"])
                         for name, d in self._space.items()}
        storage_arg = None if storage == "None" else storage
        try:
            self._study = optuna.create_study(
                study_name=study_name,
                directions=list(directions),
                storage=storage_arg,
                sampler=sampler.build() if hasattr(sampler, "build") else sampler,
                pruner=pruner.build() if hasattr(pruner, "build") else pruner,
            )
        except Exception as exc:
            if storage_arg is None:
                raise
            # The message may quote the storage text (and its password): replace it before it travels.
            message = str(exc).replace(storage_arg, "<storage>")
            raise RuntimeError(f"could not create study: {type(exc).__name__}: {message}") from None

    def __repr__(self) -> str:
        return f"OptunaHPO(study={self._study.study_name!r}, params={len(self._space)})"

    def _suggest(self, trial, name: str, definition: Dict[str, Any]) -> Any:
        kind = definition["type"]
        if kind == "uniform":
            return trial.suggest_float(name, definition["low"], definition["high"])
        if kind == "log_uniform":
            return trial.suggest_float(name, definition["low"], definition["high"], log=True)
        if kind == "int_uniform":
            return trial.suggest_int(name, definition["low"], definition["high"], step=definition["step"])
        choices = definition["choices"]
        if self._indexed[name]:
            return choices[trial.suggest_categorical(name, list(range(len(choices))))]
        return trial.suggest_categorical(name, list(choices))

    def _objective(self, trial):
        params = {name: self._suggest(trial, name, definition) for name, definition in self._space.items()}
        result = self._objective_fn(params)
        if isinstance(result, (list, tuple)):
            return [float(v) for v in result]
        return float(result)

    def run(self, n_trials: int, n_jobs: int, timeout) -> None:
        self._study.optimize(self._objective, n_trials=n_trials, n_jobs=max(int(n_jobs), 1), timeout=timeout)

    def _params_of(self, trial) -> Dict[str, Any]:
        out = {}
        for name, value in trial.params.items():
            definition = self._space.get(name)
            if definition is not None and self._indexed.get(name):
                value = definition["choices"][value]
            out[name] = value
        return out

    def collect_results(self) -> List[Dict[str, Any]]:
        results = []
        for t in self._study.trials:
            duration = t.duration
            results.append({
                "trial_id": t.number,
                "state": t.state.name,
                "values": list(t.values) if t.values is not None else [],
                "duration_ms": int(duration.total_seconds() * 1000) if duration is not None else 0,
                "params": self._params_of(t),
            })
        return results

    @property
    def study(self):
        return self._study
