"""The shared HTTP client, seen through a chat back end: connections, proxies, TLS checks, time limit, body bound."""
import pytest

from kelvo_zudar import _native
from peers.fixture import HttpPeer, header, json_reply, self_signed_cert

llm = _native.llm
PATH = "/v1/chat/completions"
OK = json_reply({"choices": [{"message": {"content": "ok"}}]})


def backend(base_url, key="k", timeout_secs=60, make=None):
    make = make or llm.make_backend
    return make({"backend": {"base_url": base_url, "api_key": key, "model": "m", "timeout_secs": timeout_secs},
                 "retry": {"max_retries": 0}})


def chat_error(b):
    with pytest.raises(RuntimeError) as e:
        b.chat([])
    return e.value.args


def test_kept_alive_connection_is_reused(http_peer):
    http_peer.script(PATH, OK)
    b = backend(http_peer.url + "/v1")
    b.chat([])
    b.chat([])
    first, second = http_peer.requests()
    assert first["client_port"] == second["client_port"]


def test_connection_closed_by_the_server_is_replaced(http_peer):
    http_peer.script(PATH, {**OK, "close": True})
    b = backend(http_peer.url + "/v1")
    assert b.chat([])["content"] == "ok"
    assert b.chat([])["content"] == "ok"
    assert len(http_peer.requests()) == 2


def test_refused_connection_is_a_network_error(no_proxy_env):
    peer = HttpPeer()
    url = peer.url
    peer.stop()  # nothing listens on that port any more
    assert chat_error(backend(url + "/v1")) == (f"network error: error sending request for url ({url}{PATH})",)


def test_time_limit_ends_the_attempt(http_peer):
    http_peer.script(PATH, {**OK, "delay_ms": 3000})
    assert chat_error(backend(http_peer.url + "/v1", timeout_secs=1)) == (
        f"network error: error sending request for url ({http_peer.url}{PATH})",)


def test_credentials_in_the_base_url_never_reach_an_error_text(http_peer):
    url = f"http://user:secret@127.0.0.1:{http_peer.port}/v1"
    http_peer.script(PATH, {"status": 500, "body": "x"})
    peer_port = http_peer.port
    http_peer.stop()
    (text,) = chat_error(backend(url))
    assert text == f"network error: error sending request for url (http://***@127.0.0.1:{peer_port}{PATH})"
    with pytest.raises(ValueError) as e:
        backend("ftp://user:secret@host/v1")
    assert e.value.args == ("validation: backends[0].base_url must start with http:// or https://, got ftp://***@host/v1",)


@pytest.mark.parametrize("base_url, message", [
    ("http://", "network error: builder error for url (http:///chat/completions)"),
    ("http://u:p@/v1", "network error: builder error for url (http://***@/v1/chat/completions)"),
    ("http://host:70000/v1", "network error: builder error"),
    ("https://ho st/v1", "network error: builder error"),
])
def test_url_that_cannot_be_sent_is_a_builder_error(no_proxy_env, base_url, message):
    assert chat_error(backend(base_url)) == (message,)


@pytest.mark.parametrize("key", ["a\nb", "a\x00", "a\x7f"])
def test_key_with_a_control_byte_is_never_sent(http_peer, key):
    http_peer.script(PATH, OK)
    assert chat_error(backend(http_peer.url + "/v1", key=key)) == ("network error: builder error",)
    assert http_peer.requests() == []


def test_key_with_a_tab_is_sent(http_peer):
    http_peer.script(PATH, OK)
    backend(http_peer.url + "/v1", key="a\tb").chat([])
    assert header(http_peer.requests()[0], "Authorization") == "Bearer a\tb"


BIG = 64 * 1024 * 1024


@pytest.mark.parametrize("status, message", [
    (200, "parse error: decode: error decoding response body"),
    (500, "backend error: status 500 Internal Server Error: "),
])
def test_reply_body_beyond_64_mib_is_not_read(http_peer, status, message):
    http_peer.script(PATH, {"status": status, "body_fill": ["x", BIG + 1]})
    assert chat_error(backend(http_peer.url + "/v1")) == (message,)


def test_reply_body_of_exactly_64_mib_is_read(http_peer):
    http_peer.script(PATH, {"status": 500, "body_fill": ["y", BIG]})
    (text,) = chat_error(backend(http_peer.url + "/v1"))
    # read whole, and then cut like every peer's text that enters an error
    assert text == "backend error: status 500 Internal Server Error: " + "y" * 64 * 1024 + "...<truncated>"


