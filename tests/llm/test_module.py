"""The llm submodule and the stand-alone kelvo_llm module: contents, identity, classes, docstrings, arguments."""
import inspect
import subprocess
import sys

import pytest

from kelvo_zudar import _native
from support.interpreter import child_env

llm = _native.llm
NAMES = ["make_backend", "make_ollama_backend", "LLMBackend", "OllamaBackend", "LLMMessage", "TokenMeter",
         "ReActAgent", "Tool", "trading", "trajectory", "swarm"]


def test_contents_in_order():
    assert llm.__all__ == NAMES
    assert llm.trading.__name__ == "trading"
    assert llm.trading is not _native.trading
    assert llm.make_backend.__self__ is llm


@pytest.mark.parametrize("first", ["kelvo_llm", "kelvo_zudar"])
def test_kelvo_llm_is_filled_with_the_same_class_objects_in_either_import_order(first):
    second = "kelvo_zudar" if first == "kelvo_llm" else "kelvo_llm"
    code = (f"import {first}, {second}, kelvo_llm, kelvo_zudar._native as n\n"
            "assert kelvo_llm.__name__ == 'kelvo_llm' and kelvo_llm.__all__ == n.llm.__all__, kelvo_llm.__all__\n"
            "for name in ['LLMBackend', 'OllamaBackend', 'LLMMessage', 'TokenMeter', 'ReActAgent', 'Tool']:\n"
            "    assert getattr(kelvo_llm, name) is getattr(n.llm, name)\n"
            "assert kelvo_llm.trading is not n.llm.trading and kelvo_llm.swarm.__name__ == 'swarm'\n"
            "assert kelvo_llm.make_backend.__self__ is kelvo_llm\n"
            "assert '__init__.py' not in kelvo_llm.__file__\n"
            "print('ok')\n")
    env = child_env()
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    assert out.stdout == "ok\n", out.stderr


def test_kelvo_llm_module_documentation_names_the_import():
    code = "import kelvo_llm; print(kelvo_llm.__doc__)"
    out = subprocess.run([sys.executable, "-c", code], env=child_env(),
                         capture_output=True, text=True)
    assert "import kelvo_llm" in out.stdout and "llm" in out.stdout


def test_docstrings_and_signatures():
    assert llm.make_backend.__doc__.splitlines()[:2] == ["Python 端 `LLMBackend` 的构造函数", ""]
    assert "返回 `LLMBackend` 实例。" in llm.make_backend.__doc__
    assert str(inspect.signature(llm.make_backend)) == "(config)"
    assert str(inspect.signature(llm.make_ollama_backend)) == "(config)"
    assert not llm.make_ollama_backend.__doc__
    assert str(inspect.signature(llm.LLMMessage)) == "(role, content, tool_call_id=None, tool_calls=None)"
    assert llm.LLMMessage.__doc__
    assert llm.LLMBackend.__doc__ and llm.LLMBackend.__text_signature__ is None
    assert llm.OllamaBackend.__doc__ is None
    assert llm.LLMBackend.chat.__text_signature__ == "($self, messages)"
    assert llm.LLMBackend.chat.__doc__ and not llm.OllamaBackend.chat.__doc__
    assert llm.LLMMessage.__module__ == "kelvo_zudar._native.llm"


@pytest.mark.parametrize("cls", ["LLMBackend", "OllamaBackend", "LLMMessage", "TokenMeter", "ReActAgent"])
def test_classes_cannot_be_subclassed(cls):
    with pytest.raises(TypeError):
        type("Sub", (getattr(llm, cls),), {})


@pytest.mark.parametrize("cls", ["LLMBackend", "OllamaBackend"])
def test_back_end_classes_have_no_constructor(cls):
    with pytest.raises(TypeError):
        getattr(llm, cls)()


@pytest.mark.parametrize("message, text", [
    (llm.LLMMessage("user", "hi"), 'LLMMessage(role=user, content="hi")'),
    (llm.LLMMessage("tool", "42", "c1"), 'LLMMessage(role=tool, content="42", tool_call_id=c1)'),
    (llm.LLMMessage(role="Bot", content='say "x"\n\t\\\x00\'', tool_calls="[]"),
     'LLMMessage(role=Bot, content="say \\"x\\"\\n\\t\\\\\\0\'")'),
    (llm.LLMMessage("user", "\x07\u200b"), 'LLMMessage(role=user, content="\\u{7}\\u{200b}")'),
])
def test_message_repr(message, text):
    assert repr(message) == text


OK = {"backend": {"base_url": "http://127.0.0.1:9/v1", "api_key": "sk-secret-key", "model": "m"}}


def test_reprs_never_show_the_key():
    assert repr(llm.make_backend(OK)) == "LLMBackend(OpenAICompatBackend)"
    assert repr(llm.make_ollama_backend(OK)) == "OllamaBackend"


ARGUMENT_ERRORS = [
    (lambda: llm.make_backend([]), TypeError, "argument 'config': 'list' object is not an instance of 'dict'"),
    (lambda: llm.make_backend(None), TypeError, "argument 'config': 'None' is not an instance of 'dict'"),
    (lambda: llm.make_ollama_backend(config=3), TypeError, "argument 'config': 'int' object is not an instance of 'dict'"),
    (lambda: llm.make_backend(), TypeError, "make_backend() missing 1 required positional argument: 'config'"),
    (lambda: llm.make_backend(OK, OK), TypeError, "make_backend() takes 1 positional argument but 2 were given"),
    (lambda: llm.LLMMessage(1, "x"), TypeError, "argument 'role': 'int' object is not an instance of 'str'"),
    (lambda: llm.LLMMessage("u", None), TypeError, "argument 'content': 'None' is not an instance of 'str'"),
    (lambda: llm.LLMMessage("u", "c", 3), TypeError, "argument 'tool_call_id': 'int' object is not an instance of 'str'"),
    (lambda: llm.LLMMessage("u", "c", tool_calls=[]),
     TypeError, "argument 'tool_calls': 'list' object is not an instance of 'str'"),
    (lambda: llm.LLMMessage("u", "c", nope=1), TypeError, "LLMMessage() got an unexpected keyword argument 'nope'"),
    (lambda: llm.make_backend(OK).chat("hi"), TypeError, "argument 'messages': Can't extract `str` to `Vec`"),
    (lambda: llm.make_backend(OK).chat(5), TypeError, "argument 'messages': 'int' object is not an instance of 'Sequence'"),
    (lambda: llm.make_backend(OK).chat(("hi",)), TypeError, "each message must be LLMMessage or dict"),
    (lambda: llm.make_ollama_backend(OK).chat([None]), TypeError, "each message must be LLMMessage or dict"),
    (lambda: llm.make_backend(OK).chat([{"content": "x"}]), ValueError, "dict message missing 'role'"),
    (lambda: llm.make_backend(OK).chat([{"role": 1}]), ValueError, "dict message missing 'role'"),
    (lambda: llm.make_backend(OK).chat(), TypeError, "LLMBackend.chat() missing 1 required positional argument: 'messages'"),
]


@pytest.mark.parametrize("call, exc, message", ARGUMENT_ERRORS)
def test_argument_errors(call, exc, message):
    with pytest.raises(exc) as e:
        call()
    assert e.value.args == (message,)


def test_api_key_stays_out_of_error_texts_and_reprs():
    conf = {"backend": {"base_url": "http://127.0.0.1:9/v1", "api_key": "sk-secret-key", "model": ""}}
    with pytest.raises(ValueError) as e:
        llm.make_backend(conf)
    assert "sk-secret-key" not in str(e.value)
