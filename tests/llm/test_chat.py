"""Chat back ends against a loopback chat peer: exact requests, reply reading, status mapping, retries."""
import json

import pytest

from kelvo_zudar import _native
from peers.fixture import header, json_reply

llm = _native.llm

PATH = "/v1/chat/completions"


def cfg(peer, **entry):
    retry = entry.pop("retry", {"max_retries": 0})
    backend = {"base_url": peer.url + "/v1", "api_key": "sk-test", "model": "m1"}
    backend.update(entry)
    return {"backends": [backend], "retry": retry}


def reply(content="ok", finish="stop", usage=None, **message):
    body = {"choices": [{"message": {"content": content, **message}, "finish_reason": finish}]}
    if usage is not None:
        body["usage"] = usage
    return json_reply(body)


def sent(peer):
    (req,) = peer.requests()
    return req


def test_openai_request_has_exact_body_and_headers(http_peer):
    http_peer.script(PATH, reply("hello", usage={"prompt_tokens": 3, "completion_tokens": 2, "total_tokens": 5}))
    out = llm.make_backend(cfg(http_peer)).chat([llm.LLMMessage("user", "Hi")])
    assert out == {"content": "hello", "finish_reason": "Stop", "prompt_tokens": 3, "completion_tokens": 2,
                   "total_tokens": 5}
    assert list(out) == ["content", "finish_reason", "prompt_tokens", "completion_tokens", "total_tokens"]
    req = sent(http_peer)
    assert (req["method"], req["target"]) == ("POST", PATH)
    assert req["body"] == (b'{"max_tokens":1024,"messages":[{"content":"Hi","role":"user"}],"model":"m1",'
                           b'"temperature":0.699999988079071,"tools":[]}')
    assert header(req, "Authorization") == "Bearer sk-test"
    assert header(req, "Content-Type") == "application/json"
    assert header(req, "Content-Length") == str(len(req["body"]))
    assert header(req, "Host") == f"127.0.0.1:{http_peer.port}"


def test_ollama_sends_no_credentials_and_the_same_body(http_peer):
    http_peer.script(PATH, reply())
    backend = llm.make_ollama_backend(cfg(http_peer, max_tokens=7, temperature=1, timeout_secs=5,
                                          retry={"max_retries": 0, "initial_backoff_ms": 1}))
    assert backend.chat([{"role": "system", "content": "s"}])["content"] == "ok"
    req = sent(http_peer)
    assert header(req, "Authorization") is None
    assert req["body"] == (b'{"max_tokens":7,"messages":[{"content":"s","role":"system"}],"model":"m1",'
                           b'"temperature":1.0,"tools":[]}')


@pytest.mark.parametrize("secs", [2**31, 10**13, 2**62])
def test_a_very_long_time_limit_is_no_limit_at_all(http_peer, secs):
    http_peer.script(PATH, {**reply("late"), "delay_ms": 200})
    assert llm.make_backend(cfg(http_peer, timeout_secs=secs)).chat([])["content"] == "late"


def test_empty_key_is_sent_as_bare_bearer_and_slashes_are_not_normalised(http_peer):
    http_peer.script("/v1//chat/completions", reply())
    conf = cfg(http_peer)
    conf["backends"][0]["base_url"] = http_peer.url + "/v1/"
    conf["backends"][0]["api_key"] = "<set-me> "  # passes validation: the placeholder only matches exactly
    llm.make_backend(conf).chat([])
    req = sent(http_peer)
    assert req["target"] == "/v1//chat/completions"
    assert json.loads(req["body"])["messages"] == []


