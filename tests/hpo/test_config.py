"""Reading the search configuration: the runner's constructor is the reader's only door, so the tables go through
HPORunner and look at the outcome through repr, the message, or the arguments a fake study package receives."""
import copy
import json

import pytest

from kelvo_zudar._native import hpo


def base():
    return {
        "study": {"study_name": "s1", "direction": "minimize"},
        "search_space": {"x": {"type": "uniform", "low": 0, "high": 1}},
        "objective": {"type": "single", "direction": "minimize"},
        "hpo": {"n_trials": 20, "n_jobs": 2},
    }


def with_(path, value):
    cfg = base()
    node = cfg
    *parents, last = path.split(".")
    for p in parents:
        node = node[p]
    if value is KeyError:
        del node[last]
    else:
        node[last] = value
    return cfg


def error_of(cfg):
    with pytest.raises(ValueError) as e:
        hpo.HPORunner(cfg)
    (text,) = e.value.args
    assert text.startswith("invalid config: ") and " at line 1 column " in text
    return text[len("invalid config: "):text.rindex(" at line ")]


def test_repr_and_run_section_defaults():
    assert repr(hpo.HPORunner(base())) == "HPORunner(study=s1, n_trials=20, n_jobs=2)"
    assert repr(hpo.HPORunner(with_("hpo", {}))) == "HPORunner(study=s1, n_trials=50, n_jobs=1)"
    assert repr(hpo.HPORunner(with_("hpo", KeyError))) == "HPORunner(study=s1, n_trials=0, n_jobs=0)"
    assert repr(hpo.HPORunner(with_("hpo", [7]))) == "HPORunner(study=s1, n_trials=7, n_jobs=1)"
    assert str(hpo.HPORunner(with_("study.study_name", 'a "b"'))) == 'HPORunner(study=a "b", n_trials=20, n_jobs=2)'


@pytest.mark.parametrize("path, value", [
    ("study.sampler", {"sampler_type": "tpe", "seed": None, "n_startup_trials": 3}),
    ("study.sampler", {"sampler_type": 3}),
    ("study.sampler", {"sampler_type": "random", "n_startup_trials": "ignored"}),
    ("study.pruner", {"pruner_type": "none", "anything": [1, {"x": None}]}),
    ("study.pruner", {"pruner_type": "successive_halving_pruner", "reduction_factor": 2}),
    ("study.pruner", {"pruner_type": "hyperband", "min_resource": "ignored for hyperband"}),
    ("study.pruner", {"pruner_type": 1}),
    ("study.storage", None),
    ("study.load_if_exists", True),
    ("study.direction", {"maximize": None}),
    ("objective.timeout_seconds", None),
    ("objective.resource_name", "sharpe"),
    ("objective", {"type": "multi", "directions": []}),
    ("objective", {"type": 1, "directions": ["minimize", {"maximize": None}]}),
    ("hpo.timeout_seconds", None),
    ("hpo.n_trial", -5),  # misspelt: ignored, the default stays
    ("search_space", {}),
    ("search_space.y", ["int_uniform", 1, 5]),
    ("study", ["s1", "maximize", {"sampler_type": "grid"}, {"pruner_type": "nop"}, None]),
    ("study", ["s1", "maximize", {"sampler_type": "grid"}, {"pruner_type": "nop"}, "sqlite://", False]),
])
def test_documents_that_read(path, value):
    hpo.HPORunner(with_(path, value))


