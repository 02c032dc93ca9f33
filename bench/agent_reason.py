"""One-iteration ReActAgent.reason over a trivial Python chat back end, beside a pure-Python loop doing the same work
(build the two message dicts, call chat, read the four attributes, build the result dict); then the same call with
two registered tools (the longer system prompt and the tool definitions collected per iteration).

Each figure is the best of five interleaved runs, so the shared machine's load falls on both sides alike.
Prints one line per figure: name, operations, seconds, operations per second; then ours over the pure-Python loop.
"""
import time

from _report import report, report_ratio

from kelvo_zudar._native import llm

PROMPT = "你是一个有用的助手。请直接回答用户的问题。"


class Reply:
    __slots__ = ("content", "prompt_tokens", "completion_tokens", "total_tokens")

    def __init__(self):
        self.content, self.prompt_tokens, self.completion_tokens, self.total_tokens = "fine", 10, 2, 12


class Backend:
    def __init__(self):
        self.reply = Reply()

    def chat(self, messages):
        return self.reply


def python_reason(backend, query):
    r = backend.chat([{"role": "system", "content": PROMPT}, {"role": "user", "content": query}])
    content, p, c, t = r.content, r.prompt_tokens, r.completion_tokens, r.total_tokens
    return {"answer": content, "iterations": 1,
            "token_usage": {"prompt_tokens": p, "completion_tokens": c, "total_tokens": t},
            "reasoning_trace": [{"step": 0, "thought": content}]}


def timed(fn, n):
    t0 = time.perf_counter()
    for _ in range(n):
        fn("what is the price?")
    return time.perf_counter() - t0


def main(n=50_000, rounds=5):
    backend = Backend()
    agent = llm.ReActAgent(backend)
    with_tools = llm.ReActAgent(backend)
    with_tools.add_tool(llm.Tool("get_price", "Reads the last price of a symbol", '{"type": "object"}'))
    with_tools.add_tool(llm.Tool("get_depth", "Reads the order book of a symbol", '{"type": "object"}'))
    assert agent.reason("q") == python_reason(backend, "q")
    sides = {
        "kelvo ReActAgent.reason, 1 iteration": agent.reason,
        "pure Python loop, same work": lambda q: python_reason(backend, q),
        "kelvo ReActAgent.reason, 1 iteration, 2 tools": with_tools.reason,
    }
    best = {name: float("inf") for name in sides}
    for _ in range(rounds):
        for name, fn in sides.items():
            best[name] = min(best[name], timed(fn, n))
    for name, seconds in best.items():
        report(name, n, seconds)
    report_ratio("reason per call over the pure-Python loop", best["kelvo ReActAgent.reason, 1 iteration"]
                 / best["pure Python loop, same work"])


if __name__ == "__main__":
    main()
