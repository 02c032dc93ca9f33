"""The exchange submodule without a network: its surface, ExchangeError, ExchangeId, the configuration classes, the
adapter objects' construction, and the order dict of place_order (every check runs before the adapter is asked,
so an unconnected adapter shows them all)."""
import decimal
import inspect
import uuid

import pytest

from kelvo_zudar import _native
from kelvo_zudar._native import exchange as ex
from support.urls import LOOSE_URLS

ADAPTERS = [ex.BinanceAdapter, ex.OkxAdapter]


def cfg(member=ex.ExchangeId.Binance, **kw):
    return ex.ExchangeConfig(member, "the-key", "the-secret", "http://127.0.0.1:9", "ws://127.0.0.1:9/ws", **kw)


# ---- the submodule and ExchangeError ----

def test_submodule_lists_its_classes_in_order():
    names = ["ExchangeError", "ExchangeId", "RateLimitConfig", "ReconnectConfig", "ExchangeConfig",
             "BinanceAdapter", "OkxAdapter"]
    assert ex.__all__[:len(names)] == names


def test_exchange_error_is_a_plain_exception_with_its_doc():
    assert ex.ExchangeError.__mro__ == (ex.ExchangeError, Exception, BaseException, object)
    assert not issubclass(ex.ExchangeError, _native.KelvoError)
    assert ex.ExchangeError.__module__ == "kelvo_zudar._native.exchange"
    assert ex.ExchangeError.__doc__ == ("ExchangeError - KELVO Python exception. `args[0]` is error code, "
                                        "`args[1]` is message.")
    assert ex.ExchangeError("a", "b", "c").args == ("a", "b", "c")


def test_adapter_failure_has_the_two_argument_form():
    with pytest.raises(ex.ExchangeError) as e:
        ex.OkxAdapter(cfg()).cancel_order(str(uuid.uuid4()))
    assert e.value.args == ("ConnectionFailed", "[ConnectionFailed] connection failed: not connected")


# ---- ExchangeId ----

def test_exchange_id_members_are_shared_objects_with_their_texts():
    b, o = ex.ExchangeId.Binance, ex.ExchangeId.Okx
    assert b is ex.ExchangeId.Binance and cfg(b).exchange_id is b
    assert (repr(b), str(o), int(b), int(o)) == ("ExchangeId.binance", "okx", 0, 1)
    assert b == 0 and o == 1 and o == True and b != o and b != "binance"  # noqa: E712
    with pytest.raises(TypeError):
        ex.ExchangeId()


@pytest.mark.parametrize("op", [lambda a, b: a < b, lambda a, b: a >= b, lambda a, b: hash(a), lambda a, b: {a: b}])
def test_exchange_id_has_no_order_and_no_hash(op):
    with pytest.raises(TypeError):
        op(ex.ExchangeId.Binance, ex.ExchangeId.Okx)


# ---- configurations ----

def test_defaults_and_reprs():
    assert repr(ex.RateLimitConfig()) == "RateLimitConfig(rps=10, opm=60, ws_mps=50)"
    assert repr(ex.ReconnectConfig()) == ("ReconnectConfig(max_retries=10, init=500ms, max=30s, mult=2, "
                                          "cb_threshold=5, cb_reset=60s)")
    r = ex.ReconnectConfig(initial_backoff_ms=1500, backoff_multiplier=3)
    assert (r.initial_backoff_ms, r.backoff_multiplier, type(r.backoff_multiplier)) == (1500, 3.0, float)
    assert "init=1500ms" in repr(r) and "mult=3," in repr(r)
    assert "mult=0.0000001," in repr(ex.ReconnectConfig(backoff_multiplier=1e-7))
    assert "mult=NaN," in repr(ex.ReconnectConfig(backoff_multiplier=float("nan")))
    c = cfg(ex.ExchangeId.Okx)
    assert (c.testnet, c.passphrase, c.proxy, c.fapi_base_url) == (True, None, None, None)
    assert repr(c) == "ExchangeConfig(okx, testnet=True, rest=http://127.0.0.1:9, ws=ws://127.0.0.1:9/ws)"
    assert inspect.signature(ex.ExchangeConfig).parameters["testnet"].default is True


@pytest.mark.parametrize("member,path", [(ex.ExchangeId.Binance, "/fapi/v2/positionRisk"),
                                         (ex.ExchangeId.Okx, "/api/v5/account/positions")])