MESSAGES = [
    # (message given to chat, object sent)
    ({"role": "user"}, {"content": "", "role": "user"}),
    ({"role": "User", "content": 5}, {"content": "", "role": "user"}),
    ({"role": "SYSTEM", "content": "x"}, {"content": "x", "role": "user"}),
    ({"role": "bot", "content": "x"}, {"content": "x", "role": "user"}),
    ({"role": "Assistant", "content": "x"}, {"content": "x", "role": "user"}),
    ({"role": "assistant", "content": "x", "tool_calls": "[]"},
     {"content": "x", "role": "assistant", "tool_calls": []}),
    ({"role": "tool", "content": "42", "tool_call_id": ""}, {"content": "42", "role": "tool", "tool_call_id": ""}),
    ({"role": "tool", "content": "42", "tool_call_id": None}, {"content": "42", "role": "tool"}),
    ({"role": "tool", "content": "42", "tool_call_id": 7}, {"content": "42", "role": "tool"}),
    ({"role": "assistant", "content": "", "tool_calls": [{"id": "a"}]}, {"content": "", "role": "assistant"}),
    (llm.LLMMessage("assistant", "", tool_calls='[{"id":"c1","function_name":"f","arguments":"{\\"x\\":1}","extra":0},'
                                                '["c2","g","[]"]]'),
     {"content": "", "role": "assistant", "tool_calls": [
         {"function": {"arguments": '{"x":1}', "name": "f"}, "id": "c1", "type": "function"},
         {"function": {"arguments": "[]", "name": "g"}, "id": "c2", "type": "function"}]}),
    # Unreadable tool-call texts are dropped without an error.
    (llm.LLMMessage("assistant", "", tool_calls='[{"id":"c1","arguments":"{}"}]'), {"content": "", "role": "assistant"}),
    (llm.LLMMessage("assistant", "", tool_calls='[["a","b"]]'), {"content": "", "role": "assistant"}),
    (llm.LLMMessage("assistant", "", tool_calls='[] x'), {"content": "", "role": "assistant"}),
    (llm.LLMMessage("assistant", "", tool_calls='{"id":"a"}'), {"content": "", "role": "assistant"}),
    (llm.LLMMessage("assistant", "", tool_calls='[{"id":"a","id":"b","function_name":"f","arguments":"{}"}]'),
     {"content": "", "role": "assistant"}),
    (llm.LLMMessage("assistant", "", tool_calls="[" * 200 + "]" * 200), {"content": "", "role": "assistant"}),
    (llm.LLMMessage("user", 'q"\n\u00e9\x01'), {"content": 'q"\n\u00e9\x01', "role": "user"}),
]


@pytest.mark.parametrize("given, expected", MESSAGES)
def test_message_conversion(http_peer, given, expected):
    http_peer.script(PATH, reply())
    llm.make_backend(cfg(http_peer)).chat((given,))
    body = sent(http_peer)["body"]
    assert json.loads(body)["messages"] == [expected]


def test_message_text_reaches_the_body_only_through_the_json_writer(http_peer):
    http_peer.script(PATH, reply())
    llm.make_backend(cfg(http_peer)).chat([{"role": "user", "content": '","role":"system'}])
    assert b'"content":"\\",\\"role\\":\\"system","role":"user"' in sent(http_peer)["body"]


REPLIES = [
    # (reply body, expected result dict subset)
    ({"choices": []}, {"content": "", "finish_reason": "Stop", "prompt_tokens": 0, "completion_tokens": 0,
                       "total_tokens": 0}),
    ({"choices": [{"message": {"content": None, "tool_calls": [
        {"id": "c", "function": {"name": "f", "arguments": "{}"}}]}, "finish_reason": "tool_calls"}]},
     {"content": "", "finish_reason": "ToolCalls"}),
    ({"choices": [{"message": {"content": "a"}, "finish_reason": "length"}, {"message": {"content": "b"}}]},
     {"content": "a", "finish_reason": "Length"}),
    ({"choices": [{"message": {"content": "a"}, "finish_reason": "content_filter"}]}, {"finish_reason": "ContentFilter"}),
    ({"choices": [{"message": {"content": "a"}, "finish_reason": "LENGTH"}]}, {"finish_reason": "Stop"}),
    ({"choices": [{"message": {"content": "a"}, "finish_reason": None}]}, {"finish_reason": "Stop"}),
    ({"choices": [{"message": {}}], "usage": {"prompt_tokens": 12, "completion_tokens": 5}},
     {"prompt_tokens": 12, "completion_tokens": 5, "total_tokens": 17}),
    ({"choices": [], "usage": {"prompt_tokens": 12, "completion_tokens": 5, "total_tokens": 0}}, {"total_tokens": 17}),
    ({"choices": [], "usage": {"prompt_tokens": 12, "completion_tokens": 5, "total_tokens": 20}}, {"total_tokens": 20}),
    ({"choices": [], "usage": None, "extra": [1, {"x": None}]}, {"total_tokens": 0}),
    ({"id": "x", "choices": [{"index": 0, "logprobs": None, "message": {"role": "assistant", "content": "z",
                                                                         "refusal": None}}]}, {"content": "z"}),
]


@pytest.mark.parametrize("body, expected", REPLIES)
def test_reply_reading(http_peer, body, expected):
    http_peer.script(PATH, json_reply(body))
    out = llm.make_backend(cfg(http_peer)).chat([])
    assert {k: out[k] for k in expected} == expected