@pytest.mark.parametrize("path, value, message", [
    ("study", KeyError, "missing field `study`"),
    ("hpo", None, "invalid type: null, expected struct HPORunConfig"),
    ("study.sampler", None, "invalid type: null, expected struct SamplerConfig"),
    ("study.pruner", None, "invalid type: null, expected struct PrunerConfig"),
    ("study.sampler", {"seed": 1}, "missing field `sampler_type`"),
    ("study.sampler", {"sampler_type": "TPE"},
     "unknown variant `TPE`, expected one of `tpe`, `random`, `cma_es`, `grid`"),
    ("study.sampler", ["tpe"], "invalid type: sequence, expected struct SamplerConfig"),
    ("study.pruner", {"pruner_type": 4}, "invalid value: integer `4`, expected variant index 0 <= i < 4"),
    ("study.pruner", {"pruner_type": "Median"},
     "unknown variant `Median`, expected one of `median`, `median_pruner`, `hyperband`, `hyperband_pruner`, "
     "`successive_halving`, `successive_halving_pruner`, `none`, `nop`, `nop_pruner`"),
    ("study.direction", "Minimize", "unknown variant `Minimize`, expected `minimize` or `maximize`"),
    ("study.direction", {"maximize": 1}, "invalid type: integer `1`, expected unit variant"),
    ("study.load_if_exists", "yes", 'invalid type: string "yes", expected a boolean'),
    ("study.sampler", {"sampler_type": "tpe", "seed": -1}, "invalid value: integer `-1`, expected u64"),
    ("study", ["s1", "maximize", {"sampler_type": "grid"}, {"pruner_type": "nop"}],
     "invalid length 4, expected struct StudyConfig with 6 elements"),
    ("objective", {"type": "single", "directions": ["minimize"]}, "missing field `direction`"),
    ("objective", {"type": "Single", "direction": "minimize"},
     "unknown variant `Single`, expected `single` or `multi`"),
    ("objective", {"type": 2, "direction": "minimize"},
     "invalid value: integer `2`, expected variant index 0 <= i < 2"),
    ("hpo.n_trials", 10.0, "invalid type: floating point `10.0`, expected u64"),
    ("hpo.n_trials", -1, "invalid value: integer `-1`, expected u64"),
    ("hpo", [1, 2, None, False, 5], "invalid length 5, expected struct HPORunConfig with 4 elements"),
    ("hpo.timeout_seconds", float("inf"), "syntax error while parsing value - invalid literal"),
    ("search_space", [], "invalid type: sequence, expected a map"),
    ("search_space.x", {"type": "uniform", "low": "0", "high": 1}, 'invalid type: string "0", expected f64'),
])
def test_documents_that_do_not_read(path, value, message):
    assert error_of(with_(path, value)).startswith(message)


def test_duplicate_key_is_refused_at_its_position():
    # json.dumps never repeats a key, but a str subclass can: two keys that print the same text.
    class Key(str):
        def __hash__(self):
            return id(self)

        def __eq__(self, other):
            return self is other

    cfg = base()
    cfg["hpo"] = {Key("n_trials"): 1, Key("n_trials"): 2}
    text = json.dumps(cfg)
    col = text.index('"n_trials"', text.index('"n_trials"') + 1) + len('"n_trials"')
    with pytest.raises(ValueError) as e:
        hpo.HPORunner(cfg)
    assert e.value.args == (f"invalid config: duplicate field `n_trials` at line 1 column {col}",)


def test_constructor_refusals_before_reading():
    with pytest.raises(TypeError) as e:
        hpo.HPORunner([base()])
    assert e.value.args[0].startswith("argument 'config': ")
    with pytest.raises(TypeError):  # json.dumps' own error, unchanged
        hpo.HPORunner(with_("hpo.extra", {1, 2}))
    deep = {}
    for _ in range(130):
        deep = {"k": deep}
    assert error_of(with_("hpo.extra", deep)) == "recursion limit exceeded"
    assert error_of({}) == "missing field `study`"


def test_storage_text_is_never_shown():
    secret = "postgresql://user:hunter2@127.0.0.1/db"
    runner = hpo.HPORunner(with_("study.storage", secret))
    assert secret not in repr(runner) and "hunter2" not in repr(runner)
    bad = copy.deepcopy(base())
    bad["study"]["storage"] = secret
    bad["hpo"]["n_jobs"] = -1
    assert "hunter2" not in error_of(bad)