def test_positions_path_defaults_per_exchange(member, path):
    assert cfg(member).position_endpoint == path
    assert cfg(member, position_endpoint="").position_endpoint == ""


def test_credentials_never_show():
    c = cfg(ex.ExchangeId.Okx, passphrase="pass-phrase-x", proxy="http://puser:ppass@127.0.0.1:1")
    assert c.passphrase == "***" and c.api_key == "the-key"
    assert not hasattr(c, "api_secret") and not hasattr(c, "rate_limit")
    text = repr(c) + str(c)
    for secret in ("the-key", "the-secret", "pass-phrase-x", "ppass", "puser"):
        assert secret not in text
    with pytest.raises(AttributeError):
        c.passphrase = "x"


@pytest.mark.parametrize("proxy, shown", [
    ("http://puser:ppass@127.0.0.1:1", "http://puser:***@127.0.0.1:1"),
    ("http://bob:pa/S3CR@T#x@proxy.example:8080", "http://bob:***@proxy.example:8080"),
    ("socks5://only-user@127.0.0.1:1080", "socks5://only-user@127.0.0.1:1080"),
    ("u:p@127.0.0.1:3128", "u:***@127.0.0.1:3128"),
    ("http://127.0.0.1:3128", "http://127.0.0.1:3128"),
])
def test_proxy_property_shows_no_password(proxy, shown):
    c = cfg(proxy=proxy)
    assert c.proxy == shown
    assert "ppass" not in repr(c) and "S3CR" not in repr(c)


@pytest.mark.parametrize("url, shown", [
    ("wss://user:pass@127.0.0.1:2/ws", "wss://***@127.0.0.1:2/ws"),
    ("https://127.0.0.1:1/api?key=s3cret", "https://127.0.0.1:1/api?***"),
    ("ws://127.0.0.1:2/ws?listenKey=abc#frag", "ws://127.0.0.1:2/ws?***#***"),
    ("http://127.0.0.1:1#token", "http://127.0.0.1:1#***"),
    ("wss://u:p@127.0.0.1:2/ws/btcusdt@trade?listenKey=abc", "wss://***@127.0.0.1:2/ws/btcusdt@trade?***"),
    *LOOSE_URLS,
    # plain URLs, and texts that are no URL, print as given
    ("wss://stream.binance.com:9443/ws", "wss://stream.binance.com:9443/ws"),
    ("wss://stream.binance.com:9443/ws/btcusdt@trade", "wss://stream.binance.com:9443/ws/btcusdt@trade"),
    ("", ""),
])
def test_repr_hides_credentials_written_into_the_urls(url, shown):
    c = ex.ExchangeConfig(ex.ExchangeId.Binance, "the-key", "the-secret", url, url)
    assert repr(c) == f"ExchangeConfig(binance, testnet=True, rest={shown}, ws={shown})"
    assert (c.rest_base_url, c.ws_url) == (url, url)


@pytest.mark.parametrize("make,exc,text", [
    (lambda: ex.ReconnectConfig(max_retries=-1), OverflowError, None),
    (lambda: ex.RateLimitConfig(requests_per_second=2 ** 32), OverflowError, None),
    (lambda: ex.RateLimitConfig(requests_per_second=1.5), TypeError, "argument 'requests_per_second': "),
    (lambda: ex.ExchangeConfig("binance", "k", "s", "r", "w"), TypeError,
     "argument 'exchange_id': 'str' object is not an instance of 'ExchangeId'"),
    (lambda: ex.ExchangeConfig(None, "k", "s", "r", "w"), TypeError,
     "argument 'exchange_id': 'None' is not an instance of 'ExchangeId'"),
    (lambda: cfg(testnet=1), TypeError, "argument 'testnet': "),
    (lambda: cfg(rate_limit={}), TypeError, "argument 'rate_limit': 'dict' object is not an instance of 'RateLimitConfig'"),
    (lambda: cfg(reconnect=ex.RateLimitConfig()), TypeError, "argument 'reconnect': "),
    (lambda: cfg(proxy=5), TypeError, "argument 'proxy': 'int' object is not an instance of 'str'"),
    (lambda: ex.ExchangeConfig(ex.ExchangeId.Okx, "k", "s", "r"), TypeError, None),
])
def test_configuration_argument_errors(make, exc, text):
    with pytest.raises(exc) as e:
        make()
    if text:
        assert e.value.args[0].startswith(text)


def test_settings_are_copied_into_the_configuration():
    import numpy
    c = cfg(testnet=numpy.bool_(False), rate_limit=ex.RateLimitConfig(1, 2, 3))
    assert c.testnet is False


