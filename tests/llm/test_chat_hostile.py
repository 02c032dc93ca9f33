"""Lying chat services: a hostile reply ends in the back end's normal parse error, and the client stays within a
bounded amount of memory. Each case runs the client in a child interpreter and reads its peak resident memory."""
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


@pytest.mark.parametrize("body, shown", [
    ("bad key sk-live-SECRET for model m", "bad key *** for model m"),
    ("é" * 300, "é" * 128 + "...<truncated>"),   # cut on a character boundary, never inside one
    ("sk-live-SECRET" + "x" * 400, "***" + "x" * 253 + "...<truncated>"),
])
def test_a_service_error_text_is_cleaned_of_our_key_and_cut(http_peer, body, shown):
    from kelvo_zudar import _native
    http_peer.script(PATH, {"status": 401, "body": body})
    b = _native.llm.make_backend({"backends": [{"base_url": http_peer.url + "/v1", "api_key": "sk-live-SECRET",
                                                "model": "m"}], "retry": {"max_retries": 0}})
    with pytest.raises(RuntimeError) as e:
        b.chat([])
    assert e.value.args == ("backend error: status 401 Unauthorized: " + shown,)