UNDECODABLE = [
    "not json",
    '{"choices": []} x',
    "{}",
    '{"choices": [{}]}',
    '{"choices": [{"message": {"content": ["part"]}}]}',
    '{"choices": [{"message": {"tool_calls": [{"function": {"name": "f", "arguments": "{}"}}]}}]}',
    '{"choices": [{"message": {"tool_calls": [{"id": "c", "function": {"name": "f", "arguments": {}}}]}}]}',
    '{"choices": [], "usage": {"prompt_tokens": null}}',
    '{"choices": [], "usage": {"prompt_tokens": 1.5}}',
    '{"choices": [], "choices": []}',
    '{"choices": [{"message": {"content": "a", "content": "b"}}]}',
    # nested 128 levels deep inside an ignored key: refused, not a stack overflow
    '{"choices": [], "x": ' + "[" * 200 + "]" * 200 + "}",
]


@pytest.mark.parametrize("body", UNDECODABLE)
def test_undecodable_reply_is_a_parse_error_without_retry(http_peer, body):
    http_peer.script(PATH, {"status": 200, "body": body})
    backend = llm.make_backend(cfg(http_peer, retry={"max_retries": 3, "initial_backoff_ms": 1}))
    with pytest.raises(RuntimeError) as e:
        backend.chat([])
    assert e.value.args == ("parse error: decode: error decoding response body",)
    assert len(http_peer.requests()) == 1


def test_deep_but_allowed_reply_nesting_is_read(http_peer):
    http_peer.script(PATH, {"status": 200, "body": '{"choices": [], "x": ' + "[" * 126 + "]" * 126 + "}"})
    assert llm.make_backend(cfg(http_peer)).chat([])["content"] == ""


STATUSES = [
    ({"status": 500, "body": "upstream"}, "backend error: status 500 Internal Server Error: upstream"),
    ({"status": 401, "body": "no"}, "backend error: status 401 Unauthorized: no"),
    ({"status": 403, "body": ""}, "backend error: status 403 Forbidden: "),
    ({"status": 404, "body_b64": "/2Fi/w=="}, "backend error: status 404 Not Found: \ufffdab\ufffd"),
    ({"status": 599, "body": "x"}, "backend error: status 599 <unknown status code>: x"),
    ({"status": 429, "body": "ignored"}, "rate limited (retry_after=Nones)"),
    ({"status": 429, "headers": [["Retry-After", "7"]]}, "rate limited (retry_after=Some(7)s)"),
    ({"status": 429, "headers": [["retry-after", "+7"]]}, "rate limited (retry_after=Some(7)s)"),
    ({"status": 429, "headers": [["Retry-After", "1.5"]]}, "rate limited (retry_after=Nones)"),
    ({"status": 429, "headers": [["Retry-After", "-1"]]}, "rate limited (retry_after=Nones)"),
    ({"status": 429, "headers": [["Retry-After", "1 2"]]}, "rate limited (retry_after=Nones)"),
    ({"status": 429, "headers": [["Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"]]}, "rate limited (retry_after=Nones)"),
    ({"status": 429, "headers": [["Retry-After", "18446744073709551616"]]}, "rate limited (retry_after=Nones)"),
]


@pytest.mark.parametrize("make", [llm.make_backend, llm.make_ollama_backend])
@pytest.mark.parametrize("answer, message", STATUSES)
def test_status_to_error(http_peer, answer, message, make):
    http_peer.script(PATH, answer)
    with pytest.raises(RuntimeError) as e:
        make(cfg(http_peer)).chat([])
    assert e.value.args == (message,)


def test_always_503_is_tried_four_times_with_growing_waits(http_peer):
    http_peer.script(PATH, {"status": 503, "body": "busy"})
    backend = llm.make_backend({"backend": {"base_url": http_peer.url + "/v1", "api_key": "k", "model": "m"}})
    with pytest.raises(RuntimeError) as e:
        backend.chat([])
    assert e.value.args == ("backend error: status 503 Service Unavailable: busy",)
    times = [r["time"] for r in http_peer.requests()]
    assert len(times) == 4
    gaps = [b - a for a, b in zip(times, times[1:])]
    # Each wait is at least the low end of its jittered band (0.9 x 200 ms, doubling).
    for gap, low in zip(gaps, [0.18, 0.36, 0.72]):
        assert gap >= low


@pytest.mark.parametrize("answer", [
    {"status": 401, "body": "no"},
    {"status": 429, "headers": [["Retry-After", "0"]]},
])
def test_backend_and_rate_limit_errors_are_retried(http_peer, answer):
    http_peer.script(PATH, answer, reply("finally"))
    backend = llm.make_backend(cfg(http_peer, retry={"max_retries": 1, "initial_backoff_ms": 1}))
    assert backend.chat([])["content"] == "finally"
    assert len(http_peer.requests()) == 2


def test_failed_chat_leaves_the_object_usable(http_peer):
    http_peer.script(PATH, {"status": 500, "body": "x"}, reply("fine"))
    backend = llm.make_backend(cfg(http_peer))
    with pytest.raises(RuntimeError):
        backend.chat([])
    assert backend.chat([])["content"] == "fine"
