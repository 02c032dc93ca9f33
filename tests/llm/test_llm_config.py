"""Configuration dicts of make_backend / make_ollama_backend: reading, fallback, validation and their error texts."""
import decimal

import numpy as np
import pytest

from kelvo_zudar import _native

llm = _native.llm

OK = {"base_url": "http://127.0.0.1:9/v1", "api_key": "k", "model": "m"}


def entry(**changes):
    e = dict(OK)
    e.update(changes)
    return {k: v for k, v in e.items() if v is not ...}


PARSE = "config parse error: "

ERRORS = [
    ({}, ValueError, "validation: backends at least one backend is required"),
    ({"backends": []}, ValueError, "validation: backends at least one backend is required"),
    ({"backends": [entry(api_key="<set-me>")]}, ValueError,
     "validation: backends[0].api_key api_key is empty or unset placeholder"),
    ({"backends": [entry(api_key="   ")]}, ValueError,
     "validation: backends[0].api_key api_key is empty or unset placeholder"),
    ({"backends": [entry(api_key="\u3000\t")]}, ValueError,
     "validation: backends[0].api_key api_key is empty or unset placeholder"),
    ({"backends": [entry(base_url="HTTP://host")]}, ValueError,
     "validation: backends[0].base_url must start with http:// or https://, got HTTP://host"),
    ({"backends": [entry(model=" ")]}, ValueError, "validation: backends[0].model model is empty"),
    ({"backends": [entry(), entry(model="")]}, ValueError, "validation: backends[1].model model is empty"),
    ({"backends": [entry(base_url=...)]}, ValueError, PARSE + "missing field `base_url`\nin `backends`\n"),
    ({"backends": [entry(base_url=..., baseUrl="http://x")]}, ValueError,
     PARSE + "missing field `base_url`\nin `backends`\n"),
    ({"backends": [entry(api_key=..., model=...)]}, ValueError, PARSE + "missing field `api_key`\nin `backends`\n"),
    ({"backends": [entry(max_tokens=-1)]}, ValueError,
     PARSE + "invalid value: integer `-1`, expected u32\nin `backends.max_tokens`\n"),
    ({"backends": [entry(max_tokens=2**32)]}, ValueError,
     PARSE + "invalid value: integer `4294967296`, expected u32\nin `backends.max_tokens`\n"),
    ({"backends": [entry(timeout_secs=2.5)]}, ValueError,
     PARSE + "invalid type: floating point `2.5`, expected u64\nin `backends.timeout_secs`\n"),
    ({"backends": [entry(model=5)]}, ValueError, PARSE + "invalid type: integer `5`, expected a string\nin `backends.model`\n"),
    ({"backends": [entry(temperature="hot")]}, ValueError,
     PARSE + "invalid type: string \"hot\", expected f32\nin `backends.temperature`\n"),
    # the first failing key in ascending order is reported
    ({"backends": [entry(model=5, api_key=6)]}, ValueError,
     PARSE + "invalid type: integer `6`, expected a string\nin `backends.api_key`\n"),
    ({"retry": {"max_retries": "x"}, "backends": "y"}, ValueError,
     PARSE + "invalid type: string \"y\", expected a sequence\nin `backends`\n"),
    ({"backends": {"a": OK}}, ValueError, PARSE + "invalid type: map, expected a sequence\nin `backends`\n"),
    ({"backends": ["x"]}, ValueError, PARSE + "invalid type: string \"x\", expected struct BackendConfig\nin `backends`\n"),
    ({"backends": [["only-a-name"]]}, ValueError,
     PARSE + "invalid length 1, expected struct BackendConfig with 7 elements\nin `backends`\n"),
    ({"backends": [[]]}, ValueError,
     PARSE + "invalid length 1, expected struct BackendConfig with 7 elements\nin `backends`\n"),
    ({"backends": [["n", "http://h", "k"]]}, ValueError,
     PARSE + "invalid length 3, expected struct BackendConfig with 7 elements\nin `backends`\n"),
    ({"backends": [["n", "http://h", "k", "m", 1, 1.0, 1, 0]]}, ValueError,
     PARSE + "invalid length 8, expected fewer elements in array\nin `backends`\n"),
    ({"backends": [OK], "explain": {"record_decisions": 1}}, ValueError,
     PARSE + "invalid type: integer `1`, expected a boolean\nin `explain.record_decisions`\n"),
    ({"backends": [OK], "retry": [1, 2, 3, 4]}, ValueError,
     PARSE + "invalid length 4, expected fewer elements in array\nin `retry`\n"),
    ({"backends": [OK], "retry": 3}, ValueError, PARSE + "invalid type: integer `3`, expected struct RetryConfig\nin `retry`\n"),
    ({"backend": {"model": 1}, "backends": [OK]}, ValueError,
     PARSE + "invalid type: integer `1`, expected a string\nin `backend.model`\n"),
    ({"backends": [OK], "explain": {"store_path": None}}, ValueError, PARSE + "unsupported unit type"),
    ({"backends": [OK], "x": 2**63}, ValueError, PARSE + "u64 value was too large"),
    ({"backends": [OK], "x": [[], {"a": []}], "y": {"z": (1, 2)}}, TypeError,
     "unsupported type: tuple"),
    ({"backends": [OK], "x": {1, 2}}, TypeError, "unsupported type: set"),
    ({"backends": [OK], "x": b"k"}, TypeError, "unsupported type: bytes"),
    ({"backends": [OK], "x": 10**400}, TypeError, "unsupported type: int"),
    ({"backends": [OK], "x": [1.0, float("nan")]}, ValueError, "NaN/Inf not allowed"),
    ({"backends": [OK], "x": {"y": float("-inf")}}, ValueError, "NaN/Inf not allowed"),
    ({"backends": [OK], "x": {1: "a"}}, TypeError, "'int' object is not an instance of 'str'"),
    ({"backends": [OK], "x": {None: "a"}}, TypeError, "'None' is not an instance of 'str'"),
]