@pytest.mark.parametrize("variable", ["HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"])
def test_http_target_goes_through_the_proxy_from_the_environment(http_peer, monkeypatch, variable):
    http_peer.script(PATH, OK)
    monkeypatch.setenv(variable, f"http://127.0.0.1:{http_peer.port}")
    assert backend("http://chat.invalid/v1").chat([])["content"] == "ok"
    (req,) = http_peer.requests()
    assert req["target"] == "http://chat.invalid" + PATH
    assert header(req, "Host") == "chat.invalid"


def test_proxy_credentials_become_basic_authorization(http_peer, monkeypatch):
    http_peer.script(PATH, OK)
    monkeypatch.setenv("HTTP_PROXY", f"http://us%3Aer:pw@127.0.0.1:{http_peer.port}")
    backend("http://chat.invalid/v1").chat([])
    assert header(http_peer.requests()[0], "Proxy-Authorization") == "Basic dXM6ZXI6cHc="


def test_https_target_asks_the_proxy_for_a_tunnel(http_peer, monkeypatch):
    http_peer.script("chat.invalid:443", {"status": 403, "body": "no tunnels here"})
    monkeypatch.setenv("https_proxy", f"http://u:p@127.0.0.1:{http_peer.port}")
    assert chat_error(backend("https://chat.invalid/v1")) == (
        f"network error: error sending request for url (https://chat.invalid{PATH})",)
    (req,) = http_peer.requests()
    assert (req["method"], req["target"]) == ("CONNECT", "chat.invalid:443")
    assert header(req, "Proxy-Authorization") == "Basic dTpw"


@pytest.mark.parametrize("no_proxy", ["chat.invalid", ".invalid", "invalid", "*", "other, chat.invalid"])
def test_no_proxy_bypasses_the_proxy(http_peer, monkeypatch, no_proxy):
    monkeypatch.setenv("HTTP_PROXY", "http://127.0.0.1:9")  # would refuse
    monkeypatch.setenv("NO_PROXY", no_proxy + ",127.0.0.1")
    http_peer.script(PATH, OK)
    assert backend(http_peer.url + "/v1").chat([])["content"] == "ok"


@pytest.mark.parametrize("variable, value", [
    ("HTTPS_PROXY", "ftp://127.0.0.1:21"),
    ("http_proxy", "http://[::1"),
    ("ALL_PROXY", "http://127.0.0.1:99999"),
    ("HTTP_PROXY", "http://127.0.0.1:8080/path"),
])
def test_unusable_proxy_text_fails_the_make_function(no_proxy_env, monkeypatch, variable, value):
    monkeypatch.setenv(variable, value)
    for make in (llm.make_backend, llm.make_ollama_backend):
        with pytest.raises(RuntimeError) as e:
            backend("http://127.0.0.1:9/v1", make=make)
        assert e.value.args[0].startswith(f"the HTTP client could not be built: invalid proxy in {variable}: ")


# ---- TLS: a peer with a self-signed certificate made for the test ----

@pytest.fixture
def tls_peer(tmp_path, no_proxy_env, request):
    cert, key = self_signed_cert(tmp_path, request.param)
    peer = HttpPeer(tls=(cert, key))
    peer.cert = cert
    try:
        yield peer
    finally:
        peer.stop()


@pytest.mark.parametrize("tls_peer", ["IP:127.0.0.1"], indirect=True)
def test_untrusted_certificate_is_refused(tls_peer):
    assert chat_error(backend(tls_peer.url + "/v1")) == (
        f"network error: error sending request for url ({tls_peer.url}{PATH})",)


@pytest.mark.parametrize("tls_peer", ["IP:127.0.0.1"], indirect=True)
def test_trusted_certificate_for_the_host_is_accepted(tls_peer, monkeypatch):
    monkeypatch.setenv("SSL_CERT_FILE", str(tls_peer.cert))
    tls_peer.script(PATH, OK)
    assert backend(tls_peer.url + "/v1").chat([])["content"] == "ok"


@pytest.mark.parametrize("tls_peer", ["DNS:chat.example"], indirect=True)
def test_trusted_certificate_for_another_host_is_refused(tls_peer, monkeypatch):
    monkeypatch.setenv("SSL_CERT_FILE", str(tls_peer.cert))
    assert chat_error(backend(tls_peer.url + "/v1")) == (
        f"network error: error sending request for url ({tls_peer.url}{PATH})",)
