"""ReActAgent over Python chat back ends and Python tools, and the Tool base class.

Through these classes the model never asks for a tool (the bridge offers no definitions and returns no tool calls),
so every successful reason is one iteration; the tool branch is covered by the native tests.
"""
import gc
import inspect
import os
import subprocess
import sys
import textwrap
import threading
import weakref

import pytest

from kelvo_zudar import _native
from peers.fixture import json_reply

llm = _native.llm

PLAIN_PROMPT = "你是一个有用的助手。请直接回答用户的问题。"
TEMPLATE = "\n".join([
    "你是一个交易辅助智能体。请通过 Thought \u2192 Action \u2192 Observation 的循环来回答问题。",
    "",
    "## 思考过程",
    "每次回答前，先进行 Thought 分析：",
    "1. 理解用户意图",
    "2. 确定是否需要工具调用",
    "3. 如果需要，选择合适的工具",
    "4. 执行工具并分析结果",
    "",
    "## 可用工具",
    "{tools}",
    "",
    "## 规则",
    "1. 每次只调用一个工具",
    "2. 不要编造数据，使用工具获取真实数据",
    "3. 如果工具调用失败，尝试其他方法",
    "4. 最终答案必须基于工具返回的真实数据",
    "5. 不要执行任何未授权操作",
    "",
    "## 输出格式",
    "先输出 Thought（分析过程），然后输出 Answer（最终答案）。",
])


class Reply:
    def __init__(self, content="done", prompt_tokens=10, completion_tokens=5, total_tokens=0):
        self.content = content
        self.prompt_tokens = prompt_tokens
        self.completion_tokens = completion_tokens
        self.total_tokens = total_tokens


class Backend:
    """Records every conversation it receives and answers with `reply` (or whatever `answer(messages)` gives)."""

    def __init__(self, reply=None, answer=None):
        self.received = []
        self.reply = reply if reply is not None else Reply()
        self.answer = answer

    def chat(self, messages):
        self.received.append(messages)
        return self.answer(messages) if self.answer else self.reply


def prompt_of(backend):
    return backend.received[-1][0]["content"]


# ---- results and messages ----

