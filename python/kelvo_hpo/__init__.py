"""The study package behind ``kelvo_zudar._native.hpo.HPORunner``: runs a hyper-parameter search on optuna.

The runner reaches it only by module name: ``kelvo_hpo.types`` (``SamplerConfig``, ``PrunerConfig``) and
``kelvo_hpo.optuna_runner`` (``OptunaHPO``). optuna is imported when a study is built, not on import.
"""

__all__ = ["optuna_runner", "types"]
