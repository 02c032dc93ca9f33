"""Chat round trips against the loopback chat peer, ours beside a Python stdlib client doing the same request
(json.dumps with sorted keys + http.client with keep-alive), for one message and a 200-message conversation;
then the import time of kelvo_llm after kelvo_zudar._native.

Prints one line per figure: name, operations, seconds, operations per second.
"""
import http.client
import json
import os
import resource
import subprocess
import sys
import time
from pathlib import Path

from _report import report

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))
for name in ["http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"]:
    os.environ.pop(name, None)

from peers.fixture import HttpPeer, json_reply  # noqa: E402

from kelvo_zudar._native import llm  # noqa: E402

PATH = "/v1/chat/completions"
REPLY = {"choices": [{"message": {"content": "fine"}, "finish_reason": "stop"}],
         "usage": {"prompt_tokens": 10, "completion_tokens": 2, "total_tokens": 12}}


def conversation(n):
    roles = ["user", "assistant"]
    return [{"role": roles[i % 2], "content": f"message {i}: the market moved by {i * 0.25} points"} for i in range(n)]


class StdlibClient:
    def __init__(self, port):
        self.conn = http.client.HTTPConnection("127.0.0.1", port)

    def chat(self, messages):
        body = json.dumps({"max_tokens": 1024, "messages": [{"content": m["content"], "role": m["role"]} for m in messages],
                           "model": "m", "temperature": 0.699999988079071, "tools": []},
                          sort_keys=True, separators=(",", ":"))
        self.conn.request("POST", PATH, body=body.encode(),
                          headers={"Authorization": "Bearer k", "Content-Type": "application/json"})
        resp = self.conn.getresponse()
        data = json.loads(resp.read())
        choice = data["choices"][0]
        usage = data["usage"]
        return {"content": choice["message"]["content"] or "", "finish_reason": "Stop",
                "prompt_tokens": usage["prompt_tokens"], "completion_tokens": usage["completion_tokens"],
                "total_tokens": usage["total_tokens"]}


def cpu_seconds():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def run(name, chat, messages, n):
    """Wall time (the peer's own work included), then the client process's CPU time alone."""
    chat(messages)  # warm: connection open
    c0, t0 = cpu_seconds(), time.perf_counter()
    for _ in range(n):
        chat(messages)
    t1, c1 = time.perf_counter(), cpu_seconds()
    report(name, n, t1 - t0)
    report(name + " (client CPU)", n, c1 - c0)


def bench_import(repeats=5):
    code = ("import time, kelvo_zudar._native\n"
            "t0 = time.perf_counter(); import kelvo_llm; print(time.perf_counter() - t0)")
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    best = min(float(subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                                    check=True).stdout) for _ in range(repeats))
    report("import kelvo_llm after kelvo_zudar._native (best of 5)", 1, best)


def main():
    peer = HttpPeer()
    try:
        peer.script(PATH, json_reply(REPLY))
        ours = llm.make_backend({"backend": {"base_url": peer.url + "/v1", "api_key": "k", "model": "m"}})
        stdlib = StdlibClient(peer.port)
        for n_messages, n in [(1, 2000), (200, 1000)]:
            msgs = conversation(n_messages)
            run(f"chat, {n_messages} message(s): kelvo LLMBackend.chat", ours.chat, msgs, n)
            run(f"chat, {n_messages} message(s): stdlib json + http.client", stdlib.chat, msgs, n)
    finally:
        peer.stop()
    bench_import()


if __name__ == "__main__":
    main()
