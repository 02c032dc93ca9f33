"""Chat round trips: our OpenAI-compatible back end beside httpx and the `openai` client, against one local stub.

Workload: a chat completion request to a local stub server (tests/peers' HTTP peer on 127.0.0.1, one scripted JSON
reply), 2,000 times with one message and 200 times with a 200-message conversation, over one kept-alive
connection per client. The peers: `httpx.Client` posting the same JSON body and reading the reply's content and
token counts, and `openai.OpenAI(base_url=..., max_retries=0).chat.completions.create(...)`, each as a user would
write it. Answer check: every side reads the content "fine" and 12 total tokens. Wall time includes the stub's own
work, the same for all; the client-CPU lines count this process's CPU alone, which is where the clients differ.
Each side runs a few interleaved rounds; the best counts. A ratio above 1 means ours is faster.
"""

import json
import os
import resource
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.append(os.path.join(HERE, "..", "..", "python"))
for name in ["http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"]:
    os.environ.pop(name, None)

import httpx  # noqa: E402
import openai  # noqa: E402
from _report import report, report_ratio  # noqa: E402

from kelvo_zudar._native import llm  # noqa: E402

PATH = "/v1/chat/completions"
REPLY = {"id": "chatcmpl-1", "object": "chat.completion", "created": 1700000000, "model": "m",
         "choices": [{"index": 0, "message": {"role": "assistant", "content": "fine"}, "finish_reason": "stop"}],
         "usage": {"prompt_tokens": 10, "completion_tokens": 2, "total_tokens": 12}}


class Stub:
    """tests/peers/http_peer.py as a subprocess on 127.0.0.1 (this environment has no pytest for its fixture)."""

    def __init__(self):
        script = os.path.join(HERE, "..", "..", "tests", "peers", "http_peer.py")
        self.proc = subprocess.Popen([sys.executable, script], stdout=subprocess.PIPE, text=True)
        self.url = f"http://127.0.0.1:{int(self.proc.stdout.readline())}"
        body = json.dumps({"path": PATH, "replies": [{"status": 200, "headers": [["Content-Type", "application/json"]],
                                                      "body": json.dumps(REPLY)}]}).encode()
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        opener.open(urllib.request.Request(self.url + "/_peer/script", data=body), timeout=30).close()

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def conversation(n):
    roles = ["user", "assistant"]
    return [{"role": roles[i % 2], "content": f"message {i}: the market moved by {i * 0.25} points"} for i in range(n)]

ROUNDS = 3


def cpu_seconds():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def ours_chat(backend):
    def chat(messages):
        out = backend.chat(messages)
        return out["content"], out["total_tokens"]
    return chat


def httpx_chat(client):
    def chat(messages):
        data = client.post(PATH, json={"model": "m", "messages": messages, "max_tokens": 1024,
                                       "temperature": 0.7}).json()
        return data["choices"][0]["message"]["content"], data["usage"]["total_tokens"]
    return chat


def openai_chat(client):
    def chat(messages):
        out = client.chat.completions.create(model="m", messages=messages, max_tokens=1024, temperature=0.7)
        return out.choices[0].message.content, out.usage.total_tokens
    return chat


def run(chat, messages, n):
    assert chat(messages) == ("fine", 12)
    c0, t0 = cpu_seconds(), time.perf_counter()
    for _ in range(n):
        chat(messages)
    return time.perf_counter() - t0, cpu_seconds() - c0


def main():
    peer = Stub()
    try:
        sides = {
            "kelvo LLMBackend.chat": ours_chat(llm.make_backend(
                {"backend": {"base_url": peer.url + "/v1", "api_key": "k", "model": "m"}})),
            "httpx.Client post": httpx_chat(httpx.Client(base_url=peer.url, headers={"Authorization": "Bearer k"},
                                                         trust_env=False)),
            "openai.OpenAI chat.completions.create": openai_chat(openai.OpenAI(
                base_url=peer.url + "/v1", api_key="k", max_retries=0,
                http_client=openai.DefaultHttpxClient(trust_env=False))),
        }
        for n_messages, n in [(1, 2000), (200, 200)]:
            messages = conversation(n_messages)
            best = {name: (float("inf"), float("inf")) for name in sides}
            for _ in range(ROUNDS):
                for name, chat in sides.items():
                    wall, cpu = run(chat, messages, n)
                    best[name] = (min(best[name][0], wall), min(best[name][1], cpu))
            ours = best["kelvo LLMBackend.chat"]
            for name, (wall, cpu) in best.items():
                report(f"chat, {n_messages} message(s): {name}", n, wall)
                report(f"chat, {n_messages} message(s): {name} (client CPU)", n, cpu)
            for name, (wall, cpu) in best.items():
                if name.startswith("kelvo"):
                    continue
                report_ratio(f"  ours vs {name.split()[0]}, {n_messages} msg (wall)", wall / ours[0])
                report_ratio(f"  ours vs {name.split()[0]}, {n_messages} msg (client CPU)", cpu / ours[1])
    finally:
        peer.stop()


if __name__ == "__main__":
    main()