# ---- adapter objects ----

@pytest.mark.parametrize("cls,text,name", [(ex.BinanceAdapter, "BinanceAdapter(...)", "Binance"),
                                           (ex.OkxAdapter, "OkxAdapter(...)", "okx")])
def test_adapter_construction_repr_and_exchange_id(cls, text, name):
    other = ex.ExchangeId.Okx if cls is ex.BinanceAdapter else ex.ExchangeId.Binance
    a = cls(config=cfg(other))  # either class takes either exchange's configuration
    assert (repr(a), a.exchange_id) == (text, name)
    assert a.disconnect() is None
    with pytest.raises(AttributeError):
        a.exchange_id = "x"
    assert cls.__text_signature__ == "(config)"
    assert cls.place_order.__text_signature__ == "($self, order_dict)"
    assert cls.connect.__text_signature__ == "($self)"
    assert cls.place_order.__doc__.splitlines()[0] == "下单:接受 dict,返回 `order_id` (UUID 字符串)。"
    with pytest.raises(TypeError):
        class Sub(cls):
            pass


@pytest.mark.parametrize("cls", ADAPTERS)
@pytest.mark.parametrize("arg,text", [
    (None, "argument 'config': 'None' is not an instance of 'ExchangeConfig'"),
    ({}, "argument 'config': 'dict' object is not an instance of 'ExchangeConfig'"),
])
def test_adapter_refuses_other_configs(cls, arg, text):
    with pytest.raises(TypeError) as e:
        cls(arg)
    assert e.value.args == (text,)
    with pytest.raises(TypeError):
        cls()


@pytest.mark.parametrize("proxy", ["http://user:pw@[::1", "ftp://proxy-user:proxy-pass@127.0.0.1:21", "http://:bad"])
def test_unusable_proxy_refuses_construction_without_showing_it(proxy):
    with pytest.raises(ValueError) as e:
        ex.BinanceAdapter(cfg(proxy=proxy))
    assert e.value.args == ("failed to create HTTP client: invalid proxy URL",)


@pytest.mark.parametrize("symbols,text", [
    ("BTCUSDT", "argument 'symbols': Can't extract `str` to `Vec`"),
    (5, "argument 'symbols': 'int' object is not an instance of 'Sequence'"),
    (["BTCUSDT", 5], "argument 'symbols': 'int' object is not an instance of 'str'"),
])
def test_subscribe_argument_errors(symbols, text):
    with pytest.raises(TypeError) as e:
        ex.BinanceAdapter(cfg()).subscribe(symbols)
    assert e.value.args == (text,)


@pytest.mark.parametrize("cls", ADAPTERS)
def test_subscribe_before_connect_only_records(cls):
    a = cls(cfg())
    assert a.subscribe([]) is None and a.subscribe(("BTCUSDT", "BTCUSDT")) is None


# ---- the order dict ----

BASE = {"symbol": "BTCUSDT", "side": "BUY", "type": "Limit", "quantity": "0.010", "tif": "gtc", "price": 65000}


def refused(order, cls=ex.BinanceAdapter):
    with pytest.raises(Exception) as e:
        cls(cfg()).place_order(order)
    return type(e.value), e.value.args


def without(*keys, **changes):
    d = {k: v for k, v in BASE.items() if k not in keys}
    d.update(changes)
    return d


class Boom:
    def __str__(self):
        raise ZeroDivisionError("from __str__")


class NotText:
    def __str__(self):
        return 5