def test_result_dict_has_its_keys_in_order_and_takes_the_counts_as_given():
    backend = Backend(Reply("the answer", 10, 5, 0))
    out = llm.ReActAgent(backend).reason("what?")
    assert out == {"answer": "the answer", "iterations": 1,
                   "token_usage": {"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 0},
                   "reasoning_trace": [{"step": 0, "thought": "the answer"}]}
    assert list(out) == ["answer", "iterations", "token_usage", "reasoning_trace"]
    assert list(out["token_usage"]) == ["prompt_tokens", "completion_tokens", "total_tokens"]


def test_back_end_receives_the_prompt_and_the_query_in_one_call():
    backend = Backend()
    agent = llm.ReActAgent(backend)
    agent.reason("价格是多少？")
    agent.reason("second")
    assert backend.received == [
        [{"role": "system", "content": PLAIN_PROMPT}, {"role": "user", "content": "价格是多少？"}],
        [{"role": "system", "content": PLAIN_PROMPT}, {"role": "user", "content": "second"}],
    ]


@pytest.mark.parametrize("content", ["", "x" * 100_000, "多字节 ✓ \U0001F600"])
def test_answer_text_comes_back_unchanged(content):
    out = llm.ReActAgent(Backend(Reply(content))).reason("q" * 5000)
    assert out["answer"] == content and out["reasoning_trace"] == [{"step": 0, "thought": content}]


def tool(name, description="", schema="{}"):
    return llm.Tool(name, description, schema)


@pytest.mark.parametrize("tools, block", [
    ([], None),
    ([tool("price", "读取最新价格")], "- price: 读取最新价格"),
    ([tool("a", "A"), tool("b", "B")], "- a: A\n- b: B"),
    ([tool("a", "first"), tool("b", "B"), tool("a", "second")], "- a: second\n- b: B"),
    ([tool("bad", "schema is not JSON", "{not json")], "- bad: schema is not JSON"),
])
def test_system_prompt(tools, block):
    backend = Backend()
    agent = llm.ReActAgent(backend)
    for t in tools:
        agent.add_tool(t)
    agent.reason("q")
    assert prompt_of(backend) == (PLAIN_PROMPT if block is None else TEMPLATE.replace("{tools}", block))


def test_a_tool_is_read_when_added_and_later_changes_do_not_reach_the_agent():
    class Mutable:
        name, description, parameters_schema = "t", "before", "{}"

        def execute(self, arguments):
            return arguments

    backend = Backend()
    agent = llm.ReActAgent(backend)
    t = Mutable()
    agent.add_tool(t)
    t.description = "after"
    agent.reason("q")
    assert "- t: before" in prompt_of(backend)


def test_a_tool_schema_nested_too_deeply_is_read_as_no_schema():
    # In a child: on a build without the depth check the agent's first prompt overflowed the stack.
    code = textwrap.dedent("""
        from kelvo_zudar import llm
        class Backend:
            def chat(self, messages):
                class Reply:
                    content, prompt_tokens, completion_tokens, total_tokens = "done", 1, 1, 2
                return Reply()
        agent = llm.ReActAgent(Backend(), {"max_iterations": 2})
        agent.add_tool(llm.Tool("deep", "d", "[" * 200000 + "]" * 200000))
        print(agent.reason("q")["answer"])
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert (out.returncode, out.stdout.strip()) == (0, "done"), out.stderr[-2000:]


# ---- settings ----

@pytest.mark.parametrize("config", [
    None, {}, {"max_iterations": -1}, {"max_iterations": 3.5}, {"max_iterations": "3"}, {"max_iterations": True},
    {"max_iterations": False}, {"max_iterations": 2**64 - 1}, {"max_iterations": 1},
    {"temperature": "hot", "max_context_tokens": -5, "enable_reflection": 1, "allowed_tools": "price"},
    {"max_context_tokens": 0, "allowed_tools": ["other", 3, None]}, {"unknown": [1, {"x": None}]},
])
def test_settings_of_any_form_leave_an_agent_that_answers(config):
    backend = Backend()
    agent = llm.ReActAgent(backend, config) if config is not None else llm.ReActAgent(backend)
    assert agent.reason("q")["iterations"] == 1


def test_zero_iterations_fail_without_calling_the_back_end():
    backend = Backend()
    with pytest.raises(RuntimeError) as e:
        llm.ReActAgent(backend, {"max_iterations": 0}).reason("q")
    assert e.value.args == ("超过最大推理轮次 (0)",)
    assert backend.received == []


class NotADict:
    pass


@pytest.mark.parametrize("config, exc, message", [
    ([("max_iterations", 1)], TypeError, "argument 'config': 'list' object is not an instance of 'dict'"),
    ("{}", TypeError, "argument 'config': 'str' object is not an instance of 'dict'"),
    ({"unread": float("nan")}, ValueError, "NaN/Inf not allowed"),
    ({"max_iterations": [float("inf")]}, ValueError, "NaN/Inf not allowed"),
    ({"unread": (1, 2)}, TypeError, "unsupported type: tuple"),
    ({1: "x"}, TypeError, "'int' object is not an instance of 'str'"),
    ({"unread": NotADict()}, TypeError, "unsupported type: NotADict"),
])
def test_settings_that_cannot_be_read(config, exc, message):
    with pytest.raises(exc) as e:
        llm.ReActAgent(Backend(), config)
    assert e.value.args == (message,)


def test_self_referential_settings_raise_recursion_error():
    config = {}
    config["self"] = config
    with pytest.raises(RecursionError):
        llm.ReActAgent(Backend(), config)


# ---- back-end failures ----

class Raising:
    def chat(self, messages):
        raise ValueError("boom")


class DictResult:
    def chat(self, messages):
        return {"content": "x", "prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2}


class NoChat:
    pass


@pytest.mark.parametrize("backend, text", [
    (Raising(), "backend error: ValueError: boom"),
    (DictResult(), "backend error: AttributeError: 'dict' object has no attribute 'content'"),
    (NoChat(), "backend error: AttributeError: 'NoChat' object has no attribute 'chat'"),
    (Backend(Reply(content=5)), "backend error: TypeError: 'int' object is not an instance of 'str'"),
    (Backend(Reply(total_tokens=-1)), "backend error: OverflowError: can't convert negative int to unsigned"),
    (Backend(Reply(completion_tokens=2**64)), "backend error: OverflowError: int too big to convert"),
    (Backend(Reply(prompt_tokens=1.0)), "backend error: TypeError: 'float' object cannot be interpreted as an integer"),
    (Backend(Reply(prompt_tokens="1")), "backend error: TypeError: 'str' object cannot be interpreted as an integer"),
    (Backend(Reply(content="\ud800")), "backend error: UnicodeEncodeError: 'utf-8' codec can't encode character "
                                       "'\\ud800' in position 0: surrogates not allowed"),
])
def test_back_end_failures_become_the_agent_error_text(backend, text):
    agent = llm.ReActAgent(backend)
    with pytest.raises(RuntimeError) as e:
        agent.reason("q")
    assert e.value.args == ("LLM 调用失败: " + text,)
    with pytest.raises(RuntimeError):  # the agent stays usable: the same failure again, not a borrow error
        agent.reason("q")


def test_query_must_be_text():
    with pytest.raises(TypeError) as e:
        llm.ReActAgent(Backend()).reason(b"q")
    assert e.value.args == ("argument 'query': 'bytes' object is not an instance of 'str'",)


# ---- Tool ----

def test_tool_base_class():
    t = llm.Tool("a", "b", "{}")
    assert (t.name, t.description, t.parameters_schema, repr(t)) == ("a", "b", "{}", "Tool(name=a)")
    with pytest.raises(NotImplementedError) as e:
        t.execute("{}")
    assert e.value.args == ("Base Tool class cannot be executed",)
    for attr in ["name", "description", "parameters_schema"]:
        with pytest.raises(AttributeError):
            setattr(t, attr, "x")
    assert str(inspect.signature(llm.Tool)) == "(name, description, parameters_schema)"
    assert llm.Tool.execute.__text_signature__ == "($self, _arguments)"
    assert str(inspect.signature(llm.ReActAgent)) == "(backend, config=None)"
    assert llm.ReActAgent.reason.__text_signature__ == "($self, query)"
    assert llm.ReActAgent.add_tool.__text_signature__ == "($self, tool)"
    assert repr(llm.ReActAgent(Backend())) == "ReActAgent"


@pytest.mark.parametrize("call, message", [
    (lambda: llm.Tool(1, "b", "{}"), "argument 'name': 'int' object is not an instance of 'str'"),
    (lambda: llm.Tool("a", None, "{}"), "argument 'description': 'None' is not an instance of 'str'"),
    (lambda: llm.Tool("a", "b", {}), "argument 'parameters_schema': 'dict' object is not an instance of 'str'"),
    (lambda: llm.Tool("a", "b"), "Tool() missing 1 required positional argument: 'parameters_schema'"),
    (lambda: llm.Tool("a", "b", "{}").execute(5), "argument '_arguments': 'int' object is not an instance of 'str'"),
    (lambda: llm.ReActAgent(), "ReActAgent() missing 1 required positional argument: 'backend'"),
])
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert e.value.args == (message,)


def test_a_subclass_of_tool_is_registered_like_any_tool():
    class Echo(llm.Tool):
        def execute(self, arguments):
            return arguments

    echo = Echo("echo", "repeats its arguments", '{"type": "object"}')
    assert isinstance(echo, llm.Tool) and echo.execute('{"x": 1}') == '{"x": 1}' and repr(echo) == "Tool(name=echo)"
    backend = Backend()
    agent = llm.ReActAgent(backend)
    agent.add_tool(echo)
    agent.reason("q")
    assert "- echo: repeats its arguments" in prompt_of(backend)


class Partial:
    def __init__(self, **attrs):
        self.__dict__.update(attrs)


@pytest.mark.parametrize("obj, exc, message", [
    (Partial(description="d", parameters_schema="{}"), AttributeError, "'Partial' object has no attribute 'name'"),
    (Partial(name="n", parameters_schema="{}"), AttributeError, "'Partial' object has no attribute 'description'"),
    (Partial(name="n", description="d"), AttributeError, "'Partial' object has no attribute 'parameters_schema'"),
    (Partial(name=1, description="d", parameters_schema="{}"), TypeError, "'int' object is not an instance of 'str'"),
    (Partial(name="n", description="d", parameters_schema={}), TypeError, "'dict' object is not an instance of 'str'"),
])
def test_add_tool_refuses_objects_without_the_tool_attributes_and_registers_nothing(obj, exc, message):
    backend = Backend()
    agent = llm.ReActAgent(backend)
    with pytest.raises(exc) as e:
        agent.add_tool(obj)
    assert e.value.args == (message,)
    agent.reason("q")
    assert prompt_of(backend) == PLAIN_PROMPT


# ---- access rules and runtimes ----

def reentering(action):
    """A back end whose chat runs `action(agent)` and records what it raised."""
    seen = []

    def answer(messages):
        try:
            action(holder["agent"])
        except Exception as exc:  # noqa: BLE001 - the test reads it
            seen.append((type(exc), exc.args))
        return Reply()

    holder = {}
    agent = llm.ReActAgent(Backend(answer=answer))
    holder["agent"] = agent
    return agent, seen


@pytest.mark.parametrize("action, text", [
    (lambda a: a.reason("again"), "Already borrowed"),
    (lambda a: a.add_tool(llm.Tool("t", "d", "{}")), "Already borrowed"),
    (repr, "Already mutably borrowed"),
])
def test_reentry_during_reason_is_refused_and_the_agent_stays_usable(action, text):
    agent, seen = reentering(action)
    assert agent.reason("q")["answer"] == "done"
    assert seen == [(RuntimeError, (text,))]
    assert repr(agent) == "ReActAgent" and agent.reason("q")["iterations"] == 1


def test_another_thread_meets_the_borrowed_agent_while_chat_waits():
    def from_thread(agent):
        out = []

        def run():
            try:
                agent.reason("other thread")
            except RuntimeError as exc:
                out.append(exc.args)

        t = threading.Thread(target=run)
        t.start()
        t.join()  # releases the interpreter lock while the reasoning call is inside chat
        raise RuntimeError(*out[0])

    agent, seen = reentering(from_thread)
    agent.reason("q")
    assert seen == [(RuntimeError, ("Already borrowed",))]


def test_a_blocking_chat_back_end_inside_reason_meets_the_runtime_guard_and_sends_nothing(http_peer):
    http_peer.script("/v1/chat/completions", json_reply({"choices": [{"message": {"content": "hi"}}]}))
    chat_backend = llm.make_backend({"backend": {"base_url": http_peer.url + "/v1", "api_key": "k", "model": "m"}})

    class Forwarding:
        def chat(self, messages):
            return chat_backend.chat(messages)

    agent = llm.ReActAgent(Forwarding())
    with pytest.raises(RuntimeError) as e:
        agent.reason("q")
    assert e.value.args[0].startswith("LLM 调用失败: backend error: RuntimeError: ")
    assert http_peer.requests() == []
    assert chat_backend.chat([{"role": "user", "content": "x"}])["content"] == "hi"  # usable outside reason
    with pytest.raises(RuntimeError):
        agent.reason("q")


def test_an_agent_inside_another_agents_back_end_meets_the_runtime_guard():
    inner = llm.ReActAgent(Backend())
    outer = llm.ReActAgent(Backend(answer=lambda messages: Reply(inner.reason("nested")["answer"])))
    with pytest.raises(RuntimeError) as e:
        outer.reason("q")
    assert e.value.args[0].startswith("LLM 调用失败: backend error: RuntimeError: cannot make a blocking call")
    assert inner.reason("q")["answer"] == "done"


def test_an_agent_in_a_reference_cycle_with_its_back_end_and_tools_is_collected():
    class Holder(Backend):
        pass

    backend = Holder()
    agent = llm.ReActAgent(backend)
    backend.agent = agent
    class Carrying(llm.Tool):
        pass

    t = Carrying("t", "d", "{}")
    t.agent = agent
    agent.add_tool(t)
    gone_tool = weakref.ref(t)
    del t
    gone = weakref.ref(backend)
    del backend, agent
    gc.collect()
    assert gone() is None and gone_tool() is None
