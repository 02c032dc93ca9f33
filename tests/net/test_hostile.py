"""The shared HTTP client against peers that lie: proxies that speak for the target, interim and overlong replies,
connections dropped after a request, bodies that never end, peers that fall silent. Seen through the clients people
call: chat back ends, the EVM provider and an exchange adapter's REST reads."""
import asyncio
import json
import subprocess
import sys
import time

import pytest

from kelvo_zudar import _native
from peers.child import within
from peers.fixture import json_reply
from support.exchange_peer import config as exchange_config

llm, defi, ex = _native.llm, _native.defi, _native.exchange
CHAT = "/v1/chat/completions"


def chat_backend(base, timeout_secs=60):
    return llm.make_backend({"backend": {"base_url": base + "/v1", "api_key": "k", "model": "m",
                                         "timeout_secs": timeout_secs}, "retry": {"max_retries": 0}})


def chat(base):
    return int(chat_backend(base).chat([])["content"])


def chain_id(base):
    async def ask():
        provider = defi.EvmProvider(defi.ProviderConfig.for_chain(defi.Chain.Ethereum, base + "/rpc"))
        return await provider.chain_id()
    return asyncio.run(ask())


def open_interest(base):
    adapter = ex.BinanceAdapter(exchange_config("binance", base, "ws://127.0.0.1:9/ws"))
    return adapter.get_open_interest("BTCUSDT")["contracts"]


# Each client: its call, the path it asks for, and a reply of that path carrying a number.
CLIENTS = {
    "chat": (chat, CHAT, lambda n: {"choices": [{"message": {"content": str(n)}}]}),
    "chain_id": (chain_id, "/rpc", lambda n: {"jsonrpc": "2.0", "id": 1, "result": hex(n)}),
    "open_interest": (open_interest, "/fapi/v1/openInterest?symbol=BTCUSDT",
                      lambda n: {"openInterest": str(n), "symbol": "BTCUSDT", "time": 1}),
}


def http_text(value):
    """A whole plaintext HTTP reply carrying `value` as JSON."""
    body = json.dumps(value)
    return f"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n{body}"


def chat_reply(text):
    return json_reply({"choices": [{"message": {"content": text}}]})


def failure(call, *args):
    with pytest.raises(Exception) as e:
        call(*args)
    return str(e.value)


# ---- proxies ----

@pytest.mark.parametrize("client", CLIENTS)
@pytest.mark.parametrize("kind", ["connect", "socks5"])
def test_bytes_a_proxy_sends_after_its_answer_never_pass_for_the_target(
        client, kind, proxy_peer, trusted_tls_peer, http_peer, monkeypatch):
    call, path, reply = CLIENTS[client]
    # CONNECT tunnels only TLS targets; through SOCKS the forgery matters most for a plain one.
    target = trusted_tls_peer if kind == "connect" else http_peer
    target.script(path, json_reply(reply(5)))
    scheme = "http" if kind == "connect" else "socks5"
    variable = "HTTPS_PROXY" if kind == "connect" else "ALL_PROXY"

    monkeypatch.setenv(variable, proxy_peer().url(scheme))
    assert int(call(target.url)) == 5  # the tunnel itself works

    monkeypatch.setenv(variable, proxy_peer(extra=http_text(reply(999999))).url(scheme))
    text = failure(call, target.url)
    assert "999999" not in text and "error sending request" in text


@pytest.mark.parametrize("knobs", [{"login_version": 5}, {"login_status": 1}, {"reply_reserved": 1},
                                   {"reply_code": 2}], ids=lambda k: next(iter(k)))
def test_socks5_reply_bytes_are_all_checked(knobs, proxy_peer, http_peer, monkeypatch):
    http_peer.script(CHAT, chat_reply("5"))
    monkeypatch.setenv("ALL_PROXY", proxy_peer(**knobs).url("socks5", "bob:pw"))
    assert failure(chat, http_peer.url) == f"network error: error sending request for url ({http_peer.url}{CHAT})"


# ---- replies that are not one reply ----

@pytest.mark.parametrize("interim", [
    [[103, "Early Hints", [["Link", "</style.css>; rel=preload"]]]],
    [[100, "Continue", []]],
    [[100, "Continue", []], [103, "Early Hints", []], [103, "Early Hints", [["Link", "</a>"]]]],
])
def test_interim_heads_are_skipped(interim, http_peer):
    http_peer.script(CHAT, {**chat_reply("1"), "interim": interim}, chat_reply("2"))
    b = chat_backend(http_peer.url)
    assert [b.chat([])["content"], b.chat([])["content"]] == ["1", "2"]


@pytest.mark.parametrize("late_ms", [0, 100])
def test_bytes_past_the_reply_never_answer_the_next_request(late_ms, http_peer):
    forged = http_text({"choices": [{"message": {"content": "forged"}}]})
    http_peer.script(CHAT, {**chat_reply("1"), "extra": forged, "extra_delay_ms": late_ms}, chat_reply("2"))
    b = chat_backend(http_peer.url)
    assert b.chat([])["content"] == "1"
    time.sleep(0.5)  # the late bytes are in by now
    assert b.chat([])["content"] == "2"
    assert len(http_peer.requests()) == 2


# ---- a request is sent once ----

def test_a_post_is_never_sent_twice(http_peer):
    http_peer.script(CHAT, chat_reply("1"), {"drop": True}, chat_reply("3"))
    b = chat_backend(http_peer.url)
    assert b.chat([])["content"] == "1"
    with pytest.raises(RuntimeError) as e:
        b.chat([])  # read by the peer on the kept-alive connection, which it then drops
    assert e.value.args == (f"network error: error sending request for url ({http_peer.url}{CHAT})",)
    assert len(http_peer.requests()) == 2
    assert b.chat([])["content"] == "3"
    assert len(http_peer.requests()) == 3