@pytest.mark.parametrize("order,exc,text", [
    ({}, KeyError, "missing 'symbol'"),
    (without("side", "quantity"), KeyError, "missing 'side'"),
    (without(symbol=5), ValueError, "field 'symbol' has wrong type or value"),
    (without(side=None), ValueError, "field 'side' has wrong type or value"),
    (without(side="Long"), ValueError, "invalid parse_side: Long"),
    (without(side=" buy"), ValueError, "invalid parse_side:  buy"),
    (without("type"), KeyError, "missing 'type'"),
    (without(type=1), ValueError, "field 'type' has wrong type or value"),
    (without("quantity", type="nonsense"), KeyError, "missing 'quantity'"),
    (without(quantity="abc", type="nonsense"), ValueError, "invalid decimal: Invalid decimal: unknown character"),
    (without(quantity=""), ValueError, "invalid decimal: Invalid decimal: empty"),
    (without(quantity=float("nan")), ValueError, None),
    (without(quantity=Boom()), ZeroDivisionError, "from __str__"),
    (without(quantity=NotText()), TypeError, "'int' object is not an instance of 'str'"),
    (without("tif"), KeyError, "missing 'tif'"),
    (without(tif=0), ValueError, "field 'tif' has wrong type or value"),
    (without(tif="day"), ValueError, "invalid parse_tif: day"),
    (without(price=None), ValueError, None),
    (without(client_order_id=uuid.uuid4()), TypeError, "'UUID' object is not an instance of 'str'"),
    (without(client_order_id=None), TypeError, "'None' is not an instance of 'str'"),
    (without(client_order_id="not-a-uuid"), ValueError, None),
    (without("price"), KeyError, "limit order requires 'price'"),
    (without("price", type="STOP_LOSS"), KeyError, "stop_loss order requires 'price'"),
    (without("price", type="stop_limit"), KeyError, "stop_limit order requires 'price'"),
    (without(type="market"), ValueError, "market order must not have 'price'"),
    (without(type="STOP"), ValueError, "unsupported order type: stop (supported: market / limit / stop_loss / stop_limit)"),
    (without(meta=[]), TypeError, "'list' object is not an instance of 'dict'"),
    (without(meta={"a": 1}), TypeError, "'int' object is not an instance of 'str'"),
    (without(meta={1: "a"}), TypeError, "'int' object is not an instance of 'str'"),
])
def test_order_dict_checks_first_failure_wins(order, exc, text):
    kind, args = refused(order)
    assert kind is exc
    if text is not None:
        assert args == (text,)
    else:
        assert args[0].startswith("invalid ")


@pytest.mark.parametrize("kind", ["stop_loss", "STOP_LIMIT"])
def test_okx_accepts_market_and_limit_only(kind):
    assert refused(without(type=kind), ex.OkxAdapter) == (
        ValueError, (f"OKX unsupported order type: {kind.lower()} (supported: market / limit)",))


@pytest.mark.parametrize("order", [
    BASE,
    without("price", type="MARKET", quantity=1e-07),
    without(quantity=decimal.Decimal("0.0100"), price="1_000.5"),
    without(client_order_id="{" + str(uuid.uuid4()).upper() + "}", meta={"client_order_id": "mine&x=1"}),
])
@pytest.mark.parametrize("cls", ADAPTERS)
def test_valid_dict_reaches_the_adapter(order, cls):
    assert refused(order, cls) == (ex.ExchangeError, ("ConnectionFailed",
                                                      "[ConnectionFailed] connection failed: not connected"))


def test_dict_subclass_lookup_never_runs_and_dict_is_left_alone():
    class Tricky(dict):
        def __getitem__(self, key):
            raise AssertionError("subclass lookup ran")
    d = Tricky(BASE)
    before = dict(d)
    assert refused(d)[0] is ex.ExchangeError
    assert dict(d) == before


@pytest.mark.parametrize("arg,exc,text", [
    (["x"], TypeError, "argument 'order_dict': 'list' object is not an instance of 'dict'"),
    (None, TypeError, "argument 'order_dict': 'None' is not an instance of 'dict'"),
])
def test_order_dict_must_be_a_dict(arg, exc, text):
    assert refused(arg) == (exc, (text,))


@pytest.mark.parametrize("order_id,exc,text", [
    (uuid.uuid4(), TypeError, "argument 'order_id': 'UUID' object is not an instance of 'str'"),
    ("zz", ValueError, None),
])
def test_cancel_order_id_errors(order_id, exc, text):
    with pytest.raises(exc) as e:
        ex.BinanceAdapter(cfg()).cancel_order(order_id)
    if text:
        assert e.value.args == (text,)
    else:
        assert e.value.args[0].startswith("invalid order id: ")


def test_borrow_conflict_from_str_touching_the_same_adapter():
    a = ex.BinanceAdapter(cfg())

    class Sneaky:
        def __str__(self):
            return a.exchange_id  # shared access during place_order's exclusive access

    with pytest.raises(RuntimeError) as e:
        a.place_order(without(quantity=Sneaky()))
    assert e.value.args == ("Already mutably borrowed",)
    assert a.exchange_id == "Binance"  # released: usable again

    class Reentrant:
        def __str__(self):
            a.place_order(BASE)
            return "1"

    with pytest.raises(RuntimeError) as e:
        a.place_order(without(quantity=Reentrant()))
    assert e.value.args == ("Already borrowed",)