@pytest.mark.parametrize("config, exc, message", ERRORS)
def test_configuration_errors(config, exc, message):
    for make in (llm.make_backend, llm.make_ollama_backend):
        with pytest.raises(exc) as e:
            make(config)
        assert e.value.args == (message,)


def test_nesting_128_levels_deep_is_refused_and_127_accepted():
    deep = []
    for _ in range(125):  # the top-level dict and the "x" list add two levels
        deep = [deep]
    llm.make_backend({"backends": [OK], "x": deep})
    with pytest.raises(ValueError) as e:
        llm.make_backend({"backends": [OK], "x": [deep]})
    assert e.value.args[0].startswith(PARSE + "recursion limit exceeded at line 1 column ")


@pytest.mark.parametrize("value", ["self-list", "self-dict", "deep"])
def test_self_referential_or_very_deep_values_raise_recursion_error(value):
    if value == "self-list":
        x = []
        x.append(x)
    elif value == "self-dict":
        x = {}
        x["x"] = x
    else:
        x = []
        for _ in range(100000):
            x = [x]
    with pytest.raises(RecursionError):
        llm.make_backend({"backends": [OK], "x": x})


ACCEPTED = [
    {"backend": OK},
    {"Backend": OK},
    {"Backends": [OK], "backend": {"junk": 1, "base_url": "http://h", "api_key": "k", "model": "m"}},
    {"backends": [OK, entry(name="second", base_url="https://other")]},
    {"backends": [["n", "http://h", "k", "m"]]},
    {"backends": [entry(api_key=" <set-me>")]},
    {"backends": [entry(base_url="http://")]},
    {"backends": [entry(temperature=1, max_tokens=np.int64(10), timeout_secs=5)]},
    {"backends": [entry(temperature=decimal.Decimal("1.5"))]},
    {"backends": [OK], "maxRetries": 5, "retry": {"maxRetries": "ignored"}},
    {"backends": [OK], "explain": {"record_decisions": True, "store_path": "/tmp/x"}},
    {"backends": [OK], "explain": {"record_decisions": np.bool_(False)}},
    {"backends": [OK], "retry": [5, 1, 2]},
    {"backends": [OK], "x": [True, -2**63, 2**64 - 1 - 2**63, 1e300, "s", {"b": 1, "a": 2}]},
]


@pytest.mark.parametrize("config", ACCEPTED)
def test_accepted_configurations(config):
    assert repr(llm.make_backend(config)) == "LLMBackend(OpenAICompatBackend)"
    assert repr(llm.make_ollama_backend(config)) == "OllamaBackend"


def test_dict_subclasses_and_list_subclasses_are_accepted():
    import collections

    class L(list):
        pass

    llm.make_backend(collections.OrderedDict(backends=L([collections.OrderedDict(OK)])))