def test_a_connection_closed_while_idle_is_not_used(http_peer):
    http_peer.script(CHAT, {**chat_reply("1"), "hangup": True}, chat_reply("2"))
    b = chat_backend(http_peer.url)
    assert b.chat([])["content"] == "1"
    time.sleep(0.2)  # the peer's close has arrived
    assert b.chat([])["content"] == "2"
    first, second = http_peer.requests()
    assert first["client_port"] != second["client_port"]


# ---- bounded memory and time, in a child interpreter ----

CHILD = """
import sys
from kelvo_zudar import _native
b = _native.llm.make_backend({"backend": {"base_url": sys.argv[1] + "/v1", "api_key": "k", "model": "m",
                                          "timeout_secs": int(sys.argv[2])}, "retry": {"max_retries": 0}})
try:
    print(repr(b.chat([])))
except Exception as e:
    print(type(e).__name__ + ": " + str(e))
# The peak of this process's own memory (getrusage's maxrss would also count the parent it was started from).
print(next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmHWM:")) // 1024)
"""


def chat_in_child(base, timeout_secs):
    """The chat call's outcome and the child's peak resident memory in MiB. A child that has not finished after
    two minutes (a limit of seconds was set) has hung."""
    done = subprocess.run([sys.executable, "-c", CHILD, base, str(timeout_secs)], capture_output=True, text=True,
                          timeout=120)
    outcome, peak = done.stdout.splitlines()
    return outcome, int(peak)


HEAD = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
CHUNKED = HEAD + "Transfer-Encoding: chunked\r\n\r\n"
PEAK_MIB = 200


@pytest.mark.parametrize("raw, drip", [
    (CHUNKED + "1", "0"),                               # a chunk-size line that never ends
    (CHUNKED + "1;ext=", "x"),                          # a chunk extension that never ends
    (CHUNKED + "1\r\n{\r\n0\r\n", "X-Trailer: y\r\n"),  # trailer fields that never end
    (HEAD, "X-Pad: y\r\n"),                             # a head that never ends
], ids=["chunk-size", "chunk-extension", "trailer", "head"])
def test_a_reply_that_never_ends_fails_with_bounded_memory(raw, drip, http_peer):
    # 512 MiB offered, in 64 KiB writes, until the client hangs up.
    http_peer.script(CHAT, {"raw": raw, "drip": [drip * (65536 // len(drip)), 8192]})
    outcome, peak = chat_in_child(http_peer.url, 60)
    print(f"peak resident memory: {peak} MiB; {outcome}")
    assert outcome.startswith("RuntimeError: ")
    assert within(peak, PEAK_MIB)


@pytest.mark.parametrize("phase", ["connect-proxy", "socks-proxy", "tls", "head", "body"])
def test_the_time_limit_covers_every_phase(phase, proxy_peer, http_peer, monkeypatch):
    hold = 600_000
    target = http_peer.url
    if phase == "connect-proxy":
        monkeypatch.setenv("HTTPS_PROXY", proxy_peer(silent=True).url())
        target = "https://127.0.0.1:9"
    elif phase == "socks-proxy":
        monkeypatch.setenv("ALL_PROXY", proxy_peer(silent=True).url("socks5"))
        target = "http://127.0.0.1:9"
    elif phase == "tls":
        target = f"https://127.0.0.1:{proxy_peer(silent=True).port}"  # accepts, never says a word
    elif phase == "head":
        http_peer.script(CHAT, {"raw": "HTTP/1.1 200 OK\r\nContent-", "hold_ms": hold})
    else:
        http_peer.script(CHAT, {"raw": HEAD + "Content-Length: 100\r\n\r\n{", "hold_ms": hold})
    outcome, _ = chat_in_child(target, 1)
    assert outcome.startswith("RuntimeError: ")


# ---- secrets in shown URLs ----

@pytest.mark.parametrize("password", ["pa/S3CR", "pa?S3CR", "pa#S3CR", "1/S3CR"])
@pytest.mark.parametrize("scheme", ["http", "socks5"])
def test_a_proxy_password_never_reaches_an_error_text(password, scheme, no_proxy_env, monkeypatch):
    monkeypatch.setenv("HTTPS_PROXY", f"{scheme}://bob:{password}@127.0.0.1:8080")
    with pytest.raises(RuntimeError) as e:
        chat_backend("https://chat.invalid")
    (text,) = e.value.args
    assert text.startswith("the HTTP client could not be built: invalid proxy in HTTPS_PROXY: ")
    assert "S3CR" not in text and "bob" not in text


def test_query_and_fragment_of_a_url_never_reach_an_error_text(no_proxy_env):
    with pytest.raises(RuntimeError) as e:
        llm.make_backend({"backend": {"base_url": "http://127.0.0.1:9/v1?key=S3CR#S3CR", "api_key": "k",
                                      "model": "m"}, "retry": {"max_retries": 0}}).chat([])
    assert e.value.args == ("network error: error sending request for url (http://127.0.0.1:9/v1?***#***)",)


def test_a_quiet_tls_connection_is_reused(trusted_tls_peer):
    trusted_tls_peer.script(CHAT, chat_reply("1"))
    b = chat_backend(trusted_tls_peer.url)
    b.chat([])
    b.chat([])
    first, second = trusted_tls_peer.requests()
    assert first["client_port"] == second["client_port"]
