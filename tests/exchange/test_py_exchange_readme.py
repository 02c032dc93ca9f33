"""The README's exchange example runs as written, against the loopback peers in place of the exchange's hosts."""
import re
from pathlib import Path

from peers.fixture import json_reply, no_proxy_env  # noqa: F401 (fixture)
from support.exchange_peer import RestPeer, StreamPeer, binance_params, split_target

README = Path(__file__).resolve().parents[2] / "README.md"


def test_readme_exchange_example_places_and_cancels(no_proxy_env):
    text = README.read_text(encoding="utf-8")
    section = text[text.index("## Trading on Binance and OKX"):]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    rest, stream = RestPeer(), StreamPeer()
    try:
        rest.script("/api/v3/ping", json_reply({}))
        rest.script("/api/v3/order", json_reply({"orderId": 28}))
        code = code.replace('"https://api.binance.com"', repr(rest.url))
        code = code.replace('"wss://stream.binance.com:9443/ws"', repr(stream.url + "/ws"))
        scope = {}
        exec(compile(code, "README.md", "exec"), scope)
        assert "code" not in scope  # no ExchangeError
        place, cancel = [r for r in rest.requests() if split_target(r)[0] == "/api/v3/order"]
        sent = [binance_params(r, "key", "secret") for r in (place, cancel)]
        assert sent[0]["newClientOrderId"] == sent[1]["origClientOrderId"] == scope["order_id"]
    finally:
        rest.stop()
        stream.stop()
