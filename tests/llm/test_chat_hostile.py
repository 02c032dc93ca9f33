"""Lying chat services: a hostile reply ends in the back end's normal parse error, and the client stays within a
bounded amount of memory. Each case runs the client in a child interpreter and reads its peak resident memory."""
import json

import pytest

from peers.child import run_child, within

PATH = "/v1/chat/completions"
PEAK_MIB = 300  # the figure no hostile reply may push the client past (the interpreter and module alone: ~50 MiB)
PARSE_ERROR = ["RuntimeError", "parse error: decode: error decoding response body"]


def padded(prefix, count, suffix):
    return {"status": 200, "headers": [["Content-Type", "application/json"]],
            "body_fill": ["{},", count, prefix, suffix]}


HOSTILE = [
    # 60 MiB of {} after a valid answer (within the 64 MiB body bound): refused before a tree is built
    padded('{"choices":[{"message":{"content":"ok"}}],"pad":[', 20_000_000, "{}]}"),
    # 12 MiB of {}, at the top and inside the message
    padded('{"choices":[{"message":{"content":"ok"}}],"pad":[', 4_000_000, "{}]}"),
    padded('{"choices":[{"message":{"content":"ok","x":[', 4_000_000, "{}]}}]}"),
]


@pytest.mark.parametrize("answer", HOSTILE)
def test_hostile_chat_replies(http_peer, answer):
    http_peer.script(PATH, answer)
    got, peak = run_child(f"""
        from kelvo_zudar import _native
        def main():
            config = {{"backends": [{{"base_url": {http_peer.url + "/v1"!r}, "api_key": "k", "model": "m"}}],
                      "retry": {{"max_retries": 0}}}}
            return _native.llm.make_backend(config).chat([])
    """)
    assert got == PARSE_ERROR
    assert within(peak, PEAK_MIB)
    assert len(http_peer.requests()) == 1


KEY = "sk-live-SECRET"
# A service's context-length refusal as it arrives (303 bytes): its code is what a caller acts on.
CONTEXT_ERROR = json.dumps({"error": {
    "message": "This model's maximum context length is 8192 tokens. However, your messages resulted in 10013 tokens. "
               "Please reduce the length of the messages or of the completion.",
    "type": "invalid_request_error", "param": "messages", "code": "context_length_exceeded"}}, indent=2) + "\n"


@pytest.mark.parametrize("key, body, shown", [
    (KEY, "bad key sk-live-SECRET for model m", "bad key *** for model m"),
    (KEY, "x" * 300 + " Bearer sk-live-SECRET.", "x" * 300 + " Bearer ***."),
    (KEY, "tok" + KEY + "ens", "tok***ens"),  # glued to a peer's word, the whole key is still hidden
    (KEY, CONTEXT_ERROR, CONTEXT_ERROR),
    # a one-letter test key is no secret: the service's words stay as written
    ("k", CONTEXT_ERROR + " key k", CONTEXT_ERROR + " key k"),
    # beyond 64 KiB the text is cut, never inside a character, and the key is masked before the cut
    (KEY, "a" + "é" * 40_000, "a" + "é" * 32_767 + "...<truncated>"),
    (KEY, "sk-live-SECRET " + "x" * 70_000, "*** " + "x" * 65_532 + "...<truncated>"),
], ids=["echoed-key", "key-far-in", "glued-key", "context-length", "one-letter-key", "cut-on-character", "masked-then-cut"])
def test_a_service_error_text_is_cleaned_of_our_key_and_cut(http_peer, key, body, shown):
    from kelvo_zudar import _native
    http_peer.script(PATH, {"status": 400, "body": body})
    b = _native.llm.make_backend({"backends": [{"base_url": http_peer.url + "/v1", "api_key": key, "model": "m"}],
                                  "retry": {"max_retries": 0}})
    with pytest.raises(RuntimeError) as e:
        b.chat([])
    assert e.value.args == ("backend error: status 400 Bad Request: " + shown,)
